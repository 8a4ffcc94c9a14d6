/*
 * Turns git configuration text into a flat list of entries and reads single values out of that
 * list. One Source supplies the characters, and ParseConfig passes it by reference to the section
 * and value parsers, so they share its position, line count and end mark. The section name
 * persists from line to line and is prefixed to the keys that follow. Lookups work on the finished
 * list and touch no file.
 */
#include "repo/config_file.h"

#include <cctype>

#include "repo/osfile.h"

namespace quorvix::repo {

namespace {

bool IsKeyChar(int c) { return std::isalnum(c) != 0 || c == '-'; }
bool IsConfigSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
int Lower(int c) { return std::tolower(c); }

// Reads characters as git's parser does: "\r\n" is one line feed, and the end of
// the text reads as a line feed with `eof` set.
class Source {
 public:
  explicit Source(std::string_view text) : text_(text) {
    if (text_.starts_with("\xef\xbb\xbf")) text_.remove_prefix(3);
  }
  int Next() {
    if (pos_ >= text_.size()) {
      eof_ = true;
      return '\n';
    }
    int c = static_cast<unsigned char>(text_[pos_++]);
    if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') c = text_[pos_++];
    if (c == '\n') ++line_;
    return c;
  }
  bool eof() const { return eof_; }
  int line() const { return line_; }
  // A line feed that ends a line too early belongs to the line it ends, as git
  // counts it in "bad config line N".
  bool IncompleteLine() {
    // At the end of the text Next() returned a line feed without counting it, so there is nothing
    // to take back.
    if (!eof_) --line_;
    return false;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  bool eof_ = false;
  int line_ = 1;
};

// After "[": the section name, and a quoted subsection after white space.
bool ParseSection(Source& src, std::string& name) {
  name.clear();
  for (;;) {
    int c = src.Next();
    if (src.eof()) return false;
    if (c == ']') return true;
    if (IsConfigSpace(c)) {
      while (IsConfigSpace(c)) {
        if (c == '\n') return src.IncompleteLine();
        c = src.Next();
      }
      if (c != '"') return false;
      name += '.';
      for (;;) {
        c = src.Next();
        if (c == '\n') return src.IncompleteLine();
        if (c == '"') break;
        // A backslash in a subsection makes the next character literal: "a\"b" gives a"b, and \t
        // gives a plain t. Only a line feed is refused.
        if (c == '\\') {
          c = src.Next();
          if (c == '\n') return src.IncompleteLine();
        }
        name += static_cast<char>(c);
      }
      return src.Next() == ']';
    }
    if (!IsKeyChar(c) && c != '.') return false;
    name += static_cast<char>(Lower(c));
  }
}

// After "=": the value up to the end of its (possibly continued) line.
bool ParseValue(Source& src, std::string& value) {
  value.clear();
  bool quote = false, comment = false;
  size_t space = 0;
  for (;;) {
    int c = src.Next();
    // The end of the text also arrives here as a line feed, so a last line without one still
    // completes its value unless a quote is open.
    if (c == '\n') return quote ? src.IncompleteLine() : true;
    if (comment) continue;
    if (IsConfigSpace(c) && !quote) {
      // White space outside quotes is only counted, then written once more text follows, which
      // drops it at both ends of an unquoted value. In "a", tab, space, "b", space, "# c" the
      // result is "a", two spaces and "b": the tab becomes a space and the run before # is never
      // written.
      if (!value.empty()) ++space;
      continue;
    }
    if (!quote && (c == ';' || c == '#')) {
      comment = true;
      continue;
    }
    value.append(space, ' ');
    space = 0;
    if (c == '\\') {
      c = src.Next();
      switch (c) {
        case '\n':
          // A backslash before a real line feed joins the next line to the value; at the very end
          // there is nothing to join, which is an error.
          if (src.eof()) return false;
          continue;
        case 't': c = '\t'; break;
        case 'b': c = '\b'; break;
        case 'n': c = '\n'; break;
        case '\\':
        case '"': break;
        default: return false;
      }
      value += static_cast<char>(c);
      continue;
    }
    if (c == '"') {
      quote = !quote;
      continue;
    }
    value += static_cast<char>(c);
  }
}

}  // namespace

Result<std::vector<ConfigEntry>> ParseConfig(std::string_view text) {
  std::vector<ConfigEntry> out;
  Source src(text);
  std::string section;
  bool comment = false;
  auto bad = [&] { return Fail("bad config line " + std::to_string(src.line()), ErrorCode::Corrupt); };
  for (;;) {
    int c = src.Next();
    // Tested before the line feed case, because the end of the text also reads as a line feed and
    // the loop would not end.
    if (src.eof()) return out;
    if (c == '\n') {
      comment = false;
      continue;
    }
    if (comment || IsConfigSpace(c)) continue;
    if (c == '#' || c == ';') {
      comment = true;
      continue;
    }
    if (c == '[') {
      if (!ParseSection(src, section)) return bad();
      continue;
    }
    if (std::isalpha(c) == 0) return bad();
    ConfigEntry e;
    e.name = section.empty() ? "" : section + ".";
    e.name += static_cast<char>(Lower(c));
    for (;;) {
      c = src.Next();
      if (src.eof() || !IsKeyChar(c)) break;
      e.name += static_cast<char>(Lower(c));
    }
    while (c == ' ' || c == '\t') c = src.Next();
    // A line feed here means a bare key: has_value stays false, which tells "key" from "key =".
    if (c != '\n') {
      if (c != '=') return bad();
      if (!ParseValue(src, e.value)) return bad();
      e.has_value = true;
    }
    out.push_back(std::move(e));
    if (src.eof()) return out;
  }
}

Result<std::optional<std::vector<ConfigEntry>>> ReadConfigFile(const std::string& path) {
  std::string text;
  int err = ReadRegularFile(path, text, kMaxConfigFileSize);
  if (IsMissing(err)) return std::optional<std::vector<ConfigEntry>>();
  if (err != 0) return std::unexpected(ReadError(path, err, kMaxConfigFileSize));
  auto entries = ParseConfig(text);
  if (!entries) return std::unexpected(entries.error());
  return std::optional<std::vector<ConfigEntry>>(std::move(*entries));
}

std::optional<ConfigEntry> LastEntry(const std::vector<ConfigEntry>& entries, std::string_view name) {
  // Searching from the back lets a later entry override an earlier one of the same name.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->name == name) return *it;
  }
  return std::nullopt;
}

std::optional<bool> ConfigBool(const ConfigEntry& entry) {
  // A bare key is true, yet "key =" with an empty value is false. A number is true unless zero, so
  // "2" is true.
  if (!entry.has_value) return true;
  std::string v;
  for (char c : entry.value) v += static_cast<char>(Lower(static_cast<unsigned char>(c)));
  if (v == "true" || v == "yes" || v == "on") return true;
  if (v == "false" || v == "no" || v == "off" || v.empty()) return false;
  if (auto n = ConfigInt(entry)) return *n != 0;
  return std::nullopt;
}

std::optional<long long> ConfigInt(const ConfigEntry& entry) {
  std::string_view v = entry.value;
  if (!entry.has_value || v.empty()) return std::nullopt;
  bool negative = false;
  if (v.front() == '-' || v.front() == '+') {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  long long n = 0;
  size_t i = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    // Checked before each multiplication: with n at most 2^50, n * 10 + 9 stays well inside long
    // long.
    if (n > (1LL << 50)) return std::nullopt;
    n = n * 10 + (v[i] - '0');
  }
  if (i == 0) return std::nullopt;
  long long unit = 1;
  if (i < v.size()) {
    if (i + 1 != v.size()) return std::nullopt;
    switch (Lower(static_cast<unsigned char>(v[i]))) {
      case 'k': unit = 1LL << 10; break;
      case 'm': unit = 1LL << 20; break;
      case 'g': unit = 1LL << 30; break;
      default: return std::nullopt;
    }
  }
  // Dividing the limit avoids overflow in the product: with g it is 2^62 / 2^30 = 4294967296, so
  // 4294967296g gives 2^62 and 4294967297g gives nullopt.
  if (n > (1LL << 62) / unit) return std::nullopt;
  n *= unit;
  return negative ? -n : n;
}

}  // namespace quorvix::repo

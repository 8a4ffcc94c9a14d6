/*
 * Turns dotenv text into a map from lower-cased names to text values. ParseDotenv cuts off one
 * line at a time, splits it at the first '=' and passes the halves to ValidName and ValueText. The
 * first malformed line ends the parse with an error that carries its number, so the caller gets a
 * complete map or none.
 */
#include <string>

#include "config/values.h"
#include "support/strings.h"

namespace quorvix::config {

namespace {

// Blanks before a value, blanks and a CR of a CRLF line after it.
std::string_view trimLine(std::string_view s) { return TrimRight(TrimLeft(s, " \t"), " \t\r"); }

// The value part of a NAME=value line: quotes around it are removed; in double
// quotes \n, \", \\ are decoded; an unquoted value ends before " #".
Result<std::string> ValueText(std::string_view raw, size_t line_no) {
  raw = trimLine(raw);
  if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
    const char quote = raw.front();
    std::string out;
    size_t i = 1;
    for (; i < raw.size(); ++i) {
      char c = raw[i];
      if (c == quote) break;
      // The backslash takes the next character along, so \" does not close the value; a character
      // without a decoding stands for itself, as \$ for $. In single quotes a backslash is plain
      // text.
      if (quote == '"' && c == '\\' && i + 1 < raw.size()) {
        char n = raw[++i];
        out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
        continue;
      }
      out += c;
    }
    // A closing quote leaves i on it; i at the end means there was none, since a value cannot run
    // on to the next line.
    if (i >= raw.size())
      return Fail("env: unterminated quoted value on line " + std::to_string(line_no), ErrorCode::Usage);
    std::string_view rest = trimLine(raw.substr(i + 1));
    if (!rest.empty() && rest.front() != '#') {
      return Fail("env: unexpected text after the quoted value on line " + std::to_string(line_no), ErrorCode::Usage);
    }
    return out;
  }
  // The blank is part of the marker: a#b stays whole, a #b becomes a.
  if (size_t hash = raw.find(" #"); hash != std::string_view::npos) raw = trimLine(raw.substr(0, hash));
  return std::string(raw);
}

bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<Values> ParseDotenv(std::string_view text) {
  Values values;
  size_t line_no = 0;
  while (!text.empty()) {
    ++line_no;
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    line = trimLine(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line = trimLine(line.substr(7));
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      return Fail("env: line " + std::to_string(line_no) + " is not of the form NAME=value", ErrorCode::Usage);
    }
    std::string_view name = trimLine(line.substr(0, eq));
    if (!ValidName(name)) return Fail("env: invalid name on line " + std::to_string(line_no), ErrorCode::Usage);
    auto value = ValueText(line.substr(eq + 1), line_no);
    if (!value) return std::unexpected(value.error());
    // A later line replaces an earlier one: A=1 and then a=2 leave a as 2.
    values[AsciiLower(name)] = std::move(*value);
  }
  return values;
}

}  // namespace quorvix::config

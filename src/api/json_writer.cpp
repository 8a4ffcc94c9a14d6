/*
 * Appends JSON text piece by piece to a string the caller owns. Keys and values pass through
 * Separate first, which alone decides whether a comma is due, from a stack with one flag per open
 * container and a mark left by Key. Strings then go through AppendJsonString, which relies on
 * Utf8SequenceLength to tell valid bytes from broken ones. Nesting is not checked, so the caller
 * must pair each Begin with its End and follow each Key with one value.
 */
#include "api/json_writer.h"

#include <charconv>

namespace quorvix::api {

namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

// Reads s[i] at once, so i must be below s.size(). The second byte has its own range: E0 80 80
// gives 0 because 80 is below A0.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = at(i);
  const size_t left = s.size() - i;
  if (b0 < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // Must come before the reads below, which would otherwise run past the end of a cut-off
  // sequence.
  if (left < n) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return n;
}

void AppendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  // Plain bytes are copied in runs: every escape first flushes the run before it, then moves start
  // past the escaped input.
  auto flush = [&] { out.append(s.data() + start, i - start); };
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
        ++i;
        continue;
      }
      flush();
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    const size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      flush();
      out += "\\ufffd";
      // Steps over one byte only, so a cut-off E2 80 at the end yields two replacements.
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript.
    if (n == 3 && b == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      flush();
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      start = i += 3;
      continue;
    }
    i += n;
  }
  flush();
  out.push_back('"');
}

void JsonWriter::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_items_.empty()) {
    if (has_items_.back()) out_.push_back(',');
    // For {"a":1,"b":2} the first key finds false and sets it, the value 1 only clears after_key_,
    // and the second key finds true and writes the comma.
    has_items_.back() = true;
  }
}

void JsonWriter::OpenValue(char c) {
  Separate();
  out_.push_back(c);
  has_items_.push_back(false);
}

void JsonWriter::Close(char c) {
  out_.push_back(c);
  has_items_.pop_back();
}

void JsonWriter::Key(std::string_view key) {
  Separate();
  out_.push_back('"');
  out_.append(key);
  out_ += "\":";
  after_key_ = true;
}

void JsonWriter::String(std::string_view s) {
  Separate();
  AppendJsonString(out_, s);
}

void JsonWriter::Int(int64_t v) {
  Separate();
  // The longest int64_t takes 20 characters, so the conversion cannot run out of room.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, end);
}

void JsonWriter::Bool(bool v) {
  Separate();
  out_ += v ? "true" : "false";
}

void JsonWriter::Raw(std::string_view json) {
  Separate();
  out_.append(json);
}

void JsonWriter::StringArray(const std::vector<std::string>& items) {
  BeginArray();
  for (const std::string& item : items) String(item);
  EndArray();
}

}  // namespace quorvix::api

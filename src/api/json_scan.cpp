/*
 * Checks the syntax of JSON text without building a tree, and turns string tokens into UTF-8.
 * Scanner moves a single index through the text, each step leaving it just past what it accepted,
 * and fails at the first byte that does not fit. The decoder does no syntax checks of its own, so
 * a token must pass the scan before it is decoded; DecodeJsonStringOrNull shows that order. Broken
 * UTF-8 is no scan error: decoding replaces it.
 */
#include "api/json_scan.h"

#include <vector>

#include "api/json_writer.h"

namespace quorvix::api {

namespace {

constexpr std::string_view kUnexpectedEnd = "unexpected end of JSON input";

// Quotes are escaped and bytes outside printable ASCII are shown in hex, so the message stays
// readable: a line feed becomes "byte 0x0a".
std::unexpected<Error> InvalidCharacter(char c, std::string_view context) {
  std::string shown;
  if (c == '\'') {
    shown = "'\\''";
  } else if (c == '"') {
    shown = "'\"'";
  } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
    constexpr char kHex[] = "0123456789abcdef";
    auto b = static_cast<unsigned char>(c);
    shown = std::string("byte 0x") + kHex[b >> 4] + kHex[b & 0xF];
  } else {
    shown = std::string("'") + c + "'";
  }
  return Fail("invalid character " + shown + " " + std::string(context), ErrorCode::Corrupt);
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Expects a character that IsHex accepts; there is no error value for others.
unsigned HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// Encodes in one to four bytes by the size of cp: 0x20AC falls in the three-byte branch and gives
// E2 82 AC. Surrogates are not rejected here; DecodeJsonString replaces lone ones first.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Keeps only a view, so the text must outlive the scanner.
class Scanner {
 public:
  explicit Scanner(std::string_view s, size_t pos) : s_(s), i_(pos) {}

  // Returns the index just past one value and leaves what follows to the caller. For [1,{"a":2}]
  // the stack grows to '[' and '{', each closing bracket pops one, and the result is 11.
  Result<size_t> Value() {
    // Containers are tracked on a stack so that deep nesting cannot exhaust the call stack.
    std::vector<char> open;
    for (;;) {
      // A value is expected here.
      SkipSpace();
      if (AtEnd()) return Fail(std::string(kUnexpectedEnd), ErrorCode::Corrupt);
      const char c = s_[i_];
      if (c == '{' || c == '[') {
        ++i_;
        SkipSpace();
        if (AtEnd()) return Fail(std::string(kUnexpectedEnd), ErrorCode::Corrupt);
        // Only an opening bracket may be followed directly by its closing one. After a comma this
        // test is not reached, so [1,] fails in Scalar at the ']'.
        if (s_[i_] == (c == '{' ? '}' : ']')) {
          ++i_;
        } else {
          open.push_back(c);
          if (c == '{') {
            if (auto st = KeyAndColon(); !st) return std::unexpected(st.error());
          }
          continue;
        }
      } else if (auto st = Scalar(); !st) {
        return std::unexpected(st.error());
      }
      // A value ended: close containers or move to the next element.
      for (;;) {
        // Returning before SkipSpace keeps trailing blanks out of the value: "1 " ends at 1.
        if (open.empty()) return i_;
        SkipSpace();
        if (AtEnd()) return Fail(std::string(kUnexpectedEnd), ErrorCode::Corrupt);
        const char d = s_[i_];
        const char top = open.back();
        if (d == ',') {
          ++i_;
          if (top == '{') {
            if (auto st = KeyAndColon(); !st) return std::unexpected(st.error());
          }
          // Leaves the inner loop only; the outer one then reads the next element or member value.
          break;
        }
        if ((top == '{' && d == '}') || (top == '[' && d == ']')) {
          ++i_;
          open.pop_back();
          // The closed container is itself a value that has just ended inside its parent, so the
          // same checks run again one level up.
          continue;
        }
        return InvalidCharacter(d, top == '{' ? "after object key:value pair" : "after array element");
      }
    }
  }

 private:
  bool AtEnd() const { return i_ >= s_.size(); }
  void SkipSpace() {
    while (!AtEnd() && IsJsonSpace(s_[i_])) ++i_;
  }

  // Leaves the index after the colon, where the member's value is expected. Keys are not kept, so
  // duplicates pass.
  Status KeyAndColon() {
    SkipSpace();
    if (AtEnd()) return Fail(std::string(kUnexpectedEnd), ErrorCode::Corrupt);
    if (s_[i_] != '"') return InvalidCharacter(s_[i_], "looking for beginning of object key string");
    if (auto st = String(); !st) return st;
    SkipSpace();
    if (AtEnd()) return Fail(std::string(kUnexpectedEnd), ErrorCode::Corrupt);
    if (s_[i_] != ':') return InvalidCharacter(s_[i_], "after object key");
    ++i_;
    return {};
  }

  // The caller has already seen the opening quote.
  Status String() {
    ++i_;  // opening quote
    while (!AtEnd()) {
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return {};
      }
      // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
      // as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return InvalidCharacter(c, "in string literal");
      if (c == '\\') {
        ++i_;
        if (AtEnd()) break;
        const char e = s_[i_];
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k) {
            if (i_ + k >= s_.size()) return Fail(std::string(kUnexpectedEnd), ErrorCode::Corrupt);
            if (!IsHex(s_[i_ + k])) return InvalidCharacter(s_[i_ + k], "in \\u hexadecimal character escape");
          }
          // Moves from the 'u' to the last hex digit; the shared increment below steps past it.
          // Whether surrogates pair up is left to decoding.
          i_ += 4;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return InvalidCharacter(e, "in string escape code");
        }
      }
      ++i_;
    }
    return Fail(std::string(kUnexpectedEnd), ErrorCode::Corrupt);
  }

  // At the top level a number may end at the end of the text; inside a container
  // the container must still close, which the caller checks.
  Status Number() {
    if (s_[i_] == '-') {
      ++i_;
      if (AtEnd()) return Fail(std::string(kUnexpectedEnd), ErrorCode::Corrupt);
      if (!IsDigit(s_[i_])) return InvalidCharacter(s_[i_], "in numeric literal");
    }
    // A leading zero ends the integer part: in "01" the scan stops before the 1, which the caller
    // then rejects as a stray character.
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (!AtEnd() && IsDigit(s_[i_])) ++i_;
    }
    if (!AtEnd() && s_[i_] == '.') {
      ++i_;
      if (AtEnd()) return Fail(std::string(kUnexpectedEnd), ErrorCode::Corrupt);
      if (!IsDigit(s_[i_])) return InvalidCharacter(s_[i_], "after decimal point in numeric literal");
      while (!AtEnd() && IsDigit(s_[i_])) ++i_;
    }
    if (!AtEnd() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!AtEnd() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (AtEnd()) return Fail(std::string(kUnexpectedEnd), ErrorCode::Corrupt);
      if (!IsDigit(s_[i_])) return InvalidCharacter(s_[i_], "in exponent of numeric literal");
      while (!AtEnd() && IsDigit(s_[i_])) ++i_;
    }
    return {};
  }

  // Checks just the word's own letters: for "nullx" it succeeds and leaves the x to the caller.
  Status Literal(std::string_view word) {
    for (char w : word) {
      if (AtEnd()) return Fail(std::string(kUnexpectedEnd), ErrorCode::Corrupt);
      if (s_[i_] != w) return InvalidCharacter(s_[i_], "in literal " + std::string(word) + " (expecting '" + w + "')");
      ++i_;
    }
    return {};
  }

  // Needs an index inside the text. The first byte alone decides the kind of value.
  Status Scalar() {
    const char c = s_[i_];
    if (c == '"') return String();
    if (c == '-' || IsDigit(c)) return Number();
    if (c == 't') return Literal("true");
    if (c == 'f') return Literal("false");
    if (c == 'n') return Literal("null");
    return InvalidCharacter(c, "looking for beginning of value");
  }

  std::string_view s_;
  size_t i_;
};

}  // namespace

// Narrower than isspace, which also accepts vertical tab and form feed.
bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Blanks at pos are skipped, and the result counts from the start of s, not from pos.
Result<size_t> ScanJsonValue(std::string_view s, size_t pos) { return Scanner(s, pos).Value(); }

std::string ReplaceInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      out += kReplacement;
      // Advances a single byte, so valid text right after a bad byte is kept. The output can grow
      // to three times the input.
      ++i;
    } else {
      out.append(s.data() + i, n);
      i += n;
    }
  }
  return out;
}

// The token must include both quotes and have passed the scan: the reads after a backslash and in
// read_u have no bounds checks and rely on complete escapes.
std::string DecodeJsonString(std::string_view token) {
  std::string_view s = token.substr(1, token.size() - 2);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  auto read_u = [&](size_t at) -> uint32_t {
    return (HexValue(s[at]) << 12) | (HexValue(s[at + 1]) << 8) | (HexValue(s[at + 2]) << 4) | HexValue(s[at + 3]);
  };
  while (i < s.size()) {
    const char c = s[i];
    if (c != '\\') {
      size_t n = Utf8SequenceLength(s, i);
      if (n == 0) {
        out += kReplacement;
        ++i;
      } else {
        out.append(s.data() + i, n);
        i += n;
      }
      continue;
    }
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        uint32_t cp = read_u(i);
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00) {
          // A high surrogate counts only when a low one follows.
          if (i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
            uint32_t low = read_u(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
              // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              i += 6;
              AppendUtf8(out, cp);
              break;
            }
          }
          cp = 0xFFFD;
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
        break;
      }
      default: out.push_back(e); break;  // \" \\ \/
    }
  }
  return out;
}

// Accepts one string or null with blanks around it. Null and "" both give an empty string, so
// callers cannot tell them apart.
Result<std::string> DecodeJsonStringOrNull(std::string_view json) {
  size_t start = 0;
  while (start < json.size() && IsJsonSpace(json[start])) ++start;
  auto end = ScanJsonValue(json, start);
  if (!end) return std::unexpected(end.error());
  for (size_t k = *end; k < json.size(); ++k) {
    if (!IsJsonSpace(json[k])) return InvalidCharacter(json[k], "after top-level value");
  }
  // A successful scan took at least one byte and the blanks are cut off, so front() is valid and
  // the comparison with null is exact.
  std::string_view value = json.substr(start, *end - start);
  if (value == "null") return std::string();
  if (value.front() != '"') {
    // Strings and null are already handled, so a value that matches no test here is a number.
    const char* kind = value.front() == '{'                             ? "object"
                       : value.front() == '['                           ? "array"
                       : (value.front() == 't' || value.front() == 'f') ? "boolean"
                                                                        : "number";
    return Fail(std::string("json: cannot read ") + kind + " as a string", ErrorCode::Corrupt);
  }
  return DecodeJsonString(value);
}

}  // namespace quorvix::api

/*
 * Works on bytes and on code points decoded from UTF-8. The quoting functions peel one sequence at
 * a time off the front of a view, and decodeRune() consumes at least one byte, so their loops end
 * on malformed input as well. Whether a code point is written as itself or as an escape is decided
 * by IsPrintable() and its range table. Case folding and edit distance look at single bytes and
 * know nothing of UTF-8. No state is shared between calls.
 */
#include "cli/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace cli {
namespace {

constexpr char32_t kRuneError = 0xFFFD;

// Decodes one UTF-8 sequence; malformed, overlong, surrogate or out-of-range
// input gives kRuneError with width 1.
std::pair<char32_t, size_t> decodeRune(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  // The bounds check makes a sequence cut off by the end of the text malformed instead of reading
  // past it.
  auto cont = [&](size_t i) { return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  auto bits = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x3F); };
  // Lead bytes C0 and C1 could only start overlong forms of ASCII, so the range begins at C2.
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    return {(static_cast<char32_t>(b0 & 0x1F) << 6) | bits(1), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    char32_t r = (static_cast<char32_t>(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
    // E0 80 80 would decode to 0, which is overlong, and ED A0 80 to 0xD800, a surrogate; both are
    // refused.
    if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) return {r, 3};
    return {kRuneError, 1};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t r = (static_cast<char32_t>(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
    if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
  }
  return {kRuneError, 1};
}

// Does not check its input: the caller passes only printable code points, which excludes
// surrogates and values above 0x10FFFF.
void appendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Writes exactly `digits` digits, highest first and padded with zeros: 0xA0 with 4 digits gives
// "00a0".
void appendHex(std::string& out, uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void appendEscapedRune(std::string& out, char32_t r, char quote) {
  // Must come before the printable test, which would let quote and backslash through unescaped.
  // Only the quote in use is escaped, so an apostrophe stays plain in double quotes.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrintable(r)) {
    appendUtf8(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    appendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    appendHex(out, r, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

// Nothing can be escaped inside back quotes, so one unsuitable character rules out the whole word.
// Tabs and backslashes may stand, and an empty word passes.
bool canBackquote(std::string_view s) {
  while (!s.empty()) {
    auto [r, width] = decodeRune(s);
    s.remove_prefix(width);
    if (width > 1) {
      if (r == 0xFEFF) return false;  // invisible: would hide in back quotes
      continue;
    }
    if (r == kRuneError) return false;
    if ((r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
  }
  return true;
}

// Both ends belong to the range. IsPrintable() stops at the first range above its code point, so
// the table must stay in ascending order without overlaps.
struct Range {
  char32_t lo, hi;
};

// Code points that are not shown as themselves: spaces other than U+0020,
// line and paragraph separators, format characters, private use and
// noncharacters, and the planes with nothing assigned.
constexpr std::array kNotPrintable = {
    Range{0x00A0, 0x00A0},   Range{0x00AD, 0x00AD},   Range{0x0600, 0x0605},    Range{0x061C, 0x061C},
    Range{0x06DD, 0x06DD},   Range{0x070F, 0x070F},   Range{0x0890, 0x0891},    Range{0x08E2, 0x08E2},
    Range{0x1680, 0x1680},   Range{0x180E, 0x180E},   Range{0x2000, 0x200F},    Range{0x2028, 0x202F},
    Range{0x205F, 0x2064},   Range{0x2066, 0x206F},   Range{0x3000, 0x3000},    Range{0xD800, 0xF8FF},
    Range{0xFDD0, 0xFDEF},   Range{0xFEFF, 0xFEFF},   Range{0xFFF9, 0xFFFB},    Range{0x110BD, 0x110BD},
    Range{0x110CD, 0x110CD}, Range{0x13430, 0x1343F}, Range{0x1BCA0, 0x1BCA3},  Range{0x1D173, 0x1D17A},
    Range{0x40000, 0xDFFFF}, Range{0xE0000, 0xE00FF}, Range{0xE01F0, 0x10FFFF},
};

}  // namespace

bool IsPrintable(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r != 0x7F;
  if (r < 0xA0) return false;
  if (r > 0x10FFFF) return false;
  // The mask drops the plane and the lowest bit, so 0x1FFFF and 0x1FFFE both give 0xFFFE.
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF of every plane
  for (const Range& range : kNotPrintable) {
    // Below this range and above all earlier ones means in a gap: 0xE9 passes 00A0 and 00AD and
    // returns at 0600.
    if (r < range.lo) return true;
    if (r <= range.hi) return false;
  }
  return true;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    auto [r, width] = decodeRune(text);
    if (width == 1 && r == kRuneError) {
      out += "\\x";
      // Takes the byte from the text, since r holds only the replacement character. The bytes 61
      // FF come out as "a\xff".
      appendHex(out, static_cast<unsigned char>(text[0]), 2);
    } else {
      appendEscapedRune(out, r, '"');
    }
    text.remove_prefix(width);
  }
  out += '"';
  return out;
}

std::string QuoteChar(unsigned char c) {
  std::string out = "'";
  appendEscapedRune(out, c, '\'');
  out += '\'';
  return out;
}

std::string QuoteWordsBackquoted(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += canBackquote(words[i]) ? "`" + words[i] + "`" : Quote(words[i]);
  }
  out += ']';
  return out;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  // Bytes from 0x80 up are left alone, so UTF-8 sequences survive unchanged.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int LevenshteinFold(std::string_view a, std::string_view b) {
  const std::string s = ToLowerAscii(a);
  const std::string t = ToLowerAscii(b);
  // Two rows of the distance table are enough. prev[j] is the distance from the part of s handled
  // so far to the first j bytes of t; at the start that part is empty, which costs j insertions.
  // Swapped neighbours cost 2: "scna" against "scan".
  std::vector<int> prev(t.size() + 1), cur(t.size() + 1);
  for (size_t j = 0; j <= t.size(); ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= s.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (size_t j = 1; j <= t.size(); ++j) {
      int substitute = prev[j - 1] + (s[i - 1] == t[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, substitute});
    }
    std::swap(prev, cur);
  }
  // The swap left the last finished row in prev. With an empty s the loop never ran and this is
  // the length of t.
  return prev[t.size()];
}

// The result points into the caller's text and must not outlive it.
std::string_view TrimTrailingSpace(std::string_view text) {
  while (!text.empty()) {
    char c = text.back();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') break;
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace cli

#pragma once

// Text helpers: trimming and ASCII letter case for what the tool reads, and
// escaping and measuring for what it prints.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvix {

// ASCII white space: what isspace accepts in the C locale.
inline constexpr std::string_view kAsciiSpace = " \t\n\r\v\f";

// `text` without the characters of `chars` at its start, at its end, or both.
// Each reader names the set its format allows.
std::string_view TrimLeft(std::string_view text, std::string_view chars = kAsciiSpace);
std::string_view TrimRight(std::string_view text, std::string_view chars = kAsciiSpace);
std::string_view Trim(std::string_view text, std::string_view chars = kAsciiSpace);

// ASCII letters in lower case; every other byte as it is (no locale applies).
std::string AsciiLower(std::string_view text);
// Equal when ASCII letter case is ignored.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// `text` made safe to print on a terminal: control characters become visible
// escapes, so that a name or message from a repository or a service cannot
// move the cursor, retitle the window or clear the screen. C0 controls other
// than tab and DEL become \xNN; C1 controls (U+0080 to U+009F, written in
// UTF-8) become \u00NN, and a lone byte 0x80 to 0x9F that is not part of a
// UTF-8 sequence (an 8-bit terminal reads it as C1) becomes \xNN. Everything else,
// other bytes that are not UTF-8 included, is kept as it is; so is the
// backslash, so that ordinary texts never change.
std::string EscapeControls(std::string_view text);

// The number of terminal columns `text` (UTF-8) takes: 2 for wide and emoji
// characters, 0 for combining marks, zero-width characters and variation
// selectors, 1 otherwise (a byte that is not UTF-8 counts 1).
size_t DisplayWidth(std::string_view text);

// The longest start of `text` that takes at most `columns` columns, never cut
// inside a UTF-8 sequence.
std::string_view CutToWidth(std::string_view text, size_t columns);

}  // namespace quorvix

#pragma once

// Text helpers of the command-line library: quoting for messages that show
// what the user typed, edit distance for suggestions.

#include <string>
#include <string_view>
#include <vector>

namespace cli {

// A text in double quotes: quotes and backslashes escaped, non-printable
// characters as \a \b \f \n \r \t \v, \xNN, \uNNNN or \UNNNNNNNN, and bytes
// that are not UTF-8 as \xNN.
std::string Quote(std::string_view text);

// One byte, read as the code point of the same value, in single quotes with
// the same escapes ('f', '\'', '\x00', 'é' for 0xE9).
std::string QuoteChar(unsigned char c);

// Words in square brackets, separated by spaces, each in back quotes when it
// can stand in them and double-quoted otherwise: [`a` `b`].
std::string QuoteWordsBackquoted(const std::vector<std::string>& words);

// Whether a code point is shown as itself when quoted: letters, marks,
// numbers, punctuation, symbols and the ASCII space. Unassigned code points
// inside the planes in use count as printable.
bool IsPrintable(char32_t r);

// Edit distance (insert, delete, substitute: 1 each) over bytes, after
// lower-casing ASCII letters of both texts.
int LevenshteinFold(std::string_view a, std::string_view b);

std::string ToLowerAscii(std::string_view text);

// The text without trailing white space.
std::string_view TrimTrailingSpace(std::string_view text);

}  // namespace cli

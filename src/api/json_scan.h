#pragma once

// Helpers for reading JSON the way the service's bodies are read: finding and
// checking the first value of a body, and decoding string tokens.

#include <cstddef>
#include <string>
#include <string_view>

#include "support/error.h"

namespace quorvix::api {

// The white space JSON allows between tokens.
inline constexpr std::string_view kJsonSpace = " \t\n\r";
bool IsJsonSpace(char c);

// Checks the JSON value that starts at `pos` (after any whitespace) and returns
// the offset just past it. Text after the value is not looked at.
Result<size_t> ScanJsonValue(std::string_view s, size_t pos);

// Each byte that is not part of valid UTF-8 becomes U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view s);

// Decodes a string token, quotes included, that ScanJsonValue accepted. Lone
// surrogate escapes and invalid UTF-8 bytes become U+FFFD.
std::string DecodeJsonString(std::string_view token);

// A whole JSON text that must be a string; null reads as the empty text.
Result<std::string> DecodeJsonStringOrNull(std::string_view json);

}  // namespace quorvix::api

#pragma once

// Readers for the configuration file formats. Each yields the file's top-level
// keys, in ASCII lower case (keys match without regard to letter case), mapped to
// their text form; a key whose value is null is not present at all.

#include <map>
#include <string>
#include <string_view>

#include "support/error.h"

namespace quorvix::config {

using Values = std::map<std::string, std::string>;

Result<Values> ParseYaml(std::string_view text);
Result<Values> ParseJson(std::string_view text);
Result<Values> ParseToml(std::string_view text);
Result<Values> ParseDotenv(std::string_view text);

// A finite double in plain decimal notation: the shortest text that reads back
// as the same value, never with an exponent ("1000" for 1e3, "12.5" for 12.50).
std::string PlainDecimal(double value);

}  // namespace quorvix::config

#pragma once

// A repository's configuration file, parsed here rather than by libgit2 so that
// the bytes are read once, from a regular file, and no file named by an include
// is ever opened (a FIFO there would block the reader for good).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace quorvix::repo {

struct ConfigEntry {
  // section[.subsection].key: section and key in lower case, the subsection as
  // written (quoted form) or in lower case (the old "[section.sub]" form).
  std::string name;
  std::string value;
  bool has_value = false;  // false for a bare "key" line, which git reads as true
};

// Entries in file order, git's syntax: comments, quoted values with escapes,
// backslash continuation lines. `include` and `includeIf` entries are kept as
// entries; nothing they name is read. Fails ("bad config line N") on a syntax
// error, with ErrorCode::Corrupt.
Result<std::vector<ConfigEntry>> ParseConfig(std::string_view text);

// Reads `path` (a regular file only) and parses it. A missing file yields nullopt.
Result<std::optional<std::vector<ConfigEntry>>> ReadConfigFile(const std::string& path);

// The last value of `name` (lower-case section and key), or nullopt.
std::optional<ConfigEntry> LastEntry(const std::vector<ConfigEntry>& entries, std::string_view name);

// git's boolean and integer readings of a value; nullopt when it is neither.
std::optional<bool> ConfigBool(const ConfigEntry& entry);
std::optional<long long> ConfigInt(const ConfigEntry& entry);

}  // namespace quorvix::repo

#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace quorvix {

// Last element of a path by Windows rules, applied on every platform because the
// name is uploaded: both separators, drive/UNC/device prefixes, "." for empty,
// "\" when nothing remains.
std::string BaseName(std::string_view path);

// "~/rest" -> home_dir + "/rest"; "~name/rest" -> that user's home + "/rest".
// Other paths come back unchanged. Only a forward slash ends the user name.
// `home_dir` is the user's home as the caller read it (config::HomeDir); empty
// when unknown, which fails "~/" as an unset HOME does ("$HOME is not defined").
Result<std::string> ExpandHome(std::string_view path, std::string_view home_dir = {});

// Joins with the system's separator unless `dir` already ends in one.
std::string JoinPath(std::string_view dir, std::string_view name);
// A path for a message, in the system's own form: a repository's files are
// named "<its directory>/HEAD" on every system, and shown with backslashes on Windows.
std::string ShownPath(std::string_view path);
// Joins a path inside a repository's trees: always '/', as git records them on
// every system.
std::string JoinTreePath(std::string_view dir, std::string_view name);

}  // namespace quorvix

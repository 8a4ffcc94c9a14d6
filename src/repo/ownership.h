#pragma once

// Ownership as git checks it before it reads a repository: one owned by another
// user is refused unless git's protected configuration (the system and global
// files, never the repository's own) lists it in safe.directory.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "repo/config_file.h"
#include "support/error.h"

namespace quorvix::repo {

// What the check needs from the environment, read by the caller.
struct TrustOptions {
  // git's system and global configuration files, in the order git reads them
  // (ProtectedConfigFiles).
  std::vector<std::string> config_files;
  std::string home_dir;  // "~/" in safe.directory and include.path values; empty when unknown
  std::string sudo_uid;  // SUDO_UID: running as root, this user's repositories are trusted too
  // git's command-line configuration as the environment hands it to child
  // processes (CommandLineConfig), read after the files; its failure is the
  // check's, as git dies on it.
  Result<std::vector<ConfigEntry>> command_line = std::vector<ConfigEntry>{};
};

// What `git -c`, hooks and aliases leave in the environment for the git commands
// they run: GIT_CONFIG_COUNT with GIT_CONFIG_KEY_<n> and GIT_CONFIG_VALUE_<n>,
// then GIT_CONFIG_PARAMETERS ('key'='value' or old 'key=value', shell-quoted,
// separated by white space). `lookup` gives a variable's value, nullopt when
// unset. Entries in git 2.39's order, names canonical as ConfigEntry's; a bogus
// count, a missing key or value, a malformed list or an invalid key fails as git
// words it.
Result<std::vector<ConfigEntry>> CommandLineConfig(
    const std::function<std::optional<std::string>(const std::string&)>& lookup);

// The variables that say where git's configuration is; nullopt when unset (a
// variable set to the empty string is set).
struct GitConfigEnvironment {
  std::optional<std::string> config_system = {};    // GIT_CONFIG_SYSTEM
  std::optional<std::string> config_global = {};    // GIT_CONFIG_GLOBAL
  std::optional<std::string> config_nosystem = {};  // GIT_CONFIG_NOSYSTEM
  std::optional<std::string> xdg_config_home = {};  // XDG_CONFIG_HOME
  std::string home_dir = {};                        // empty when unknown
};

// git's system file (GIT_CONFIG_SYSTEM, else /etc/gitconfig; none when
// GIT_CONFIG_NOSYSTEM is true), then its global ones (GIT_CONFIG_GLOBAL alone
// when set, else $XDG_CONFIG_HOME/git/config or ~/.config/git/config, then
// ~/.gitconfig). A file named but missing is skipped when read.
std::vector<std::string> ProtectedConfigFiles(const GitConfigEnvironment& env);

// Whether the safe.directory values among `entries` (in the order git reads
// them) declare the repository at `repo_path` (a real path) safe, by git's rules:
// "*" declares every repository safe, an empty value empties the list, a value
// ending in "/*" declares what lies below the directory before it, "~/" and a
// "%(prefix)/" followed by an absolute path are expanded, "." stands for
// `start_dir`, other relative values count for nothing, and values are compared
// as real paths.
bool DeclaredSafe(const std::vector<ConfigEntry>& entries, const std::string& repo_path, const std::string& home_dir,
                  const std::string& start_dir);

// A repository as discovery found it.
struct FoundLayout {
  std::optional<std::string> gitfile;    // the ".git" file that named the administrative directory
  std::optional<std::string> work_tree;  // the directory that holds ".git"; none for a bare repository
  std::string git_dir;                   // the administrative directory
};

// Ok when the user owns the layout's paths, or the protected configuration
// declares the work tree (a bare repository's directory) safe; else "detected
// dubious ownership in repository at '<path>'" with git's advice
// (ErrorCode::Untrusted). The configuration is read only then; a file of it that
// cannot be read or parsed is the error. `start_dir` is where discovery began.
Status CheckOwnership(const FoundLayout& layout, const TrustOptions& trust, const std::string& start_dir);

}  // namespace quorvix::repo

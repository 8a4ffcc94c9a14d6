#pragma once

// The tool's command handlers and what they share. Each handler is called with
// its command and the positional arguments left after the flags were taken out.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "collect/history.h"
#include "support/error.h"

namespace quorvix::commands {

// The root: banner and command overview; arguments and flags are ignored.
void RunRoot(cli::Command& cmd, const std::vector<std::string>& args);
Status RunInit(cli::Command& cmd, const std::vector<std::string>& args);
Status RunStatus(cli::Command& cmd, const std::vector<std::string>& args);
Status RunScan(cli::Command& cmd, const std::vector<std::string>& args);
Status RunPush(cli::Command& cmd, const std::vector<std::string>& args);

// A boolean flag of the command (its own or one inherited from the root) by
// long name; false when no such boolean flag can be read.
bool BoolFlag(const cli::Command& cmd, std::string_view name);

// The collection's settings from the environment: QUORVIX_THREADS (worker
// threads, 1 = sequential; the machine's cores when unset)
// and where the repository is (RepositoryDiscovery).
collect::CollectSettings CollectSettingsFromEnvironment();

// Where git's environment says the repository is: GIT_DIR, GIT_WORK_TREE and
// GIT_CEILING_DIRECTORIES, read as git reads them (an empty value is unset).
repo::DiscoveryOptions RepositoryDiscovery();

// Fails when a commit to send (the positions of `history`; nullptr: all of it)
// is a shallow clone's boundary, whose record could not be whole.
Status RequireWholeHistory(const repo::GitRepository& repo, const collect::History& history,
                           const std::vector<size_t>* positions);

// Standard output as the command sees it.
std::ostream& Out(const cli::Command& cmd);
void Print(const cli::Command& cmd, std::string_view text);

}  // namespace quorvix::commands

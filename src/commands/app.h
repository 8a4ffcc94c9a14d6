#pragma once

#include <memory>

#include "cli/command.h"

namespace quorvix::commands {

// The tool's command tree, as Main runs it; also the source of the manual page
// and the completion files generated at build time.
std::unique_ptr<cli::Command> NewRootCommand();

// Builds the command tree, runs it on the process's arguments and returns the
// exit status: 0 after success, help and version, 1 after an error.
int Main(int argc, char** argv);

}  // namespace quorvix::commands

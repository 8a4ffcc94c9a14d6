#pragma once

namespace quorvix::commands {

// Builds the command tree, runs it on the process's arguments and returns the
// exit status: 0 after success, help and version, 1 after an error.
int Main(int argc, char** argv);

}  // namespace quorvix::commands

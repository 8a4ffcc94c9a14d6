#pragma once

// The tool's command handlers and what they share. Each command is declared once,
// in app.cpp, where its flags and arguments are bound into its options; its
// handler receives the command (for its output), the run's settings and those
// options.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "collect/history.h"
#include "commands/settings.h"
#include "support/error.h"

namespace quorvix::commands {

// The global flags, inherited by every command.
struct InitOptions {
  std::string config_file;  // --config, as given (named in the advice on a missing token)
  bool verbose = false;
};
struct StatusOptions {
  bool verbose = false;
};
struct ScanOptions {
  std::string path;  // the [path] argument; empty: the working directory
  bool verbose = false;
};
struct PushOptions {
  bool force = false;  // -f/--force: re-upload everything
  bool verbose = false;
};

// The root: banner and command overview; arguments and flags are ignored.
void RunRoot(cli::Command& cmd, const Settings& settings);
Status RunInit(cli::Command& cmd, const Settings& settings, const InitOptions& options);
Status RunStatus(cli::Command& cmd, const Settings& settings, const StatusOptions& options);
Status RunScan(cli::Command& cmd, const Settings& settings, const ScanOptions& options);
Status RunPush(cli::Command& cmd, const Settings& settings, const PushOptions& options);

// Standard output as the command sees it.
std::ostream& Out(const cli::Command& cmd);
void Print(const cli::Command& cmd, std::string_view text);

}  // namespace quorvix::commands

#include "commands/app.h"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/handlers.h"
#include "config/config.h"
#include "support/strings.h"

#ifndef QUORVIX_VERSION
#define QUORVIX_VERSION "dev"
#endif

namespace quorvix::commands {
namespace {

// The --config value: written by the parser, read by initConfig.
std::string config_file;

// A failed load is deliberately silent: CurrentConfig falls back to defaults.
void initConfig() { static_cast<void>(config::Load(config_file)); }

cli::Handler handler(Status (*run)(cli::Command&, const std::vector<std::string>&)) {
  return [run](cli::Command& cmd, const std::vector<std::string>& args) -> cli::Status {
    // A handler's message can carry what a repository or the service wrote: it is
    // printed with its control characters escaped.
    if (Status result = run(cmd, args); !result) return cli::Fail(EscapeControls(result.error().message()));
    return {};
  };
}

std::unique_ptr<cli::Command> newRootCommand() {
  auto root = std::make_unique<cli::Command>(
      "quorvix", "Quorvix CLI - Git data collector for Quorvix Cloud",
      "quorvix is a Git data collector that extracts complete repository history\n"
      "and pushes it to Quorvix Cloud for analytics and visualization.\n"
      "\n"
      "This tool does NOT analyze or filter data locally - it simply collects\n"
      "all Git commits, authors, files, and changes, then uploads them to the cloud\n"
      "where powerful analytics and filtering happen.",
      [](cli::Command& cmd, const std::vector<std::string>& args) -> cli::Status {
        RunRoot(cmd, args);
        return {};
      });
  root->SetVersion(QUORVIX_VERSION);
  root->OnInitialize(initConfig);
  root->PersistentFlags().String("config", 0, "", "config file (default is $HOME/.quorvix/config.yaml)",
                                 &config_file);
  root->PersistentFlags().Bool("verbose", 'v', false, "verbose output");

  root->AddCommand(std::make_unique<cli::Command>(
      "init", "Initialize repository for Quorvix tracking",
      "Initialize the current Git repository for Quorvix tracking.\n"
      "This creates local configuration and prepares the repository for data collection.",
      handler(RunInit)));
  root->AddCommand(std::make_unique<cli::Command>(
      "scan [path]", "Scan repository and show summary",
      "Scan the Git repository and display a summary of what will be collected.\n"
      "This is a read-only operation that shows repository statistics without uploading data.",
      handler(RunScan)));
  cli::Command& push = root->AddCommand(std::make_unique<cli::Command>(
      "push", "Extract and push all repository data to Quorvix Cloud",
      "Extract all Git commit history and push it to Quorvix Cloud.\n"
      "This uploads ALL commits, authors, files, and changes to the cloud platform\n"
      "where you can analyze and filter the data.",
      handler(RunPush)));
  root->AddCommand(std::make_unique<cli::Command>(
      "status", "Check repository sync status",
      "Check the sync status of the current repository with Quorvix Cloud.\n"
      "Shows last sync time, number of commits synced, and pending commits.",
      handler(RunStatus)));

  push.LocalFlagSet().Bool("force", 'f', false, "force full re-upload of all data");
  return root;
}

}  // namespace

std::unique_ptr<cli::Command> NewRootCommand() { return newRootCommand(); }

int Main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::unique_ptr<cli::Command> root = newRootCommand();
  if (cli::Status result = root->Execute(args); !result) {
    std::cout.flush();
    std::cerr << "Error: " << result.error().message << "\n";
    return 1;
  }
  return 0;
}

}  // namespace quorvix::commands

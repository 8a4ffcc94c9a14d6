#include "commands/app.h"

#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "commands/configuration.h"
#include "commands/handlers.h"
#include "commands/progress_line.h"
#include "commands/settings.h"
#include "support/strings.h"

#ifndef QUORVIX_VERSION
#define QUORVIX_VERSION "dev"
#endif

namespace quorvix::commands {
namespace {

using Args = std::vector<std::string>;

// One run's state, shared by the hooks of the command tree: the --config value as
// the parser writes it, and the settings built from it before any handler runs.
struct Run {
  std::string config_file;
  Settings settings;
};

// A boolean flag of the command (its own or one inherited from the root) by
// long name; false when no such flag is declared.
bool boolFlag(const cli::Command& cmd, std::string_view name) {
  auto value = cmd.Flags().GetBool(name);
  return value.has_value() && *value;
}

// The command's handler: `bind` fills the command's options from its parsed
// flags and arguments, then `run_command` runs with the run's settings.
template <typename Options, typename Bind>
cli::Handler handler(std::shared_ptr<const Run> run,
                     Status (*run_command)(cli::Command&, const Settings&, const Options&), Bind bind) {
  return [run = std::move(run), run_command, bind](cli::Command& cmd, const Args& args) -> cli::Status {
    const Options options = bind(cmd, args);
    Status result;
    try {
      result = run_command(cmd, run->settings, options);
    } catch (const std::bad_alloc&) {
      // Memory ran out (a repository can hold more than a machine's memory, or a
      // limit was set on it): the run ends with an error rather than an abort.
      ClearProgress();
      return cli::Fail("out of memory");
    }
    // A handler's message can carry what a repository or the service wrote: it is
    // printed with its control characters escaped.
    if (!result) return cli::Fail(EscapeControls(result.error().message()));
    return {};
  };
}

std::unique_ptr<cli::Command> newRootCommand() {
  auto run = std::make_shared<Run>();
  auto root =
      std::make_unique<cli::Command>("quorvix", "Quorvix CLI - Git data collector for Quorvix Cloud",
                                     "quorvix is a Git data collector that extracts complete repository history\n"
                                     "and pushes it to Quorvix Cloud for analytics and visualization.\n"
                                     "\n"
                                     "This tool does NOT analyze or filter data locally - it simply collects\n"
                                     "all Git commits, authors, files, and changes, then uploads them to the cloud\n"
                                     "where powerful analytics and filtering happen.",
                                     [run](cli::Command& cmd, const Args&) -> cli::Status {
                                       RunRoot(cmd, run->settings);
                                       return {};
                                     });
  root->SetVersion(QUORVIX_VERSION);
  // After the flags are parsed, for every handler run; never for --help, --version
  // or a usage error.
  root->OnInitialize([run](cli::Command& cmd) -> cli::Status {
    auto settings = LoadSettings(run->config_file);
    if (!settings) return cli::Fail(EscapeControls(settings.error().message()));
    run->settings = std::move(*settings);
    WarnAboutConfiguration(cmd, run->settings.config);
    return {};
  });
  root->PersistentFlags().String("config", 0, "", "config file (default is $HOME/.quorvix/config.yaml)",
                                 &run->config_file);
  root->PersistentFlags().Bool("verbose", 'v', false, "verbose output");

  cli::Command& init = root->AddCommand(std::make_unique<cli::Command>(
      "init", "Initialize repository for Quorvix tracking",
      "Initialize the current Git repository for Quorvix tracking.\n"
      "This checks the set-up (the repository, the API token, the service) and registers\n"
      "the repository with Quorvix Cloud. It writes nothing locally.",
      handler(run, RunInit, [](const cli::Command& cmd, const Args&) {
        auto config_file = cmd.Flags().GetString("config");
        return InitOptions{.config_file = config_file ? *config_file : std::string(),
                           .verbose = boolFlag(cmd, "verbose")};
      })));
  cli::Command& scan = root->AddCommand(std::make_unique<cli::Command>(
      "scan [path]", "Scan repository and show summary",
      "Scan the Git repository and display a summary of what will be collected.\n"
      "This is a read-only operation that shows repository statistics without uploading data.",
      handler(run, RunScan, [](const cli::Command& cmd, const Args& args) {
        return ScanOptions{.path = args.empty() ? std::string() : args.front(), .verbose = boolFlag(cmd, "verbose")};
      })));
  cli::Command& push = root->AddCommand(std::make_unique<cli::Command>(
      "push", "Extract and push all repository data to Quorvix Cloud",
      "Extract all Git commit history and push it to Quorvix Cloud.\n"
      "This uploads ALL commits, authors, files, and changes to the cloud platform\n"
      "where you can analyze and filter the data.",
      handler(run, RunPush, [](const cli::Command& cmd, const Args&) {
        return PushOptions{.force = boolFlag(cmd, "force"), .verbose = boolFlag(cmd, "verbose")};
      })));
  cli::Command& status = root->AddCommand(
      std::make_unique<cli::Command>("status", "Check repository sync status",
                                     "Check the sync status of the current repository with Quorvix Cloud.\n"
                                     "Shows last sync time, number of commits synced, and pending commits.",
                                     handler(run, RunStatus, [](const cli::Command& cmd, const Args&) {
                                       return StatusOptions{.verbose = boolFlag(cmd, "verbose")};
                                     })));

  push.LocalFlagSet().Bool("force", 'f', false, "force full re-upload of all data");
  // A word a command does not take is a mistake to show, not to ignore.
  init.SetArgsRule(cli::NoArgs);
  scan.SetArgsRule(cli::MaximumArgs(1));
  push.SetArgsRule(cli::NoArgs);
  status.SetArgsRule(cli::NoArgs);
  return root;
}

}  // namespace

std::unique_ptr<cli::Command> NewRootCommand() { return newRootCommand(); }

int Main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::unique_ptr<cli::Command> root = newRootCommand();
  // The command tree has written the error (once) and, after a usage error, the usage.
  try {
    return root->Execute(args) ? 0 : 1;
  } catch (const std::bad_alloc&) {
    // Outside a handler: reading settings, parsing.
    std::cout.flush();
    std::cerr << "Error: out of memory\n";
    return 1;
  }
}

}  // namespace quorvix::commands

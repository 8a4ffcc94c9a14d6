// The command-line parser on the tool's command tree, with handlers that do
// nothing: arguments are the input's pieces between NUL bytes.

#include <memory>
#include <sstream>

#include "cli/command.h"
#include "fuzz_util.h"

namespace {

// The tree keeps using `out` and `config` after this returns, so both must outlive the returned
// root.
std::unique_ptr<cli::Command> Tree(std::ostream& out, std::string* config) {
  auto noop = [](cli::Command&, const std::vector<std::string>&) -> cli::Status { return {}; };
  auto root = std::make_unique<cli::Command>("quorvix", "Quorvix CLI", "The long text.", noop);
  root->SetVersion("0.0.0");
  root->OnInitialize([](cli::Command&) -> cli::Status { return {}; });
  root->PersistentFlags().String("config", 0, "", "config file", config);
  root->PersistentFlags().Bool("verbose", 'v', false, "verbose output");
  root->AddCommand(std::make_unique<cli::Command>("init", "Initialize", "Initialize.", noop)).SetArgsRule(cli::NoArgs);
  root->AddCommand(std::make_unique<cli::Command>("scan [path]", "Scan", "Scan.", noop))
      .SetArgsRule(cli::MaximumArgs(1));
  // The unique_ptr is moved into the root, so the reference AddCommand returns is what later lines
  // use to add to push.
  cli::Command& push = root->AddCommand(std::make_unique<cli::Command>("push", "Push", "Push.", noop));
  push.SetArgsRule(cli::NoArgs);
  root->AddCommand(std::make_unique<cli::Command>("status", "Status", "Status.", noop)).SetArgsRule(cli::NoArgs);
  push.LocalFlagSet().Bool("force", 'f', false, "force full re-upload of all data");
  // Output and errors both go to the caller's stream, not to the fuzzer's own console.
  root->SetOut(&out);
  root->SetErr(&out);
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  // SplitOnNul turns empty text into one empty string, so the size test keeps "no arguments"
  // reachable; the bytes "scan\0a\0" give "scan", "a" and "".
  if (size > 0) args = qxfuzz::SplitOnNul(qxfuzz::Text(data, size));
  std::ostringstream out;
  std::string config;
  // A new tree for each input keeps parsed flag values from carrying over to the next run.
  auto root = Tree(out, &config);
  (void)root->Execute(args);
  return 0;
}

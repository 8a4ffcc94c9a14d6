#include <fmt/format.h>

#include "commands/handlers.h"
#include "commands/progress.h"
#include "collect/scanner.h"
#include "support/instant.h"

namespace quorvix::commands {

// Read-only summary of the history from HEAD; uses no configuration.
Status RunScan(cli::Command& cmd, const std::vector<std::string>& args) {
  const bool verbose = BoolFlag(cmd, "verbose");
  const std::string path = args.empty() ? std::string() : args.front();

  Out(cmd) << "🔍 Scanning repository...\n" << std::flush;

  auto scanner = collect::Scanner::NewScanner(path, CollectSettingsFromEnvironment());
  if (!scanner) return Fail("failed to create scanner", scanner.error());
  scanner->SetProgress(TerminalProgress());
  auto stats = scanner->ScanRepository();
  ClearProgress();
  if (!stats) return Fail("failed to scan repository", stats.error());
  const models::Repository repo = scanner->Describe();

  std::string out = "\n📊 Repository Summary:\n";
  out += fmt::format("   Name: {}\n", repo.Name);
  if (!repo.URL.empty()) out += fmt::format("   URL: {}\n", repo.URL);
  out += fmt::format("   Total Commits: {}\n", stats->TotalCommits);
  out += fmt::format("   Total Authors: {}\n", stats->TotalAuthors);
  out += fmt::format("   Total Files: {}\n", stats->TotalFiles);
  out += fmt::format("   Lines Added: {}\n", stats->TotalLinesAdded);
  out += fmt::format("   Lines Deleted: {}\n", stats->TotalLinesDelete);
  out += fmt::format("   Date Range: {} to {}\n", FormatDate(stats->FirstCommitDate),
                     FormatDate(stats->LastCommitDate));
  if (verbose) {
    out += fmt::format("\n   Branches ({}):\n", stats->Branches.size());
    for (const std::string& b : stats->Branches) out += fmt::format("      - {}\n", b);
    if (!stats->Tags.empty()) {
      out += fmt::format("\n   Tags ({}):\n", stats->Tags.size());
      for (const std::string& t : stats->Tags) out += fmt::format("      - {}\n", t);
    }
    out += "\n💡 Use 'quorvix push' to upload this data to Quorvix Cloud\n";
  }
  Out(cmd) << out << std::flush;
  return {};
}

}  // namespace quorvix::commands

/*
 * Runs the scan command: opens a scanner on the path, walks the history with a progress line on
 * standard error, then prints the totals. The summary is gathered in one string and written only
 * after the scan has succeeded, so a failure returns its error with no partial summary.
 */
#include <algorithm>

#include <fmt/format.h>

#include "collect/scanner.h"
#include "commands/handlers.h"
#include "commands/progress_line.h"
#include "support/instant.h"
#include "support/strings.h"

namespace quorvix::commands {

// Read-only summary of the history from HEAD; uses no configuration.
Status RunScan(cli::Command& cmd, const Settings& settings, const ScanOptions& options) {
  const bool verbose = options.verbose;
  const std::string& path = options.path;

  // Flushed so that it appears before the progress line, which goes to another stream.
  Out(cmd) << "🔍 Scanning repository...\n" << std::flush;

  auto scanner = collect::Scanner::NewScanner(path, settings.collect);
  if (!scanner) return Fail("failed to create scanner", scanner.error());
  // Must come before the scan. The function is null when standard error is no terminal, and then
  // no progress is drawn.
  scanner->SetProgress(TerminalProgress());
  auto stats = scanner->ScanRepository();
  // Comes before the error check so that a failed scan, too, erases the line and gives the signals
  // back their earlier handling.
  ClearProgress();
  if (!stats) return Fail("failed to scan repository", stats.error());
  const models::Repository repo = scanner->Describe();

  // Names and the URL come from the repository: no control character of theirs reaches the terminal.
  std::string out = "\n📊 Repository Summary:\n";
  out += fmt::format("   Name: {}\n", EscapeControls(repo.Name));
  if (!repo.URL.empty()) out += fmt::format("   URL: {}\n", EscapeControls(repo.URL));
  out += fmt::format("   Total Commits: {}\n", stats->TotalCommits);
  out += fmt::format("   Total Authors: {}\n", stats->TotalAuthors);
  out += fmt::format("   Total Files: {}\n", stats->TotalFiles);
  out += fmt::format("   Lines Added: {}\n", stats->TotalLinesAdded);
  out += fmt::format("   Lines Deleted: {}\n", stats->TotalLinesDeleted);
  out +=
      fmt::format("   Date Range: {} to {}\n", FormatDate(stats->FirstCommitDate), FormatDate(stats->LastCommitDate));
  if (verbose) {
    // Sorted by bytes, so that two runs print the same text.
    std::vector<std::string> branches = stats->Branches;
    std::vector<std::string> tags = stats->Tags;
    std::sort(branches.begin(), branches.end());
    std::sort(tags.begin(), tags.end());
    // Printed even for no branches, as "Branches (0):", whereas an empty tag list is left out
    // whole.
    out += fmt::format("\n   Branches ({}):\n", branches.size());
    for (const std::string& b : branches) out += fmt::format("      - {}\n", EscapeControls(b));
    if (!tags.empty()) {
      out += fmt::format("\n   Tags ({}):\n", tags.size());
      for (const std::string& t : tags) out += fmt::format("      - {}\n", EscapeControls(t));
    }
    out += "\n💡 Use 'quorvix push' to upload this data to Quorvix Cloud\n";
  }
  Out(cmd) << out << std::flush;
  // Goes to the error stream, so redirected output holds just the summary; the command still
  // succeeds.
  if (scanner->repo().IsShallow()) {
    cmd.Err() << "⚠️  This is a shallow clone: the totals cover only the commits present in it "
                 "('git fetch --unshallow' fetches the whole history)\n"
              << std::flush;
  }
  return {};
}

}  // namespace quorvix::commands

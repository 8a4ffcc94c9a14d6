#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "commands/handlers.h"
#include "commands/progress.h"
#include "git/scanner.h"
#include "support/instant.h"

namespace quorvix::commands {

namespace {

// Remote URLs may carry a password or token ("https://user:token@host/..."); the
// summary shows the address, never the secret.
std::string redactedUrl(const std::string& url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  const size_t authority = scheme_end + 3;
  const size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  const size_t at = url.rfind('@', authority_end - 1);
  if (at == std::string::npos || at < authority) return url;
  const size_t colon = url.find(':', authority);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "xxxxx" + url.substr(at);
}

}  // namespace

// Read-only summary of the history from HEAD; uses no configuration.
Status RunScan(cli::Command& cmd, const std::vector<std::string>& args) {
  const bool verbose = BoolFlag(cmd, "verbose");
  const std::string path = args.empty() ? std::string() : args.front();

  Out(cmd) << "🔍 Scanning repository...\n" << std::flush;

  auto scanner = git::Scanner::NewScanner(path);
  if (!scanner) return Fail("failed to create scanner", scanner.error());
  scanner->SetProgress(TerminalProgress());
  auto stats = scanner->ScanRepository();
  ClearProgress();
  if (!stats) return Fail("failed to scan repository", stats.error());
  auto repo = scanner->GetRepositoryInfo();
  if (!repo) return Fail("failed to get repository info", repo.error());

  std::string out = "\n📊 Repository Summary:\n";
  out += fmt::format("   Name: {}\n", repo->Name);
  if (!repo->URL.empty()) out += fmt::format("   URL: {}\n", redactedUrl(repo->URL));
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

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/client.h"
#include "collect/scanner.h"
#include "collect/sync_plan.h"
#include "commands/configuration.h"
#include "commands/handlers.h"
#include "commands/progress_line.h"
#include "config/config.h"
#include "support/strings.h"
#include "support/uuid.h"

namespace quorvix::commands {

namespace {

void Line(cli::Command& cmd, std::string_view text) { Out(cmd) << text << '\n' << std::flush; }

// What push needs from the working directory: a repository whose HEAD names a
// commit. Returns it opened, or the reason it cannot be tracked.
Result<collect::Scanner> checkRepository(cli::Command& cmd, const collect::CollectSettings& settings) {
  auto scanner = collect::Scanner::NewScanner("", settings);
  if (!scanner && scanner.error().Has(ErrorCode::Unsupported)) {
    // A repository is here, in a format or state this tool does not read: its
    // message names the format.
    Line(cmd, fmt::format("❌ Git repository not readable: {}", EscapeControls(scanner.error().message())));
    Line(cmd, "   Fix: see \"Reading a repository\" in the README for what is read");
    return Fail("repository not readable", scanner.error().code());
  }
  if (!scanner) {
    Line(cmd, fmt::format("❌ No Git repository here: {}", EscapeControls(scanner.error().message())));
    Line(cmd, "   Fix: run 'quorvix init' inside the work tree of the Git repository to track");
    return Fail("not inside a Git repository", scanner.error().code());
  }
  // The first two steps of push's walk: HEAD resolves, and its commit loads.
  std::optional<Error> unreadable;
  bool unborn = false;
  if (auto head = scanner->repo().ResolveHead(); !head) {
    unreadable = Error::Wrap("failed to get HEAD", head.error());
    unborn = head.error().Has(ErrorCode::NotFound);
  } else if (auto commit = scanner->repo().ReadCommit(head->hash); !commit) {
    unreadable = Error::Wrap("failed to get commit log", commit.error());
  }
  if (unreadable) {
    Line(cmd, fmt::format("❌ HEAD names no commit: {}", EscapeControls(unreadable->message())));
    Line(cmd, unborn ? "   Fix: make a first commit ('git commit'), then run 'quorvix init' again"
                     : "   Fix: repair the repository ('git fsck' shows what is wrong)");
    return Fail("the repository has no readable HEAD commit", unreadable->code());
  }
  Line(cmd, fmt::format("📁 Repository: {}", EscapeControls(scanner->Describe().Name)));
  return std::move(*scanner);
}

// Registers the repository as push would, unless the service has it already.
// Returns the reason when it cannot be done.
Status registerRepository(cli::Command& cmd, collect::Scanner& scanner, const api::Client& client, bool registered) {
  if (registered) {
    Line(cmd, "✅ Repository already registered");
    return {};
  }
  // The record push registers: its dates come from the whole history.
  scanner.SetProgress(TerminalProgress());
  auto history = scanner.WalkFromHead("failed to iterate commits");
  ClearProgress();
  scanner.SetProgress(nullptr);
  if (!history) {
    Line(cmd, fmt::format("❌ The history cannot be read: {}", EscapeControls(history.error().message())));
    Line(cmd, "   Fix: repair the repository ('git fsck' shows what is wrong)");
    return Fail("the history cannot be read", history.error().code());
  }
  if (auto whole = collect::RequireWholeHistory(scanner.repo(), *history, nullptr); !whole) {
    Line(cmd, fmt::format("❌ {}", EscapeControls(whole.error().message())));
    return Fail("the history is not whole", whole.error().code());
  }
  Line(cmd, "📝 Registering repository with Quorvix Cloud...");
  if (auto done = client.RegisterRepository(scanner.Describe(*history)); !done) {
    Line(cmd,
         fmt::format("❌ Quorvix Cloud did not register the repository: {}", EscapeControls(done.error().message())));
    return Fail("the registration failed", done.error().code());
  }
  Line(cmd, "✅ Repository registered");
  return {};
}

// Where a token can go, with the smallest configuration file that works.
void printTokenFix(cli::Command& cmd, const std::string& config_flag) {
  const std::string file = config_flag.empty() ? "~/.quorvix/config.yaml" : EscapeControls(config_flag);
  Line(cmd, fmt::format("   Fix: set QUORVIX_AUTH_TOKEN or QUORVIX_TOKEN environment variable, or write {} as:", file));
  Line(cmd, fmt::format("      api_endpoint: {}", config::kDefaultAPIBaseURL));
  Line(cmd, "      auth_token: <your API token>");
}

}  // namespace

// Checks what push will need, says what is missing with its fix, and registers
// the repository with the service. Writes no file: the configuration stays the
// user's to write.
Status RunInit(cli::Command& cmd, const Settings& settings, const InitOptions& options) {
  Print(cmd, "🚀 Initializing Quorvix tracking...\n");
  std::vector<std::string> missing;

  auto scanner = checkRepository(cmd, settings.collect);
  if (!scanner) missing.push_back(scanner.error().message());

  const config::Config& cfg = settings.config;
  const std::string& config_path = options.config_file;
  if (cfg.AuthToken.empty()) {
    Line(cmd, "❌ API token not configured");
    printTokenFix(cmd, config_path);
    missing.push_back("API token not configured");
  } else {
    Line(cmd, "🔑 API token configured");
    Out(cmd) << DescribeConfiguration(cfg, settings.proxy) << std::flush;

    // Any ID will do to try the token: a repository the service does not know
    // (404) proves the token as well as a known one.
    std::string probe_id;
    if (scanner) {
      probe_id = scanner->Describe().ID;
    } else {
      std::error_code ec;
      probe_id = UuidV5Url(std::filesystem::current_path(ec).string());
    }
    api::Client client = settings.service_client(cmd, settings);
    auto answer = client.GetRepository(probe_id);
    if (answer) {
      Line(cmd, "🌐 Quorvix Cloud accepts the API token");
      if (scanner && missing.empty()) {
        if (auto done = registerRepository(cmd, *scanner, client, answer->has_value()); !done) {
          missing.push_back(done.error().message());
        }
      }
    } else if (answer.error().Has(ErrorCode::Http) &&
               (answer.error().http_status() == 401 || answer.error().http_status() == 403)) {
      Line(cmd, fmt::format("❌ Quorvix Cloud rejected the API token (status {})", answer.error().http_status()));
      Line(cmd,
           "   Fix: configure a valid token (QUORVIX_AUTH_TOKEN, QUORVIX_TOKEN or auth_token in the "
           "configuration file) for this endpoint");
      missing.push_back("API token rejected by Quorvix Cloud");
    } else {
      const bool unreachable = !answer.error().Has(ErrorCode::Http);
      Line(cmd, fmt::format("❌ Quorvix Cloud {}: {}", unreachable ? "cannot be reached" : "answered with an error",
                            EscapeControls(answer.error().message())));
      Line(cmd,
           "   Fix: check the endpoint (QUORVIX_API_ENDPOINT or api_endpoint in the configuration file) "
           "and the network");
      missing.push_back(unreachable ? "Quorvix Cloud cannot be reached" : "Quorvix Cloud answered with an error");
    }
  }

  if (!missing.empty()) {
    std::string reasons;
    for (const std::string& m : missing) reasons += (reasons.empty() ? "" : "; ") + m;
    return Fail("repository not ready for Quorvix tracking: " + reasons, ErrorCode::Usage);
  }
  Print(cmd, "✅ Repository initialized for Quorvix tracking\n");
  return {};
}

}  // namespace quorvix::commands

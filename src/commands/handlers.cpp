#include "commands/handlers.h"

#include <cstdlib>

#include "collect/parallel.h"

namespace quorvix::commands {

bool BoolFlag(const cli::Command& cmd, std::string_view name) {
  auto value = cmd.Flags().GetBool(name);
  return value.has_value() && *value;
}

collect::CollectSettings CollectSettingsFromEnvironment() {
  collect::CollectSettings settings;
  const char* threads = std::getenv("QUORVIX_THREADS");
  settings.threads = collect::WorkerThreads(threads != nullptr ? threads : "");
  settings.discovery = RepositoryDiscovery();
  return settings;
}

repo::DiscoveryOptions RepositoryDiscovery() {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
  };
  repo::DiscoveryOptions options;
  options.git_dir = env("GIT_DIR");
  options.work_tree = env("GIT_WORK_TREE");
  options.ceiling_dirs = repo::SplitCeilingDirectories(env("GIT_CEILING_DIRECTORIES"));
  return options;
}

Status RequireWholeHistory(const repo::GitRepository& repo, const collect::History& history,
                           const std::vector<size_t>* positions) {
  if (!repo.IsShallow()) return {};
  std::vector<repo::ObjectId> ids;
  if (positions == nullptr) {
    for (const collect::WalkedCommit& c : history.commits()) ids.push_back(c.id);
  } else {
    for (size_t i : *positions) ids.push_back(history.commits()[i].id);
  }
  return repo.RequireCompleteHistory(ids);
}

std::ostream& Out(const cli::Command& cmd) { return cmd.Out(); }

void Print(const cli::Command& cmd, std::string_view text) { cmd.Out() << text; }

}  // namespace quorvix::commands

#include "commands/handlers.h"

namespace quorvix::commands {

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

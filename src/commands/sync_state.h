#pragma once

// What `push` and `status` both read before they part: the repository, its history
// from HEAD, and the commits a plain push would send, so that `status` reports
// exactly what `push` acts on.

#include <string_view>
#include <vector>

#include "collect/history.h"
#include "collect/scanner.h"
#include "models/records.h"
#include "support/error.h"

namespace quorvix::commands {

struct LocalHistory {
  collect::Scanner scanner;
  collect::History history;
  models::Repository repo;  // described from the history, with its ID set
};

// Opens the repository in the working directory and walks its history from HEAD
// once, with the walk's progress on the terminal. Fails with "failed to create
// scanner: …" or "failed to get repository info: …".
Result<LocalHistory> ReadLocalHistory(const collect::CollectSettings& settings);

// The positions (in walk order) of the commits a push sends when the service's last
// synced commit is `last_synced`: those that are neither it nor one of its
// ancestors, or every commit when it is empty or names no commit. Computes no
// statistics.
std::vector<size_t> PendingPositions(const LocalHistory& local, std::string_view last_synced);

}  // namespace quorvix::commands

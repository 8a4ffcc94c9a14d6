#pragma once

// What `push` and `status` both read before they part (collect::ReadLocalHistory),
// and the lines both print about it, so that `status` reports exactly what `push` acts on.

#include <string>
#include <string_view>
#include <vector>

#include "collect/sync_plan.h"
#include "support/error.h"

namespace quorvix::commands {

// collect::ReadLocalHistory with the walk's progress on the terminal.
Result<collect::LocalHistory> ReadLocalHistory(const collect::CollectSettings& settings);

// The line that says which identity the repository ID comes from.
std::string IdentityLine(const collect::RepositoryIdentity& identity);

// The line that says why a push sends every commit (collect::SyncGap), or empty.
std::string GapLine(const collect::SyncPlan& plan);

}  // namespace quorvix::commands

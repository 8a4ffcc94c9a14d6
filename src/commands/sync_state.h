#pragma once

// What `push` and `status` both read before they part: the repository, its identity
// and its history from HEAD, and the lines both print about them, so that `status`
// reports exactly what `push` acts on.

#include <string>
#include <string_view>
#include <vector>

#include "collect/history.h"
#include "collect/scanner.h"
#include "collect/sync_plan.h"
#include "models/records.h"
#include "support/error.h"

namespace quorvix::commands {

struct LocalHistory {
  collect::Scanner scanner;
  collect::History history;
  collect::RepositoryIdentity identity;  // what the repository's ID is made from
  models::Repository repo;               // ID, name, URL and path; no dates (RegistrationRecord)
};

// Opens the repository in the working directory and walks its history from HEAD
// once (trees and parents only), with the walk's progress on the terminal. Fails
// with "failed to create scanner: …" or "failed to get repository info: …".
Result<LocalHistory> ReadLocalHistory(const collect::CollectSettings& settings);

// The record a registration sends: `local.repo` with the earliest and latest
// author dates of the history, read now. Fails as ReadLocalHistory does.
Result<models::Repository> RegistrationRecord(LocalHistory& local);

// The line that says which identity the repository ID comes from.
std::string IdentityLine(const collect::RepositoryIdentity& identity);

// The line that says why a push sends every commit (collect::SyncGap), or empty.
std::string GapLine(const collect::SyncPlan& plan);

}  // namespace quorvix::commands

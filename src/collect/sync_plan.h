#pragma once

// What a push sends, decided from the service's record and the local history,
// and what `push` and `status` both read before they part: the repository, its
// identity and its history from HEAD. `push` acts on the plan and `status`
// reports it, so the two always agree.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "collect/history.h"
#include "collect/identity.h"
#include "collect/progress.h"
#include "collect/scanner.h"
#include "models/records.h"
#include "repo/repository.h"
#include "support/error.h"

namespace quorvix::collect {

struct LocalHistory {
  Scanner scanner;
  History history;
  RepositoryIdentity identity;  // what the repository's ID is made from
  models::Repository repo;      // ID, name, URL and path; no dates (RegistrationRecord)
};

// Opens the repository in the working directory and walks its history from HEAD
// once (trees and parents only), telling the walk's progress to `progress`. Fails
// with "failed to create scanner: …" or "failed to get repository info: …".
Result<LocalHistory> ReadLocalHistory(const CollectSettings& settings, ProgressFn progress);

// The record a registration sends: `local.repo` with the earliest and latest
// author dates of the history, read now. Fails as ReadLocalHistory does.
Result<models::Repository> RegistrationRecord(LocalHistory& local);

// Fails when a commit to send (the positions of `history`; nullptr: all of it)
// is a shallow clone's boundary, whose record could not be whole.
Status RequireWholeHistory(const repo::GitRepository& repo, const History& history,
                           const std::vector<size_t>* positions);

// The service holds fewer commits than the last synced commit and its ancestors:
// a push that was cut short left commits below the last synced one unsent.
struct SyncGap {
  int64_t held = 0;     // the service's count of commits it holds
  size_t expected = 0;  // the last synced commit and its ancestors, here
};

struct SyncPlan {
  // The commits to send: positions of the history, parents before children, so
  // HEAD last. Whichever commit a service records as its last synced one (the
  // first of a run, the first or last of a batch, the newest by date), the service
  // then holds all of that commit's ancestors at every moment of a run sent in
  // this order, and a plain push after an interruption sends the rest.
  std::vector<size_t> positions;
  // Set when the service's count shows a gap; `positions` is then the whole history.
  std::optional<SyncGap> gap;
};

// The commits a push sends when the service's last synced commit is
// `last_synced` and it holds `held` commits: those that are not the last synced
// commit or its ancestors, or every commit when the service holds fewer than
// that ancestry (left so by a run of an older version, which sent HEAD first),
// since the service skips what it already has. With no last synced commit
// (empty, or naming no commit here) everything is sent and no gap is told.
SyncPlan PlanSync(const repo::GitRepository& repo, const History& history, std::string_view last_synced, int64_t held);

// Whether `recorded`, the service's last synced commit, is HEAD. A run that
// leaves it elsewhere (a service that records the first commit of a run gets the
// oldest commit sent) ends by sending HEAD's record once more, so that the next
// push sends only what is new, whatever the service's way of recording.
bool RecordsHead(const History& history, std::string_view recorded);

}  // namespace quorvix::collect

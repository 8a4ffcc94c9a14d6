#pragma once

// Uploads a run's batches with several requests in flight, reporting them in
// batch order as if they had been sent one after another.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "models/records.h"
#include "support/error.h"

namespace quorvix::api {

using CommitBatch = std::vector<models::Commit>;
// The next batch in order, none after the last; a failed batch is the last one.
using BatchSource = std::function<std::optional<Result<CommitBatch>>()>;

// Told of each batch in order, on the calling thread: `started` when the batch
// is the next to report (its retries and answer follow), `retrying` for each of
// its retries, `accepted` with its answer; an error from `accepted` ends the run.
struct PushEvents {
  std::function<void(size_t batch)> started = {};
  std::function<void(size_t batch, const RetryNotice&)> retrying = {};
  std::function<Status(size_t batch, const PushCommitsResponse&)> accepted = {};
};

struct PushFailure {
  enum class Stage {
    Extract,  // the batch's records could not be built: it was not sent
    Push,     // the service did not accept the batch
    Report,   // `accepted` refused the answer
  };
  Stage stage;
  Error error;
  // Commits of the batches accepted before the failed one. Batches after it
  // may have reached the service, but none of them counts.
  size_t accepted_commits = 0;
};

// Sends every batch of `next` to the service, with up to `max_in_flight`
// requests at once after the first batch is accepted (the first goes alone).
// A batch goes in requests whose bodies take at most `max_request_bytes` (a
// record larger than that alone), one after another, and a request the service
// finds too large (413) in halves; its answer adds theirs up. Returns the
// commits sent, or the first failure in batch order; nothing after a failed
// batch is reported or taken from `next`, and the call returns only once no
// request is left in flight.
std::expected<size_t, PushFailure> PushBatches(const Client& client, std::string_view repository_id,
                                               const BatchSource& next, const PushEvents& events, size_t max_in_flight,
                                               size_t max_request_bytes);

}  // namespace quorvix::api

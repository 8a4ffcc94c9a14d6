#include "api/push_queue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>

namespace quorvix::api {

namespace {

// The body of one push request as the service sees it. Commits are written into it
// whole, so one record larger than this goes alone.
struct RequestSizes {
  size_t limit;
  size_t overhead;  // the body without commits

  // Where the request that starts at `begin` ends: as many commits as fit.
  size_t End(std::string_view repository_id, std::span<const models::Commit> commits, size_t begin) const {
    size_t bytes = overhead;
    size_t end = begin;
    for (; end < commits.size(); ++end) {
      // Measured by writing it, escapes and all; only one record's text at a time.
      const size_t record = MarshalPushCommits(repository_id, commits.subspan(end, 1)).size() - overhead;
      const size_t more = record + (end > begin ? 1 : 0);  // the comma between records
      if (end > begin && bytes + more > limit) break;
      bytes += more;
    }
    return end;
  }
};

// Adds `part`'s counts to `total`, which takes its last commit as well.
void addAnswer(PushCommitsResponse& total, const PushCommitsResponse& part) {
  total.RepositoryID = part.RepositoryID;
  total.CommitsReceived += part.CommitsReceived;
  total.CommitsProcessed += part.CommitsProcessed;
  total.CommitsSkipped += part.CommitsSkipped;
  total.LastCommitHash = part.LastCommitHash;
  total.Message = part.Message;
}

// Sends `commits` in one request; a service that finds it too large (413) gets
// its halves instead, one after the other, so the order of sending holds.
Result<PushCommitsResponse> sendSplitting(const Client& client, std::string_view repository_id,
                                          std::span<const models::Commit> commits,
                                          const std::function<void(const RetryNotice&)>& note) {
  Result<PushCommitsResponse> answer = client.PushCommits(repository_id, commits, note);
  if (answer || answer.error().http_status() != 413 || commits.size() < 2) return answer;
  const size_t half = commits.size() / 2;
  PushCommitsResponse total;
  for (std::span<const models::Commit> part : {commits.first(half), commits.subspan(half)}) {
    auto sent = sendSplitting(client, repository_id, part, note);
    if (!sent) return sent;
    addAnswer(total, *sent);
  }
  return total;
}

// One batch in requests of at most `sizes.limit` bytes each, in order; the answer
// counts them all.
Result<PushCommitsResponse> sendBatch(const Client& client, std::string_view repository_id,
                                      std::span<const models::Commit> commits, const RequestSizes& sizes,
                                      const std::function<void(const RetryNotice&)>& note) {
  PushCommitsResponse total;
  for (size_t begin = 0; begin < commits.size();) {
    const size_t end = sizes.End(repository_id, commits, begin);
    auto sent = sendSplitting(client, repository_id, commits.subspan(begin, end - begin), note);
    if (!sent) return sent;
    if (end - begin == commits.size()) return sent;
    addAnswer(total, *sent);
    begin = end;
  }
  return total;
}

// One batch from the source to its report. `notices`, `answer` and `thrown` are
// written by the batch's thread under the queue's lock; the rest is the caller's.
struct Slot {
  size_t index = 0;
  CommitBatch commits;
  std::optional<Error> extract_error;
  std::vector<RetryNotice> notices;
  size_t notices_told = 0;
  std::optional<Result<PushCommitsResponse>> answer;
  std::exception_ptr thrown;
  bool started = false;
  std::thread thread;

  bool Done() const { return answer.has_value() || thrown != nullptr; }
};

class Queue {
 public:
  Queue(const Client& client, std::string_view repository_id, const BatchSource& next, const PushEvents& events,
        size_t max_in_flight, size_t max_request_bytes)
      : client_(client),
        repository_id_(repository_id),
        next_(next),
        events_(events),
        max_in_flight_(std::max<size_t>(1, max_in_flight)),
        sizes_{max_request_bytes, MarshalPushCommits(repository_id, {}).size()} {}

  // Requests still in flight when the run ends (a failure, an exception) are
  // waited for: they use the client and their slots.
  ~Queue() {
    for (auto& slot : slots_) {
      if (slot->thread.joinable()) slot->thread.join();
    }
  }

  std::expected<size_t, PushFailure> Run() {
    while (true) {
      if (slots_.empty() && !pull()) return accepted_commits_;
      Slot& head = *slots_.front();
      if (!head.started) {
        head.started = true;
        if (events_.started) events_.started(head.index);
      }
      if (head.extract_error) return fail(PushFailure::Stage::Extract, std::move(*head.extract_error));
      // The first batch of a run goes alone; after it, the window fills while
      // the head is with the service.
      const size_t window = accepted_batches_ == 0 ? 1 : max_in_flight_;
      while (!source_done_ && slots_.size() < window) pull();

      Result<PushCommitsResponse> answer = awaitHead(head);
      if (!answer) return fail(PushFailure::Stage::Push, std::move(answer.error()));
      ++accepted_batches_;
      accepted_commits_ += head.commits.size();
      if (events_.accepted) {
        if (auto told = events_.accepted(head.index, *answer); !told) {
          return fail(PushFailure::Stage::Report, std::move(told.error()));
        }
      }
      slots_.pop_front();
    }
  }

 private:
  // Takes the next batch from the source and sends it; false when none is left.
  bool pull() {
    std::optional<Result<CommitBatch>> batch = next_();
    if (!batch) {
      source_done_ = true;
      return false;
    }
    auto slot = std::make_unique<Slot>();
    slot->index = next_index_++;
    if (!*batch) {
      // Nothing after a batch that cannot be built is taken or sent.
      slot->extract_error = std::move(batch->error());
      source_done_ = true;
    } else {
      slot->commits = std::move(**batch);
      launch(*slot);
    }
    slots_.push_back(std::move(slot));
    return true;
  }

  void launch(Slot& slot) {
    slot.thread = std::thread([this, &slot] {
      auto note = [this, &slot](const RetryNotice& notice) {
        {
          std::lock_guard<std::mutex> lock(mu_);
          slot.notices.push_back(notice);
        }
        changed_.notify_all();
      };
      try {
        Result<PushCommitsResponse> answer = sendBatch(client_, repository_id_, slot.commits, sizes_, note);
        std::lock_guard<std::mutex> lock(mu_);
        slot.answer = std::move(answer);
      } catch (...) {
        // std::bad_alloc above all: thrown again on the caller's thread.
        std::lock_guard<std::mutex> lock(mu_);
        slot.thrown = std::current_exception();
      }
      changed_.notify_all();
    });
  }

  // The head's answer, telling its retries as they come.
  Result<PushCommitsResponse> awaitHead(Slot& head) {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      changed_.wait(lock, [&] { return head.Done() || head.notices_told < head.notices.size(); });
      while (head.notices_told < head.notices.size()) {
        RetryNotice notice = head.notices[head.notices_told++];
        lock.unlock();
        if (events_.retrying) events_.retrying(head.index, notice);
        lock.lock();
      }
      if (head.Done()) break;
    }
    lock.unlock();
    head.thread.join();
    if (head.thrown) std::rethrow_exception(head.thrown);
    return std::move(*head.answer);
  }

  std::unexpected<PushFailure> fail(PushFailure::Stage stage, Error error) {
    return std::unexpected(PushFailure{stage, std::move(error), accepted_commits_});
  }

  const Client& client_;
  const std::string repository_id_;
  const BatchSource& next_;
  const PushEvents& events_;
  const size_t max_in_flight_;
  const RequestSizes sizes_;

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Slot>> slots_;  // in batch order, the head first
  size_t next_index_ = 0;
  size_t accepted_batches_ = 0;
  size_t accepted_commits_ = 0;
  bool source_done_ = false;
};

}  // namespace

std::expected<size_t, PushFailure> PushBatches(const Client& client, std::string_view repository_id,
                                               const BatchSource& next, const PushEvents& events, size_t max_in_flight,
                                               size_t max_request_bytes) {
  Queue queue(client, repository_id, next, events, max_in_flight, max_request_bytes);
  return queue.Run();
}

}  // namespace quorvix::api

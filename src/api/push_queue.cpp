#include "api/push_queue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace quorvix::api {

namespace {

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
        size_t max_in_flight)
      : client_(client),
        repository_id_(repository_id),
        next_(next),
        events_(events),
        max_in_flight_(std::max<size_t>(1, max_in_flight)) {}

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
        Result<PushCommitsResponse> answer = client_.PushCommits(repository_id_, slot.commits, note);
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
                                               const BatchSource& next, const PushEvents& events,
                                               size_t max_in_flight) {
  Queue queue(client, repository_id, next, events, max_in_flight);
  return queue.Run();
}

}  // namespace quorvix::api

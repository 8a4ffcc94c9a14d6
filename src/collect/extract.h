#pragma once

// The extraction behind `push`: the records of a chosen part of the history,
// computed batch by batch on the worker pool.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "collect/history.h"
#include "collect/references.h"
#include "models/records.h"
#include "repo/repository.h"
#include "support/error.h"

namespace quorvix::collect {

class Extraction {
 public:
  // The commits at `positions` of `history` (walk order kept). Lists the references
  // at once, so that failing to read them ends the run before any record is built;
  // branch attribution then runs beside whatever comes next. `repo` and `history`
  // must outlive the extraction.
  static Result<Extraction> Plan(const repo::GitRepository& repo, const History& history, std::vector<size_t> positions,
                                 const CollectSettings& settings);

  size_t size() const { return positions_.size(); }

  // The records [begin, end) of the extraction, in walk order, with branch, tags
  // and change statistics. Reports "Extracting commits" progress. Fails with the
  // first commit in walk order that cannot be read or whose statistics cannot be
  // computed (CommitChanges): no record of the range is given then.
  Result<std::vector<models::Commit>> Records(size_t begin, size_t end) const;

 private:
  Extraction(const repo::GitRepository& repo, const History& history, std::vector<size_t> positions,
             CollectSettings settings, std::shared_future<ReferenceMaps> maps)
      : repo_(&repo),
        history_(&history),
        positions_(std::move(positions)),
        settings_(std::move(settings)),
        maps_(std::move(maps)) {}

  const repo::GitRepository* repo_;
  const History* history_;
  std::vector<size_t> positions_;
  CollectSettings settings_;
  std::shared_future<ReferenceMaps> maps_;
};

// Computes an extraction's records in batches on a thread of its own, at most
// `ahead` batches ahead of the one being consumed, so that memory holds a few
// batches whatever the history's length.
class BatchStream {
 public:
  BatchStream(const Extraction& extraction, size_t batch_size, size_t ahead);
  ~BatchStream();
  BatchStream(const BatchStream&) = delete;
  BatchStream& operator=(const BatchStream&) = delete;

  // The next batch in order; none after the last. A failed batch is the last one:
  // nothing after it is computed. An exception thrown while the batches were
  // computed is thrown here, after the batches made before it.
  std::optional<Result<std::vector<models::Commit>>> Next();

 private:
  void produce();

  const Extraction& extraction_;
  const size_t batch_size_;
  const size_t ahead_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Result<std::vector<models::Commit>>> ready_;
  size_t produced_ = 0;  // batches computed so far
  size_t consumed_ = 0;
  bool stop_ = false;
  bool ended_ = false;  // a batch failed: no more come
  std::exception_ptr failure_;
  std::thread worker_;
};

}  // namespace quorvix::collect

#include "collect/extract.h"

#include <algorithm>
#include <optional>

#include "collect/changes.h"
#include "diffstat/change_stats.h"
#include "repo/encoding.h"

namespace quorvix::collect {

namespace {

models::Author ToAuthor(repo::Signature&& sig) {
  models::Author a;
  a.Name = std::move(sig.name);
  a.Email = std::move(sig.email);
  a.Timezone = sig.when.zone_name();
  return a;
}

// The record without its branch and tags, which come from the reference maps.
Result<models::Commit> extractCommitDetails(const repo::GitRepository& repo, const History& history, size_t at) {
  const WalkedCommit walked = history.At(at);
  models::Commit out;
  out.Hash = walked.id.Hex();
  out.ShortHash = out.Hash.substr(0, 7);
  out.ParentHashes.reserve(walked.parents.size());
  for (const repo::ObjectId& p : walked.parents) out.ParentHashes.push_back(p.Hex());
  // The walk kept only ids; the commit is read again here, on the worker pool.
  auto commit = repo::LoadCommit(repo.objects(), walked.id);
  if (!commit)
    return std::unexpected(CommitError(walked.id, diffstat::UnreadableObject(walked.id, commit.error()), &repo));
  // What the walk took from a commit-graph must be what the object says: a graph
  // rewritten to lie would otherwise have its parents and tree sent.
  if (commit->tree != walked.tree || commit->parents != walked.parents) {
    return std::unexpected(CommitError(
        walked.id, Error("its tree or parents in the commit-graph (objects/info/commit-graph) differ from the "
                         "commit itself; remove the commit-graph or set core.commitGraph=false",
                         ErrorCode::Corrupt)));
  }
  repo::ConvertToUtf8(*commit);
  out.Date = commit->author.when;
  out.Author = ToAuthor(std::move(commit->author));
  out.Committer = ToAuthor(std::move(commit->committer));
  auto summary = CommitChanges(repo, history, at);
  if (!summary) return std::unexpected(summary.error());
  out.Files = std::move(summary->Files);
  out.FilesChanged = summary->FilesChanged;
  out.LinesAdded = summary->LinesAdded;
  out.LinesDeleted = summary->LinesDeleted;
  out.Message = std::move(commit->message);
  return out;
}

}  // namespace

Result<Extraction> Extraction::Plan(const repo::GitRepository& repo, const History& history,
                                    std::vector<size_t> positions, const CollectSettings& settings) {
  auto list = ListForAttribution(repo, settings.ci_branch, settings.ci_target_branch);
  if (!list) return std::unexpected(list.error());
  // Branch attribution reads the history once more, on one thread: beside the record
  // work, unless work is to be sequential.
  const auto policy = settings.threads > 1 ? std::launch::async : std::launch::deferred;
  auto extraction = Extraction(repo, history, std::move(positions), settings, {});
  extraction.maps_ =
      std::async(policy, [&repo, &history, wanted = extraction.positions_, l = std::move(*list)]() mutable {
        return ReferenceMaps::Build(repo, std::move(l), history, wanted);
      }).share();
  return extraction;
}

Result<std::vector<models::Commit>> Extraction::Records(size_t begin, size_t end) const {
  end = std::min(end, positions_.size());
  begin = std::min(begin, end);
  std::vector<models::Commit> out(end - begin);
  auto extracted = ForEachCommitUntilFailure(out.size(), "Extracting commits", settings_, [&](size_t k) -> Status {
    auto record = extractCommitDetails(*repo_, *history_, positions_[begin + k]);
    if (!record) return std::unexpected(record.error());
    out[k] = std::move(*record);
    return {};
  });
  if (!extracted) return std::unexpected(extracted.error());
  const ReferenceMaps& maps = maps_.get();
  for (size_t k = 0; k < out.size(); ++k) maps.Attribute(history_->Id(positions_[begin + k]), out[k]);
  return out;
}

BatchStream::BatchStream(const Extraction& extraction, size_t batch_size, size_t ahead)
    : extraction_(extraction), batch_size_(std::max<size_t>(1, batch_size)), ahead_(std::max<size_t>(1, ahead)) {
  worker_ = std::thread([this] { produce(); });
}

BatchStream::~BatchStream() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void BatchStream::produce() {
  const size_t n = extraction_.size();
  try {
    for (size_t begin = 0; begin < n; begin += batch_size_) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        changed_.wait(lock, [&] { return stop_ || ready_.size() < ahead_; });
        if (stop_) return;
      }
      Result<std::vector<models::Commit>> batch = extraction_.Records(begin, begin + batch_size_);
      const bool failed = !batch;
      {
        std::lock_guard<std::mutex> lock(mu_);
        ready_.push_back(std::move(batch));
        ++produced_;
        if (failed) ended_ = true;
      }
      changed_.notify_all();
      if (failed) return;  // nothing after a failed batch is computed or sent
    }
  } catch (...) {
    // An exception (std::bad_alloc above all) would abort the process from this
    // thread: the consumer throws it again after the batches made before it.
    {
      std::lock_guard<std::mutex> lock(mu_);
      failure_ = std::current_exception();
    }
    changed_.notify_all();
  }
}

std::optional<Result<std::vector<models::Commit>>> BatchStream::Next() {
  const size_t total = (extraction_.size() + batch_size_ - 1) / batch_size_;
  std::unique_lock<std::mutex> lock(mu_);
  if (consumed_ == total || (ended_ && ready_.empty())) return std::nullopt;
  changed_.wait(lock, [&] { return !ready_.empty() || failure_; });
  if (ready_.empty()) std::rethrow_exception(failure_);
  Result<std::vector<models::Commit>> batch = std::move(ready_.front());
  ready_.pop_front();
  ++consumed_;
  lock.unlock();
  changed_.notify_all();
  return batch;
}

}  // namespace quorvix::collect

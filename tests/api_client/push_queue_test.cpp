// The upload of a run's batches with requests in flight, over a transport that
// holds and answers each batch as a test says: the order of what is reported,
// the first batch alone, failures with later batches in flight, retries per batch.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/push_queue.h"
#include "api/transport.h"
#include "api/wire.h"

namespace {

using quorvix::Error;
using quorvix::ErrorCode;
using quorvix::api::ClientOptions;
using quorvix::api::CommitBatch;
using quorvix::api::HttpRequest;
using quorvix::api::HttpResponse;
using quorvix::api::HttpResult;
using quorvix::api::PushBatches;
using quorvix::api::PushEvents;
using quorvix::api::PushFailure;

constexpr const char* kId = "0b5e39a8-4b2d-5a39-9d1e-3c1f7c4f2a10";

// Commit hashes name their batch: "batch07" and padding.
int BatchOf(const std::string& body) {
  size_t at = body.find("batch");
  return at == std::string::npos ? -1 : std::stoi(body.substr(at + 5, 2));
}

// Answers each batch from its own script (200 once the script is used up), and
// lets a test hold a batch's send until a condition on what was sent holds.
class BatchTransport : public quorvix::api::HttpTransport {
 public:
  struct Seen {
    std::vector<int> arrivals;    // batch of each send, in arrival order
    std::multiset<int> answered;  // batches whose send has returned
    std::set<int> in_flight;      // batches being sent now
    size_t most_in_flight = 0;
    std::vector<std::set<int>> answered_at_arrival;  // per send
    bool hold_timed_out = false;
  };
  using Hold = std::function<bool(const Seen&)>;  // true: the send may be answered

  std::map<int, std::vector<int>> statuses;  // per batch, the status of each send
  std::map<int, Hold> holds;                 // per batch, for its first send
  // Per batch, for its first send: a short wait for something that must not happen
  // (another batch arriving), which gives a fault the time to show.
  std::map<int, Hold> lingers;

  HttpResult Send(const HttpRequest& request) override {
    const int batch = BatchOf(request.body);
    std::unique_lock<std::mutex> lock(mu_);
    const bool first = std::count(seen_.arrivals.begin(), seen_.arrivals.end(), batch) == 0;
    seen_.arrivals.push_back(batch);
    seen_.answered_at_arrival.push_back({seen_.answered.begin(), seen_.answered.end()});
    seen_.in_flight.insert(batch);
    seen_.most_in_flight = std::max(seen_.most_in_flight, seen_.in_flight.size());
    changed_.notify_all();
    if (first && lingers.count(batch)) {
      changed_.wait_for(lock, std::chrono::milliseconds(300), [&] { return lingers[batch](seen_); });
    }
    // A queue that never lets the condition hold fails the test instead of hanging it.
    if (first && holds.count(batch) &&
        !changed_.wait_for(lock, std::chrono::seconds(20), [&] { return holds[batch](seen_); })) {
      seen_.hold_timed_out = true;
    }
    HttpResponse r;
    r.status = 200;
    std::vector<int>& script = statuses[batch];
    if (!script.empty()) {
      r.status = script.front();
      script.erase(script.begin());
    }
    r.body = r.status == 200 ? R"({"commitsProcessed":)" + std::to_string(batch) + R"(,"commitsSkipped":1})"
                             : R"({"error":"no"})";
    seen_.in_flight.erase(batch);
    seen_.answered.insert(batch);
    changed_.notify_all();
    return r;
  }

  Seen seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  Seen seen_;
};

struct Upload {
  std::shared_ptr<BatchTransport> transport = std::make_shared<BatchTransport>();
  std::vector<size_t> sizes;
  int extract_fails_at = -1;  // this batch's records cannot be built
  size_t taken = 0;           // batches taken from the source
  size_t max_in_flight = 4;
  std::vector<std::string> events;

  std::expected<size_t, PushFailure> Push() {
    auto client = quorvix::api::NewClient("http://127.0.0.1:1", "tok",
                                          ClientOptions{.sleep = [](std::chrono::seconds) {}, .transport = transport});
    quorvix::api::BatchSource next = [this]() -> std::optional<quorvix::Result<CommitBatch>> {
      if (taken == sizes.size()) return std::nullopt;
      const size_t index = taken++;
      if (static_cast<int>(index) == extract_fails_at) {
        return std::unexpected(Error("corrupt object", ErrorCode::Corrupt));
      }
      CommitBatch batch(sizes[index]);
      for (auto& c : batch) c.Hash = "batch" + std::string(index < 10 ? "0" : "") + std::to_string(index) + "x";
      return batch;
    };
    PushEvents ev;
    ev.started = [this](size_t b) { events.push_back("start " + std::to_string(b)); };
    ev.retrying = [this](size_t b, const quorvix::api::RetryNotice& n) {
      events.push_back("retry " + std::to_string(b) + " attempt " + std::to_string(n.next_attempt));
    };
    ev.accepted = [this](size_t b, const quorvix::api::PushCommitsResponse& r) -> quorvix::Status {
      EXPECT_EQ(r.CommitsProcessed, static_cast<int64_t>(b));  // each answer goes with its own batch
      events.push_back("ok " + std::to_string(b));
      return {};
    };
    return PushBatches(client, kId, next, ev, max_in_flight, SIZE_MAX);
  }
};

std::vector<std::string> InOrder(size_t from, size_t to) {
  std::vector<std::string> out;
  for (size_t b = from; b < to; ++b) {
    out.push_back("start " + std::to_string(b));
    out.push_back("ok " + std::to_string(b));
  }
  return out;
}

TEST(PushQueue, FirstBatchAloneThenFourInFlightReportedInOrder) {
  Upload run;
  run.sizes = {3, 3, 3, 3, 3, 3, 3, 3, 2};
  run.transport->lingers[0] = [](const BatchTransport::Seen& s) { return s.arrivals.size() > 1; };
  // Batches 1 to 4 are with the service at once; batch 1 is answered last of them.
  for (int b : {2, 3, 4}) run.transport->holds[b] = [](const BatchTransport::Seen& s) { return s.most_in_flight >= 4; };
  run.transport->holds[1] = [](const BatchTransport::Seen& s) {
    return s.answered.count(2) && s.answered.count(3) && s.answered.count(4);
  };
  auto sent = run.Push();
  ASSERT_TRUE(sent.has_value()) << sent.error().error.message();
  EXPECT_EQ(*sent, 26u);
  EXPECT_EQ(run.events, InOrder(0, 9));

  const BatchTransport::Seen seen = run.transport->seen();
  EXPECT_FALSE(seen.hold_timed_out);
  EXPECT_EQ(seen.most_in_flight, 4u);
  ASSERT_EQ(seen.arrivals.size(), 9u);
  EXPECT_EQ(seen.arrivals[0], 0);
  for (size_t i = 1; i < seen.arrivals.size(); ++i) {
    EXPECT_TRUE(seen.answered_at_arrival[i].count(0)) << "batch " << seen.arrivals[i] << " went beside the first";
  }
  // Batch 5 waits for batch 1's answer: at most 4 are unreported at once.
  for (size_t i = 0; i < seen.arrivals.size(); ++i) {
    if (seen.arrivals[i] == 5) {
      EXPECT_TRUE(seen.answered_at_arrival[i].count(1));
    }
  }
}

TEST(PushQueue, OneInFlightSendsEachBatchAfterTheAnswerToThePrevious) {
  Upload run;
  run.max_in_flight = 1;
  run.sizes = {3, 3, 3, 3, 1};
  auto sent = run.Push();
  ASSERT_TRUE(sent.has_value()) << sent.error().error.message();
  EXPECT_EQ(*sent, 13u);
  EXPECT_EQ(run.events, InOrder(0, 5));
  const BatchTransport::Seen seen = run.transport->seen();
  EXPECT_EQ(seen.most_in_flight, 1u);
  EXPECT_EQ(seen.arrivals, (std::vector<int>{0, 1, 2, 3, 4}));
  for (size_t i = 0; i < seen.arrivals.size(); ++i) EXPECT_EQ(seen.answered_at_arrival[i].size(), i);
}

TEST(PushQueue, AFailedBatchCountsOnlyTheBatchesBeforeIt) {
  struct Case {
    int failing;
    size_t accepted;
  };
  for (const Case c : {Case{0, 0}, Case{1, 3}, Case{3, 9}, Case{8, 24}}) {
    SCOPED_TRACE("failing batch " + std::to_string(c.failing));
    Upload run;
    run.sizes = {3, 3, 3, 3, 3, 3, 3, 3, 2};
    run.transport->statuses[c.failing] = {400};
    // Later batches are answered (accepted by the service) before the failing one.
    run.transport->holds[c.failing] = [&c, total = static_cast<int>(run.sizes.size())](const BatchTransport::Seen& s) {
      for (int later = c.failing + 1; later <= std::min(c.failing + 3, total - 1); ++later) {
        if (c.failing > 0 && !s.answered.count(later)) return false;
      }
      return true;
    };
    auto sent = run.Push();
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().stage, PushFailure::Stage::Push);
    EXPECT_EQ(sent.error().error.http_status(), 400);
    EXPECT_EQ(sent.error().accepted_commits, c.accepted);
    std::vector<std::string> expected = InOrder(0, c.failing);
    expected.push_back("start " + std::to_string(c.failing));
    EXPECT_EQ(run.events, expected);
    const BatchTransport::Seen seen = run.transport->seen();
    EXPECT_FALSE(seen.hold_timed_out);
    // Nothing is left in flight, and nothing is sent once the failure is known.
    EXPECT_TRUE(seen.in_flight.empty());
    const int last_sent = *std::max_element(seen.arrivals.begin(), seen.arrivals.end());
    EXPECT_EQ(last_sent, c.failing == 0 ? 0 : std::min(c.failing + 3, 8));
  }
}

TEST(PushQueue, RetriesBelongToTheirBatch) {
  Upload run;
  run.sizes = {1, 1, 1, 1, 1};
  run.transport->statuses[2] = {503, 503};
  run.transport->statuses[3] = {503};
  run.transport->statuses[4] = {503, 503, 503, 503};
  // Batch 3 is tried again, and answered, before batch 2 is first answered.
  run.transport->holds[2] = [](const BatchTransport::Seen& s) { return s.answered.count(3) == 2; };
  auto sent = run.Push();
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().stage, PushFailure::Stage::Push);
  EXPECT_EQ(sent.error().accepted_commits, 4u);
  const std::vector<std::string> expected = {"start 0",
                                             "ok 0",
                                             "start 1",
                                             "ok 1",
                                             "start 2",
                                             "retry 2 attempt 2",
                                             "retry 2 attempt 3",
                                             "ok 2",
                                             "start 3",
                                             "retry 3 attempt 2",
                                             "ok 3",
                                             "start 4",
                                             "retry 4 attempt 2",
                                             "retry 4 attempt 3",
                                             "retry 4 attempt 4"};
  EXPECT_EQ(run.events, expected);
  const BatchTransport::Seen seen = run.transport->seen();
  EXPECT_FALSE(seen.hold_timed_out);
  EXPECT_EQ(std::count(seen.arrivals.begin(), seen.arrivals.end(), 2), 3);
  EXPECT_EQ(std::count(seen.arrivals.begin(), seen.arrivals.end(), 3), 2);
  EXPECT_EQ(std::count(seen.arrivals.begin(), seen.arrivals.end(), 4), 4);
}

TEST(PushQueue, ABatchThatCannotBeBuiltEndsTheRunAfterTheBatchesBeforeIt) {
  Upload run;
  run.sizes = {3, 3, 3, 3, 3, 3};
  run.extract_fails_at = 2;
  auto sent = run.Push();
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().stage, PushFailure::Stage::Extract);
  EXPECT_TRUE(sent.error().error.Has(ErrorCode::Corrupt));
  EXPECT_EQ(sent.error().accepted_commits, 6u);
  std::vector<std::string> expected = InOrder(0, 2);
  expected.push_back("start 2");
  EXPECT_EQ(run.events, expected);
  EXPECT_EQ(run.taken, 3u);  // nothing taken after the failed batch
  const std::vector<int> arrivals = run.transport->seen().arrivals;
  EXPECT_EQ(std::set<int>(arrivals.begin(), arrivals.end()), (std::set<int>{0, 1}));
}

TEST(PushQueue, AnEmptySourceSendsNothing) {
  Upload run;
  auto sent = run.Push();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(*sent, 0u);
  EXPECT_TRUE(run.events.empty());
  EXPECT_TRUE(run.transport->seen().arrivals.empty());
}

// Records whose messages make each one's place in a body a known size, sent
// through a transport that answers 413 to bodies above `refuse_above` bytes.
struct SizedUpload {
  size_t limit;
  size_t refuse_above = SIZE_MAX;
  std::vector<size_t> message_sizes;     // one batch
  std::vector<std::string> bodies = {};  // every request, in order

  std::expected<size_t, PushFailure> Push() {
    auto transport = std::make_shared<Recorder>(*this);
    auto client = quorvix::api::NewClient("http://127.0.0.1:1", "tok",
                                          ClientOptions{.sleep = [](std::chrono::seconds) {}, .transport = transport});
    bool given = false;
    quorvix::api::BatchSource next = [&]() -> std::optional<quorvix::Result<CommitBatch>> {
      if (given) return std::nullopt;
      given = true;
      CommitBatch batch(message_sizes.size());
      for (size_t i = 0; i < batch.size(); ++i) {
        batch[i].Hash = "c" + std::to_string(i);
        batch[i].Message.assign(message_sizes[i], 'm');
      }
      return batch;
    };
    PushEvents ev;
    ev.accepted = [this](size_t, const quorvix::api::PushCommitsResponse& r) -> quorvix::Status {
      // The batch's answer adds up its requests'.
      EXPECT_EQ(r.CommitsProcessed, static_cast<int64_t>(bodies.size()));
      return {};
    };
    return PushBatches(client, kId, next, ev, 1, limit);
  }

  struct Recorder : quorvix::api::HttpTransport {
    explicit Recorder(SizedUpload& up) : up(up) {}
    HttpResult Send(const HttpRequest& request) override {
      HttpResponse r;
      if (request.body.size() > up.refuse_above) {
        r.status = 413;
        r.body = R"({"error":"too large"})";
        return r;
      }
      up.bodies.push_back(request.body);
      r.status = 200;
      r.body = R"({"commitsProcessed":1,"commitsSkipped":0})";
      return r;
    }
    SizedUpload& up;
  };

  // The commits of each request, by hash.
  std::vector<std::vector<std::string>> Requests() const {
    std::vector<std::vector<std::string>> out;
    for (const std::string& body : bodies) {
      out.emplace_back();
      for (size_t at = body.find("\"hash\":\""); at != std::string::npos; at = body.find("\"hash\":\"", at + 1)) {
        const size_t from = at + 8;
        out.back().push_back(body.substr(from, body.find('"', from) - from));
      }
    }
    return out;
  }
};

// The body of one request of commits c0 and c1, as PushBatches writes it.
size_t TwoRecordBody(size_t message_size) {
  CommitBatch two(2);
  two[0].Hash = "c0";
  two[1].Hash = "c1";
  for (auto& c : two) c.Message.assign(message_size, 'm');
  return quorvix::api::MarshalPushCommits(kId, two).size();
}

TEST(PushQueue, ABatchGoesInRequestsOfAtMostTheLimitInOrder) {
  const size_t two = TwoRecordBody(1000);
  struct Case {
    std::string name;
    size_t limit;
    std::vector<std::vector<std::string>> requests;
  };
  const std::vector<Case> cases = {
      {"two records exactly at the limit", two, {{"c0", "c1"}}},
      {"one byte short of them", two - 1, {{"c0"}, {"c1"}}},
      {"a record larger than the limit goes alone", 10, {{"c0"}, {"c1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SizedUpload up{.limit = c.limit, .message_sizes = {1000, 1000}};
    auto sent = up.Push();
    ASSERT_TRUE(sent.has_value()) << sent.error().error.message();
    EXPECT_EQ(*sent, 2u);
    EXPECT_EQ(up.Requests(), c.requests);
    for (const std::string& body : up.bodies) {
      if (c.limit >= two - 1) {
        EXPECT_LE(body.size(), c.limit);
      }
    }
  }
}

TEST(PushQueue, ARequestTooLargeForTheServiceGoesInHalves) {
  // Five records of about 1000 bytes; the service takes at most two at once.
  SizedUpload up{
      .limit = SIZE_MAX, .refuse_above = TwoRecordBody(1000), .message_sizes = {1000, 1000, 1000, 1000, 1000}};
  auto sent = up.Push();
  ASSERT_TRUE(sent.has_value()) << sent.error().error.message();
  const std::vector<std::vector<std::string>> expected = {{"c0", "c1"}, {"c2"}, {"c3", "c4"}};
  EXPECT_EQ(up.Requests(), expected);

  // One record the service will not take ends the upload with its answer.
  SizedUpload alone{.limit = SIZE_MAX, .refuse_above = 500, .message_sizes = {1000}};
  auto refused = alone.Push();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().error.http_status(), 413);
  EXPECT_TRUE(alone.bodies.empty());
}

}  // namespace

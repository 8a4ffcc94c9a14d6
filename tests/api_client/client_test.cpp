/*
 * Runs the client with its default transport against test services on the loopback interface,
 * checking both what the calls return and what the service recorded of the requests. A typical
 * test sets up a FakeService with its scripted behaviour, makes calls through NewClient on its URL
 * and reads Requests() afterwards, where the order of the calls gives the indexes. Several tests
 * put a prefix such as /case3 or /moved before the usual path, so that one service can answer the
 * same call in different ways. Once turns retries off where a scripted failure would otherwise be
 * repeated.
 */
#include "api/client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/wire.h"
#include "common/service.h"
#include "common/testutil.h"

namespace {

using quorvix::Instant;
using quorvix::api::Client;
using quorvix::api::ClientOptions;
using quorvix::api::NewClient;
using qxtest::FakeService;
using qxtest::FakeServiceOptions;
using qxtest::ServiceRequest;
using namespace std::chrono_literals;

// An unusual text, so that a hit when searching paths, bodies and headers for it can only be the
// token itself.
constexpr const char* kToken = "t0k-secret";
constexpr const char* kRepoId = "0b5e39a8-4b2d-5a39-9d1e-3c1f7c4f2a10";
const std::string kGetPath = std::string("/api/cli/repositories/") + kRepoId;

quorvix::models::Repository SampleRepository() {
  quorvix::models::Repository r;
  r.ID = kRepoId;
  r.Name = "widgets";
  r.URL = "https://example.com/widgets.git";
  r.Path = "/home/dev/widgets";
  // Midnight UTC on 1 January 2024; the value below is midnight UTC on 1 March 2024.
  r.FirstCommit = Instant::FromUnix(1704067200, 0, 3600);
  r.LastCommit = Instant::FromUnix(1709251200, 0, -7200);
  return r;
}

// The hash depends on i alone, so lists of different lengths share their beginning: the first six
// of SampleCommits(8) have the hashes of SampleCommits(6), and a service that holds those skips
// them.
std::vector<quorvix::models::Commit> SampleCommits(int n, size_t message_size = 0) {
  std::vector<quorvix::models::Commit> out;
  for (int i = 0; i < n; ++i) {
    quorvix::models::Commit c;
    // 38 letters a and two that count in base 26: 0 gives aa, 27 gives bb. Hashes are distinct up
    // to 676 commits, while the short hash is the same for all of them.
    c.Hash = std::string(38, 'a') + static_cast<char>('a' + i / 26) + static_cast<char>('a' + i % 26);
    c.ShortHash = c.Hash.substr(0, 7);
    c.Author = {"Alice", "alice@example.com", ""};
    c.Committer = {"Bob", "bob@example.com", ""};
    c.Message = "change <" + std::to_string(i) + "> & more\n" + std::string(message_size, 'm');
    c.Date = Instant::FromUnix(1709251200 + i, 0, 0);
    // The last commit has no parents, as the root of the history.
    if (i + 1 < n) c.ParentHashes = {"p"};
    c.FilesChanged = 1;
    c.LinesAdded = 3;
    c.Files = {{"src/a.cpp", "", "modified", 3, 0, "C++", ""}};
    out.push_back(std::move(c));
  }
  return out;
}

std::set<std::string> HeaderNames(const ServiceRequest& r) {
  // A set drops order and repeats, so comparisons with it test which headers came, not how often.
  std::set<std::string> names;
  for (const auto& [k, v] : r.headers) names.insert(k);
  return names;
}

// One attempt per call: for tests of what a single exchange gives.
ClientOptions Once(ClientOptions o = {}) {
  // Overrides whatever limit came in and leaves the other options as they are.
  o.max_attempts = 1;
  return o;
}

// The environment change is a member, so it is in place before a test's body runs and lasts until
// the fixture is destroyed.
class ClientTest : public ::testing::Test {
 protected:
  // Requests to the loopback services must not go through a proxy of the machine.
  qxtest::ScopedEnv no_proxy_{qxtest::NoProxyEnv()};
};

TEST_F(ClientTest, SendsEachCallExactlyAndDecodesTheAnswers) {
  FakeService svc({.token = kToken, .record = "first"});
  Client client = NewClient(svc.url(), kToken);
  auto repo = SampleRepository();
  // Over 1 MiB, where curl would otherwise ask for 100-continue.
  auto commits = SampleCommits(30, 40 * 1024);

  auto none = client.GetRepository(kRepoId);
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_FALSE(none->has_value());

  auto registered = client.RegisterRepository(repo);
  ASSERT_TRUE(registered.has_value()) << registered.error().message();
  EXPECT_EQ(registered->ID, kRepoId);
  EXPECT_EQ(registered->Name, "widgets");

  auto pushed = client.PushCommits(kRepoId, commits);
  ASSERT_TRUE(pushed.has_value()) << pushed.error().message();
  EXPECT_EQ(pushed->CommitsReceived, 30);
  EXPECT_EQ(pushed->CommitsProcessed, 30);
  EXPECT_EQ(pushed->CommitsSkipped, 0);

  // These five commits were in the first push, so the service skips them all.
  auto again = client.PushCommits(kRepoId, std::span(commits).subspan(25));
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->CommitsProcessed, 0);
  EXPECT_EQ(again->CommitsSkipped, 5);

  auto found = client.GetRepository(kRepoId);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  ASSERT_TRUE(found->has_value());
  // Still the first commit of the first push: both pushes belong to one run, as no lookup came
  // between them.
  EXPECT_EQ((*found)->LastSyncCommit, commits[0].Hash);
  EXPECT_EQ((*found)->TotalCommits, 30);

  auto reqs = svc.Requests();
  ASSERT_EQ(reqs.size(), 5u);
  const std::string host = svc.url().substr(std::string("http://").size());

  // The lookups are the first and the last of the five calls; the three POSTs lie between them.
  for (int i : {0, 4}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reqs[i].method, "GET");
    EXPECT_EQ(reqs[i].path, kGetPath);
    EXPECT_EQ(reqs[i].body, "");
    // Only curl's own defaults besides ours: no body, no Content-Type, no User-Agent.
    EXPECT_EQ(HeaderNames(reqs[i]), (std::set<std::string>{"host", "accept", "accept-encoding", "authorization"}));
    EXPECT_EQ(reqs[i].Header("Host"), host);
    EXPECT_EQ(reqs[i].Header("Authorization"), std::string("Bearer ") + kToken);
  }

  const std::string register_body =
      quorvix::api::MarshalRegisterRepositoryRequest(quorvix::api::ToRegisterRequest(repo));
  const std::string push_body = quorvix::api::MarshalPushCommits(kRepoId, commits);
  // Guards the test's own premise: a smaller body might not make curl ask for 100-continue, and
  // the missing expect header below would prove nothing.
  ASSERT_GT(push_body.size(), 1024u * 1024u);
  struct Expected {
    size_t index;
    std::string path;
    std::string body;
  };
  for (const auto& e :
       {Expected{1, "/api/cli/repositories", register_body}, Expected{2, "/api/cli/commits/push", push_body},
        Expected{3, "/api/cli/commits/push",
                 quorvix::api::MarshalPushCommits(kRepoId, std::span(commits).subspan(25))}}) {
    SCOPED_TRACE(e.index);
    const auto& r = reqs[e.index];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, e.path);
    EXPECT_EQ(r.body, e.body);
    // The exact set leaves out expect, so curl's request for 100-continue must have been
    // suppressed.
    EXPECT_EQ(HeaderNames(r), (std::set<std::string>{"host", "accept", "accept-encoding", "authorization",
                                                     "content-type", "content-length"}));
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(e.body.size()));
    EXPECT_EQ(r.Header("Authorization"), std::string("Bearer ") + kToken);
  }

  // The token travels in the Authorization header only.
  for (const auto& r : reqs) {
    EXPECT_EQ(r.path.find(kToken), std::string::npos);
    EXPECT_EQ(r.body.find(kToken), std::string::npos);
    for (const auto& [k, v] : r.header_list) {
      // header_list keeps names as they were sent, unlike the lower-case names in headers, so the
      // comparison uses the capitalised form.
      if (k != "Authorization") {
        EXPECT_EQ(v.find(kToken), std::string::npos) << k;
      }
    }
  }
}

// The push tests rely on these behaviours of the test service.
TEST_F(ClientTest, ServiceFailsTheChosenPushAndTracksTheNewestCommit) {
  FakeService svc(
      {.token = kToken, .fail_push_at = 2, .fail_status = 503, .fail_body = "try later", .record = "first"});
  // With retries on, the client would send the failed push again by itself, and that third push
  // would succeed and hide the failure.
  Client client = NewClient(svc.url(), kToken, Once());
  auto commits = SampleCommits(6);
  ASSERT_TRUE(client.RegisterRepository(SampleRepository()).has_value());
  auto first = client.PushCommits(kRepoId, std::span(commits).first(3));
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto second = client.PushCommits(kRepoId, std::span(commits).subspan(3));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "API error (status 503): try later");
  EXPECT_EQ(second.error().code(), quorvix::ErrorCode::Http);
  EXPECT_EQ(second.error().http_status(), 503);
  // Starts at index 2, which the first push already delivered: four commits go out, 3 to 5 are new
  // and one is skipped.
  auto third = client.PushCommits(kRepoId, std::span(commits).subspan(2));
  ASSERT_TRUE(third.has_value()) << third.error().message();
  EXPECT_EQ(third->CommitsProcessed, 3);
  EXPECT_EQ(third->CommitsSkipped, 1);

  auto repo = client.GetRepository(kRepoId);
  ASSERT_TRUE(repo.has_value() && repo->has_value());
  EXPECT_EQ((*repo)->LastSyncCommit, commits[0].Hash);  // first commit of the run's first batch
  EXPECT_EQ((*repo)->TotalCommits, 6);
  // A new run (it starts with a GET) moves it to the first commit that run sends.
  auto newer = SampleCommits(8);
  ASSERT_TRUE(client.PushCommits(kRepoId, std::span(newer).subspan(6)).has_value());
  ASSERT_TRUE(client.PushCommits(kRepoId, std::span(newer).first(1)).has_value());
  repo = client.GetRepository(kRepoId);
  ASSERT_TRUE(repo.has_value() && repo->has_value());
  EXPECT_EQ((*repo)->LastSyncCommit, newer[6].Hash);

  // The service compares tokens, so a client with another one gets 401 even for a repository that
  // exists.
  auto wrong = NewClient(svc.url(), "other").GetRepository(kRepoId);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().message().starts_with("Quorvix Cloud rejected the API token (status 401); "))
      << wrong.error().message();
}

TEST_F(ClientTest, NotFoundIsNoneWithoutReadingTheBody) {
  // A 404 whose body never completes: reading it would run into the time-out.
  FakeService svc({.stall = {{"GET", kGetPath, 404, R"({"error":"no such repository"})"}}});
  // Short enough to end the test soon if the client does wait for the body; a result without an
  // error shows that it did not.
  Client client = NewClient(svc.url(), kToken, ClientOptions{.timeout = 5s});
  auto r = client.GetRepository(kRepoId);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_FALSE(r->has_value());
}

TEST_F(ClientTest, StatusHandling) {
  const std::string valid_repo = std::string(R"({"id":")") + kRepoId + R"(","name":"widgets","active":true})";
  // Invalid UTF-8 and surrounding white space, to show that the body reaches the message neither
  // trimmed nor replaced.
  const std::string odd_body = "  line one\n\xff\xfe not json \t\n";
  enum Call { kGet, kRegister, kPush };
  struct Case {
    std::string name;
    Call call;
    int status;
    std::string body;
    std::string want_error;  // exact; empty: success, unless want_prefix is set
    std::string want_prefix = "";
  };
  // Accepted statuses differ by call: registration takes 200 and 201 but not 204, a push takes 200
  // but not 201. An accepted status with an undecodable body is a decoding failure, whose text is
  // matched by prefix since the rest comes from the JSON reader. Both 401 and 403 are worded as a
  // refused token.
  const std::vector<Case> cases = {
      // A refused token is said in the user's words; the service's body follows.
      {"get 401 keeps the body", kGet, 401, R"({"error":"bad token"})",
       "Quorvix Cloud rejected the API token (status 401); configure a valid token (QUORVIX_AUTH_TOKEN, QUORVIX_TOKEN "
       "or auth_token in the configuration file) for this endpoint; the service answered: "
       R"({"error":"bad token"})"},
      {"get 500 body as it came", kGet, 500, odd_body, "API error (status 500): " + odd_body},
      {"get 200 empty body", kGet, 200, "", "", "failed to decode response: "},
      {"register 204", kRegister, 204, "", "API error (status 204): "},
      {"register 200", kRegister, 200, valid_repo, ""},
      {"register 201", kRegister, 201, valid_repo, ""},
      {"register 200 empty body", kRegister, 200, "", "", "failed to decode response: "},
      {"register 200 array body", kRegister, 200, "[]", "", "failed to decode response: "},
      {"register 403", kRegister, 403, "forbidden",
       "Quorvix Cloud rejected the API token (status 403); configure a valid token (QUORVIX_AUTH_TOKEN, QUORVIX_TOKEN "
       "or auth_token in the configuration file) for this endpoint; the service answered: forbidden"},
      {"push 201 is not accepted", kPush, 201, R"({"commitsProcessed":1})",
       R"(API error (status 201): {"commitsProcessed":1})"},
      {"push 200", kPush, 200, R"({"commitsProcessed":1,"commitsSkipped":2})", ""},
      {"push 404", kPush, 404, "gone", "API error (status 404): gone"},
  };
  // One service for all cases: each case answers under its own path prefix.
  FakeServiceOptions options;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    std::string path = c.call == kGet        ? kGetPath
                       : c.call == kRegister ? "/api/cli/repositories"
                                             : "/api/cli/commits/push";
    // The case's index goes into the path, for example /case3/api/cli/repositories, because many
    // cases share method and path. The list has to be complete before the service is started from
    // it.
    options.respond.push_back({c.call == kGet ? "GET" : "POST", "/case" + std::to_string(i) + path, c.status, c.body});
  }
  FakeService svc(options);
  auto commits = SampleCommits(2);
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    Client client = NewClient(svc.url() + "/case" + std::to_string(i), kToken, Once());
    std::optional<quorvix::Error> err;
    if (c.call == kGet) {
      auto r = client.GetRepository(kRepoId);
      if (!r) err = r.error();
    } else if (c.call == kRegister) {
      auto r = client.RegisterRepository(SampleRepository());
      if (!r) {
        err = r.error();
      } else {
        EXPECT_EQ(r->ID, kRepoId);
      }
    } else {
      auto r = client.PushCommits(kRepoId, commits);
      if (!r) {
        err = r.error();
      } else {
        EXPECT_EQ(r->CommitsSkipped, 2);
      }
    }
    // Three outcomes: neither text set means success, an exact text also fixes the code and
    // status, and a prefix stands for a decoding failure.
    if (c.want_error.empty() && c.want_prefix.empty()) {
      EXPECT_FALSE(err.has_value()) << err->message();
    } else if (!c.want_error.empty()) {
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->message(), c.want_error);
      EXPECT_EQ(err->code(), quorvix::ErrorCode::Http);
      EXPECT_EQ(err->http_status(), c.status);
    } else {
      ASSERT_TRUE(err.has_value());
      EXPECT_TRUE(err->message().starts_with(c.want_prefix)) << err->message();
      EXPECT_NE(err->cause(), nullptr);  // the reader's error stays attached
    }
  }
  // One request for each case also shows that the 500 was not repeated.
  EXPECT_EQ(svc.Requests().size(), cases.size());
}

TEST_F(ClientTest, MalformedAnswersFailToDecode) {
  FakeService svc({.malformed = true});
  Client client = NewClient(svc.url(), kToken);
  auto r = client.RegisterRepository(SampleRepository());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("failed to decode response: ")) << r.error().message();
}

TEST_F(ClientTest, CompressedAnswersAreAccepted) {
  FakeService svc({.gzip = true});
  Client client = NewClient(svc.url(), kToken);
  // Registering first gives the lookup below a record to return, whose name then proves that the
  // answer was inflated.
  ASSERT_TRUE(client.RegisterRepository(SampleRepository()).has_value());
  auto r = client.GetRepository(kRepoId);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->Name, "widgets");
  // gzip and nothing else: each decoder is one more way to inflate an answer.
  EXPECT_EQ(svc.Requests().back().Header("Accept-Encoding"), "gzip");
}

TEST_F(ClientTest, TrailingSlashesOfTheBaseUrlAreDroppedAndNothingElseIsNormalised) {
  FakeService svc;
  // By default curl resolves .. in a path, which would turn /v1/../x into /x; the base has to
  // arrive as it was given apart from its trailing slashes.
  for (const std::string& base : {svc.url() + "/", svc.url() + "///", svc.url() + "/v1/../x/"}) {
    // Whether the repository exists does not matter here: a lookup that finds nothing still counts
    // as a success.
    ASSERT_TRUE(NewClient(base, kToken).GetRepository(kRepoId).has_value()) << base;
  }
  EXPECT_EQ(NewClient(svc.url() + "//", kToken).base_url(), svc.url());
  auto reqs = svc.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, kGetPath);
  EXPECT_EQ(reqs[1].path, kGetPath);
  EXPECT_EQ(reqs[2].path, "/v1/../x" + kGetPath);
}

TEST_F(ClientTest, EmptyBaseUrlMeansTheDefault) {
  // The default gets the same trimming of trailing slashes.
  EXPECT_EQ(NewClient("", kToken, {.default_base_url = "https://api.example.com/"}).base_url(),
            "https://api.example.com");
}

TEST_F(ClientTest, TokenThatWouldBreakTheHeaderIsRefused) {
  FakeService svc;
  // CR LF ends a header line, so sent as it is, this token would add a header of its own to the
  // request.
  const std::string token = "abc\r\nX-Injected: 1";
  auto r = NewClient(svc.url(), token).PushCommits(kRepoId, SampleCommits(1));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "failed to send request: the API token contains a control character");
  EXPECT_TRUE(svc.Requests().empty());
}

TEST_F(ClientTest, ConnectionRefusedFailsAtSending) {
  int port;
  {
    // The service is started only to get a free port and is gone at the end of the block, so that
    // nothing listens there when the client connects.
    FakeService gone;
    port = gone.port();
  }
  std::vector<long> waits;
  // Replaces the sleeping, so the 1 + 2 + 4 = 7 seconds of waits are recorded and not spent.
  ClientOptions options{.sleep = [&](std::chrono::seconds d) { waits.push_back(d.count()); }};
  auto r = NewClient("http://127.0.0.1:" + std::to_string(port), kToken, options).GetRepository(kRepoId);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("failed to send request: ")) << r.error().message();
  EXPECT_EQ(r.error().code(), quorvix::ErrorCode::Network);
  EXPECT_EQ(r.error().message().find(kToken), std::string::npos);
  EXPECT_EQ(waits, (std::vector<long>{1, 2, 4}));  // a refused connection is tried again
}

TEST_F(ClientTest, TimeOuts) {
  {
    SCOPED_TRACE("no answer at all");
    FakeService svc({.delay = 60});
    // The limit of 300 ms runs out long before the service answers; Once keeps the test from
    // sitting through it again for each retry.
    auto r = NewClient(svc.url(), kToken, Once({.timeout = 300ms})).GetRepository(kRepoId);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("failed to send request: ")) << r.error().message();
    EXPECT_NE(r.error().message().find("timed out"), std::string::npos) << r.error().message();
  }
  // Once the status has arrived, a body cut short by the time-out is judged by that status.
  FakeService svc({.stall = {{"POST", "/api/cli/repositories", 200, R"({"id":"x")"},
                             {"POST", "/api/cli/commits/push", 503, "partial answ"}}});
  Client client = NewClient(svc.url(), kToken, Once({.timeout = 500ms}));
  auto reg = client.RegisterRepository(SampleRepository());
  ASSERT_FALSE(reg.has_value());
  EXPECT_TRUE(reg.error().message().starts_with("failed to decode response: ")) << reg.error().message();
  auto push = client.PushCommits(kRepoId, SampleCommits(1));
  ASSERT_FALSE(push.has_value());
  EXPECT_EQ(push.error().message(), "API error (status 503): partial answ");
}

TEST_F(ClientTest, HttpsTrustComesFromTheCertificateOptions) {
  FakeService svc({.tls = true, .token = kToken});
  ASSERT_TRUE(svc.url().starts_with("https://"));
  {
    auto r = NewClient(svc.url(), kToken, {.ca_file = svc.cert_file()}).GetRepository(kRepoId);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_FALSE(r->has_value());
  }
  {
    qxtest::TempDir certs;
    std::filesystem::copy_file(svc.cert_file(), certs / "service.pem");
    // OpenSSL looks up certificates in a directory by names made from a hash of their subject;
    // rehash creates those links, and without them the copied file would not be found.
    ASSERT_EQ(qxtest::Run({"openssl", "rehash", certs.path()}).status, 0);
    auto r = NewClient(svc.url(), kToken, {.ca_path = certs.path()}).GetRepository(kRepoId);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
  ASSERT_EQ(svc.Requests().size(), 2u);
  EXPECT_EQ(svc.Requests()[0].Header("Authorization"), std::string("Bearer ") + kToken);

  // Not trusted: the system's store does not hold the certificate. A refused
  // certificate is no transient failure: nothing is tried again.
  for (const std::string& ca_file : {std::string(), std::string("/etc/ssl/certs/ca-certificates.crt")}) {
    // Counts calls to sleep, which the client makes before a retry.
    int waits = 0;
    ClientOptions options{.ca_file = ca_file, .sleep = [&](std::chrono::seconds) { ++waits; }};
    auto r = NewClient(svc.url(), kToken, options).GetRepository(kRepoId);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("failed to send request: ")) << r.error().message();
    EXPECT_NE(r.error().message().find("certificate"), std::string::npos) << r.error().message();
    EXPECT_EQ(waits, 0);
  }
  // The count is unchanged, since a failed handshake ends the connection before a request is sent.
  EXPECT_EQ(svc.Requests().size(), 2u);
}

TEST_F(ClientTest, RedirectsKeepTheTokenOnItsOwnHostOnly) {
  FakeService other;  // checks no token: it records whatever arrives
  // Each redirect gives the method, the path asked for, the status and the target. The /away
  // target is a different service, reached under the host name localhost.
  FakeService svc({.token = kToken,
                   .redirect = {{"GET", "/moved" + kGetPath, 301, kGetPath},
                                {"POST", "/moved/api/cli/repositories", 307, "/api/cli/repositories"},
                                {"GET", "/away" + kGetPath, 302, other.OtherHostUrl() + kGetPath},
                                {"GET", "/loop" + kGetPath, 302, "/loop" + kGetPath}},
                   .seed_repos = {{kRepoId, "abc"}}});
  const std::string bearer = std::string("Bearer ") + kToken;

  Client moved = NewClient(svc.url() + "/moved", kToken);
  auto found = moved.GetRepository(kRepoId);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->LastSyncCommit, "abc");
  auto registered = moved.RegisterRepository(SampleRepository());
  ASSERT_TRUE(registered.has_value()) << registered.error().message();
  auto reqs = svc.Requests();
  // Two calls, each recorded twice: at /moved and again at the target.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[1].path, kGetPath);
  EXPECT_EQ(reqs[1].Header("Authorization"), bearer);
  // 307 repeats the method and the body.
  EXPECT_EQ(reqs[3].method, "POST");
  EXPECT_EQ(reqs[3].path, "/api/cli/repositories");
  EXPECT_EQ(reqs[3].body, reqs[2].body);
  EXPECT_EQ(reqs[3].Header("Authorization"), bearer);

  // Another host never sees the token.
  auto away = NewClient(svc.url() + "/away", kToken).GetRepository(kRepoId);
  ASSERT_TRUE(away.has_value()) << away.error().message();
  // The other service holds no such repository, so arriving there shows as an empty result.
  EXPECT_FALSE(away->has_value());
  auto seen = other.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, kGetPath);
  EXPECT_EQ(seen[0].Header("Host"), "localhost:" + std::to_string(other.port()));
  EXPECT_FALSE(seen[0].HasHeader("Authorization"));
  for (const auto& [k, v] : seen[0].header_list) EXPECT_EQ(v.find(kToken), std::string::npos) << k;

  auto loop = NewClient(svc.url() + "/loop", kToken).GetRepository(kRepoId);
  ASSERT_FALSE(loop.has_value());
  EXPECT_TRUE(loop.error().message().starts_with("failed to send request: ")) << loop.error().message();
  // Five so far: four from /moved and one from /away. A redirect loop is not treated as transient,
  // or the default retries would multiply the eleven.
  EXPECT_EQ(svc.Requests().size(), 5u + 11u);  // the first request and ten redirects
}

}  // namespace

namespace {

TEST_F(ClientTest, AnswersAreReadUpToTheirLimits) {
  constexpr size_t kAnswer = size_t{16} << 20;
  constexpr size_t kError = size_t{1} << 20;
  qxtest::TempDir files;
  const std::string record = std::string(R"({"id":")") + kRepoId + R"("})";
  // Trailing spaces are legal after a JSON value, so the padding brings the file to exactly
  // 16,777,216 bytes and the record still decodes. The next file is one byte longer.
  qxtest::WriteFile(files / "answer-at-limit", record + std::string(kAnswer - record.size(), ' '));
  qxtest::WriteFile(files / "answer-over", record + std::string(kAnswer - record.size() + 1, ' '));
  qxtest::WriteFile(files / "error-at-limit", std::string(kError, 'e'));
  qxtest::WriteFile(files / "error-over", std::string(kError + 1, 'e'));
  // /a to /d probe the limits at the edge and one byte past it. /e and /f send compressed answers,
  // whose inflated size is what counts.
  FakeService svc(
      {.respond_file = {{"GET", "/a" + kGetPath, 200, files / "answer-at-limit"},
                        {"GET", "/b" + kGetPath, 200, files / "answer-over"},
                        {"POST", "/c/api/cli/commits/push", 500, files / "error-at-limit"},
                        {"POST", "/d/api/cli/commits/push", 500, files / "error-over"}},
       .gzip_bomb = {{"GET", "/e" + kGetPath, 200, "1024"}, {"POST", "/f/api/cli/commits/push", 500, "1024"}}});
  auto at_limit = NewClient(svc.url() + "/a", kToken, Once()).GetRepository(kRepoId);
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().message();
  ASSERT_TRUE(at_limit->has_value());
  EXPECT_EQ((*at_limit)->ID, kRepoId);

  const std::string too_big = "failed to decode response: the answer is larger than 16 MiB";
  for (const char* prefix : {"/b", "/e"}) {
    SCOPED_TRACE(prefix);
    auto over = NewClient(svc.url() + std::string(prefix), kToken, Once()).GetRepository(kRepoId);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message(), too_big);
  }
  const std::string shown = "API error (status 500): " + std::string(4096, 'e') + "... [cut: the first 4096 of ";
  struct Case {
    std::string prefix, want;
  };
  // At exactly the limit the total is known and shown; one byte beyond, the message can say only
  // "more than". The 4096 is the length of the excerpt, separate from the reading limit.
  for (const Case& c :
       {Case{"/c", shown + "1048576 bytes shown]"}, Case{"/d", shown + "more than 1048576 bytes shown]"},
        Case{"/f", "API error (status 500): " + std::string(4096, 'x') +
                       "... [cut: the first 4096 of more than 1048576 bytes shown]"}}) {
    SCOPED_TRACE(c.prefix);
    // Once matters here: a 500 is otherwise retried, with real waits.
    auto r = NewClient(svc.url() + c.prefix, kToken, Once()).PushCommits(kRepoId, SampleCommits(1));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST_F(ClientTest, RedirectsFromHttpsStayOnHttpsAndPostsStayWithTheirOrigin) {
  FakeService plain;                 // records whatever reaches it in clear text
  FakeService other({.tls = true});  // another origin over https
  const std::string push = "/api/cli/commits/push";
  FakeService svc({.tls = true,
                   .redirect = {{"*", "/clear" + kGetPath, 307, plain.url() + kGetPath},
                                {"*", "/clear" + push, 307, plain.url() + push},
                                {"*", "/clear302" + push, 302, plain.url() + push},
                                {"*", "/away" + push, 307, other.url() + push},
                                {"*", "/same" + push, 307, push},
                                {"*", "/same" + kGetPath, 301, kGetPath}},
                   .seed_repos = {{kRepoId, ""}}});
  // Trusts the certificate of svc, without which the first request would fail before any redirect.
  const ClientOptions trusted = Once({.ca_file = svc.cert_file()});
  struct Case {
    std::string prefix;
    bool get;
    std::string want;  // exact error; empty: success
  };
  const std::string to_http =
      "failed to send request: refused a redirect from https to http: the request would travel unencrypted";
  // The 302 is included because curl by default follows it with a GET after a POST; it is refused
  // all the same. One prefix can serve both a lookup and a push, since their paths differ.
  const std::vector<Case> cases = {
      {"/clear", true, to_http},
      {"/clear", false, to_http},
      {"/clear302", false, to_http},
      {"/away", false,
       "failed to send request: refused a redirect of a POST request to another origin: its body goes only to the "
       "configured service"},
      {"/same", false, ""},
      {"/same", true, ""},
  };
  // The order of the cases fixes the indexes of the recorded requests checked at the end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix + (c.get ? " GET" : " POST"));
    Client client = NewClient(svc.url() + c.prefix, kToken, trusted);
    std::optional<quorvix::Error> err;
    if (c.get) {
      if (auto r = client.GetRepository(kRepoId); !r) err = r.error();
    } else {
      if (auto r = client.PushCommits(kRepoId, SampleCommits(2)); !r) err = r.error();
    }
    if (c.want.empty()) {
      EXPECT_FALSE(err.has_value()) << err->message();
    } else {
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->message(), c.want);
    }
  }
  // Nothing left the https connection: no clear-text request, nothing to the other origin.
  EXPECT_TRUE(plain.Requests().empty());
  EXPECT_TRUE(other.Requests().empty());
  auto reqs = svc.Requests();
  ASSERT_EQ(reqs.size(), 8u);  // one each refused, two each followed
  // Indexes 0 to 3 are the refused cases; 4 is the push to /same and 5 its repeat at the target,
  // with the body unchanged because 307 keeps it.
  EXPECT_EQ(reqs[5].path, push);
  EXPECT_EQ(reqs[5].body, reqs[4].body);
}

}  // namespace

// Network faults during push: broken connections, a body that stops, huge and
// inflating answers, untrusted or mismatched certificates, redirects, answers of
// the wrong JSON kinds, transient failures that retries outlast, endpoints that
// would send in clear text. Each failure ends with the call's phrase and nothing else.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/client.h"
#include "common/history.h"
#include "hostile/hostile_util.h"
#include "support/uuid.h"

namespace {

using hostile::FirstErrorMessage;
using hostile::Measured;
using hostile::RunBinary;
using qxtest::FakeService;
using qxtest::FakeServiceOptions;
using qxtest::GitRepo;
using qxtest::TempDir;
using namespace std::chrono_literals;

constexpr const char* kToken = "t0k-network";
const std::string kRegisterPath = "/api/cli/repositories";
using qxtest::kPushPath;

// A repository with two commits and the path of its GET request.
struct Fixture {
  TempDir tmp;
  GitRepo repo{tmp / "w"};
  std::string get_path;
  Fixture() {
    repo.Write("a.txt", "a\n");
    repo.Commit("one", "2024-01-01T10:00:00 +0000");
    repo.Write("b.txt", "b\n");
    repo.Commit("two", "2024-01-02T10:00:00 +0000");
    get_path = kRegisterPath + "/" + quorvix::UuidV5Url(qxtest::ShownPath(repo.dir()));
  }
  Measured Push(const std::string& url, qxtest::EnvChanges extra = {}) const {
    qxtest::EnvChanges env = qxtest::ServiceEnv(url, kToken);
    for (auto& [k, v] : extra) env[k] = v;
    return RunBinary({"push"}, repo.dir(), env);
  }
};

void ExpectFinished(const Measured& r) {
  EXPECT_FALSE(r.timed_out) << "hung";
  EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.err;
}

// The failure's message, checked to be all of standard error (written once); the
// token never shows.
std::string FailureMessage(const Measured& r) {
  ExpectFinished(r);
  EXPECT_EQ(r.status, 1) << r.out;
  std::string message = FirstErrorMessage(r.err);
  EXPECT_EQ(r.err, "Error: " + message + "\n") << r.err.substr(0, 2000);
  EXPECT_EQ(r.err.find(kToken), std::string::npos);
  EXPECT_EQ(r.out.find(kToken), std::string::npos);
  return message;
}

TEST(HostileNetwork, ConnectionResetMidAnswer) {
  Fixture f;
  struct Case {
    std::string name;
    qxtest::ServiceRule rule;
    std::string want;  // exact, or a prefix when it ends in ": "
  };
  const std::vector<Case> cases = {
      {"before any answer to the GET",
       {"GET", f.get_path, 0, ""},
       "failed to check repository status: failed to send request: "},
      {"in the GET's accepted body",
       {"GET", f.get_path, 200, R"({"id":"abc","name":"wid)"},
       "failed to check repository status: failed to decode response: "},
      {"in the registration's body",
       {"POST", kRegisterPath, 201, R"({"id":")"},
       "failed to register repository: failed to decode response: "},
      {"in the push's accepted body",
       {"POST", kPushPath, 200, R"({"commitsProcessed":)"},
       "failed to push commits: failed to decode response: "},
      {"in the push's error body: what arrived is the message",
       {"POST", kPushPath, 500, R"({"error":"half)"},
       R"(failed to push commits: API error (status 500): {"error":"half)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc({.reset = {c.rule}});
    std::string message = FailureMessage(f.Push(svc.url()));
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(message.starts_with(c.want) && message.size() > c.want.size()) << message;
    } else {
      EXPECT_EQ(message, c.want);
    }
  }
}

TEST(HostileNetwork, BodyThatStopsArrivingRunsIntoTheTimeOut) {
  Fixture f;
  const std::string id = quorvix::UuidV5Url(qxtest::ShownPath(f.repo.dir()));
  FakeService svc({.stall = {{"GET", f.get_path, 200, R"({"id":")" + id + R"(","lastSyncCommit":"ab)"},
                             {"POST", kPushPath, 502, "upstream went aw"}}});
  auto client =
      quorvix::api::NewClient(svc.url(), kToken, quorvix::api::ClientOptions{.timeout = 700ms, .max_attempts = 1});
  auto got = client.GetRepository(id);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("failed to decode response: ")) << got.error().message();
  EXPECT_NE(got.error().message().find("timed out"), std::string::npos) << got.error().message();
  quorvix::models::Commit commit;
  commit.Hash = std::string(40, 'a');
  auto pushed = client.PushCommits(id, std::span(&commit, 1));
  ASSERT_FALSE(pushed.has_value());
  EXPECT_EQ(pushed.error().message(), "API error (status 502): upstream went aw");
  EXPECT_EQ(got.error().message().find(kToken), std::string::npos);
}

// A huge error body, and answers of 1 MiB that inflate to 1 GiB: the tool
// reads each up to its limit, shows a bounded excerpt, and stays small.
TEST(HostileNetwork, HugeAndInflatingAnswersAreReadInBoundedMemory) {
  Fixture f;
  constexpr size_t kSize = 50u << 20;
  std::string body;
  body.reserve(kSize);
  const std::string piece = "{\"error\":\"overloaded\",\"detail\":\"0123456789abcdefghijklmnopqrstuvwxyz\"}";
  while (body.size() + piece.size() <= kSize) body += piece;
  TempDir files;
  qxtest::WriteFile(files / "body.json", body);
  const std::string cut = "... [cut: the first 4096 of more than 1048576 bytes shown]";
  struct Case {
    std::string name;
    FakeServiceOptions options;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"50 MiB error body",
       {.respond_file = {{"POST", kPushPath, 500, files / "body.json"}}},
       "failed to push commits: API error (status 500): " + body.substr(0, 4096) + cut},
      {"error body inflating to 1 GiB",
       {.gzip_bomb = {{"POST", kPushPath, 500, "1024"}}},
       "failed to push commits: API error (status 500): " + std::string(4096, 'x') + cut},
      {"accepted answer inflating to 1 GiB",
       {.gzip_bomb = {{"GET", f.get_path, 200, "1024"}}},
       "failed to check repository status: failed to decode response: the answer is larger than 16 MiB"},
  };
  // The peak of an ordinary push of the same repository is the base: the
  // sanitizer build alone starts at tens of MiB.
  long base_kb = 0;
  {
    FakeService svc;
    Measured r = f.Push(svc.url());
    ASSERT_EQ(r.status, 0) << r.err;
    base_kb = r.max_rss_kb;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc(c.options);
    Measured r = f.Push(svc.url());
    EXPECT_EQ(FailureMessage(r), c.want);
    // The message shows once, with at most its excerpt of the answer.
    EXPECT_LT(r.err.size(), 16u << 10);
    // Limits of 16 MiB and 1 MiB; unbounded, the bombs would take a GiB and more.
    EXPECT_LT(r.max_rss_kb - base_kb, 64L << 10) << "peak RSS in KiB: " << r.max_rss_kb << " against " << base_kb;
    std::cerr << c.name << ": peak RSS of the push " << r.max_rss_kb / 1024 << " MiB, an ordinary push "
              << base_kb / 1024 << " MiB\n";
  }
}

// Eight commits whose 8 MiB messages are all "<", which JSON writes as six bytes
// each: in one request, 400 MB. Each goes in a request of its own instead, and the
// push's memory follows one such request, not the batch.
TEST(HostileNetwork, HugeRecordsGoInRequestsOfTheirOwn) {
  // The requests are built by the same code on Windows; under wine the test
  // service's reading of 48 MB bodies outlasts the client's time-out.
  if (qxtest::WindowsBuild()) GTEST_SKIP() << "one code path for both builds; too slow under wine";
  TempDir tmp;
  GitRepo repo(tmp / "w");
  const std::string message = tmp / "message.txt";
  qxtest::WriteFile(message, std::string(8u << 20, '<'));
  for (int i = 0; i < 8; ++i) {
    repo.Write("f.txt", std::to_string(i) + "\n");
    repo.Git({"add", "f.txt"});
    repo.Git({"commit", "-q", "--cleanup=verbatim", "-F", message});
  }
  FakeService svc;
  Measured r = RunBinary({"push"}, repo.dir(), qxtest::ServiceEnv(svc.url(), kToken), 600s, 400);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("   Pushed: 8\n"), std::string::npos) << r.out;
  size_t held = 0;
  for (const auto& [id, commits] : svc.Held()) held += commits.size();
  EXPECT_EQ(held, 8u);
  std::cerr << "peak RSS of the push: " << r.max_rss_kb / 1024 << " MiB\n";
}

TEST(HostileNetwork, UntrustedOrMismatchedCertificateSendsNothing) {
  Fixture f;
  FakeService svc({.tls = true});
  TempDir other;
  qxtest::MakeSelfSignedCertificate(other.path());
  struct Case {
    std::string name;
    std::string url;
    qxtest::EnvChanges env;
    std::string detail;  // a word of curl's reason, in lower case
  };
  std::vector<Case> cases = {
      {"another self-signed certificate", svc.url(), {{"SSL_CERT_FILE", other / "cert.pem"}}, "certificate"},
      {"the right certificate under another host name",
       svc.OtherHostUrl(),
       {{"SSL_CERT_FILE", svc.cert_file()}},
       "127.0.0.1"},
  };
  // wine's TLS checks no chain against the system's store, as Windows' own does.
  if (!qxtest::WindowsBuild()) cases.push_back({"the system's trust store", svc.url(), {}, "certificate"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message = FailureMessage(f.Push(c.url, c.env));
    EXPECT_TRUE(message.starts_with("failed to check repository status: failed to send request: ")) << message;
    std::string lower = message;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(lower.find(c.detail), std::string::npos) << message;
  }
  EXPECT_TRUE(svc.Requests().empty());
  // Trusted, the same service answers: the failures above were the certificate's.
  Measured ok = f.Push(svc.url(), {{"SSL_CERT_FILE", svc.cert_file()}});
  EXPECT_EQ(ok.status, 0) << ok.err;
}

TEST(HostileNetwork, RedirectToAnotherHostCarriesNoToken) {
  Fixture f;
  FakeService other;  // accepts anything and records it
  std::vector<qxtest::ServiceRedirect> redirects;
  for (const std::string& path : {f.get_path, kRegisterPath, kPushPath}) {
    redirects.push_back({"*", path, 307, other.OtherHostUrl() + path});
  }
  FakeService svc({.token = kToken, .redirect = redirects});
  Measured r = f.Push(svc.url());
  ExpectFinished(r);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("✅ Successfully pushed to Quorvix Cloud\n"), std::string::npos);

  auto first = svc.Requests();
  ASSERT_EQ(first.size(), 3u);
  for (const auto& q : first) EXPECT_EQ(q.Header("Authorization"), std::string("Bearer ") + kToken);
  auto away = other.Requests();
  ASSERT_EQ(away.size(), 3u);
  for (const auto& q : away) {
    SCOPED_TRACE(q.method + " " + q.path);
    EXPECT_FALSE(q.HasHeader("Authorization"));
    EXPECT_EQ(q.path.find(kToken), std::string::npos);
    EXPECT_EQ(q.body.find(kToken), std::string::npos);
    for (const auto& [k, v] : q.header_list) EXPECT_EQ(v.find(kToken), std::string::npos) << k;
  }
}

TEST(HostileNetwork, RedirectLoopEnds) {
  Fixture f;
  FakeService svc({.redirect = {{"GET", f.get_path, 302, f.get_path}}});
  std::string message = FailureMessage(f.Push(svc.url()));
  EXPECT_TRUE(message.starts_with("failed to check repository status: failed to send request: ")) << message;
  EXPECT_NE(message.find("redirect"), std::string::npos) << message;
  EXPECT_LE(svc.Requests().size(), 20u);
}

TEST(HostileNetwork, AnswersOfTheWrongKind) {
  Fixture f;
  TempDir files;
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  qxtest::WriteFile(files / "deep-date.json", R"({"lastSyncDate":)" + deep + "}");
  qxtest::WriteFile(files / "deep-unknown.json", R"({"unknown":)" + deep + R"(,"lastSyncCommit":"x"})");
  qxtest::WriteFile(files / "deep-top.json", deep);
  struct Case {
    std::string name;
    qxtest::ServiceRule rule;
    bool from_file;
    std::string want;  // exact, or a prefix when it ends in ": "
  };
  const std::string get = "failed to check repository status: failed to decode response: ";
  const std::string reg = "failed to register repository: failed to decode response: ";
  const std::string push = "failed to push commits: failed to decode response: ";
  const std::vector<Case> cases = {
      {"count as text",
       {"POST", kPushPath, 200, R"({"commitsProcessed":"3"})"},
       false,
       push + R"(json: cannot read string into the integer field "commitsProcessed")"},
      {"count with a fraction",
       {"POST", kPushPath, 200, R"({"commitsSkipped":1.5})"},
       false,
       push + R"(json: cannot read number 1.5 into the integer field "commitsSkipped")"},
      {"count too big",
       {"POST", kPushPath, 200, R"({"commitsProcessed":99999999999999999999})"},
       false,
       push + R"(json: number 99999999999999999999 is out of range for the integer field "commitsProcessed")"},
      {"an array for the record",
       {"POST", kPushPath, 200, "[]"},
       false,
       push + "json: cannot read array as a PushCommitsResponse object"},
      {"a string for the record",
       {"POST", kPushPath, 200, R"("ok")"},
       false,
       push + "json: cannot read string as a PushCommitsResponse object"},
      {"an object for the ID",
       {"POST", kRegisterPath, 201, R"({"id":{}})"},
       false,
       reg + R"(json: cannot read object into the text field "id")"},
      {"a number for the last commit",
       {"GET", f.get_path, 200, R"({"lastSyncCommit":5})"},
       false,
       get + R"(json: cannot read number into the text field "lastSyncCommit")"},
      {"text for the flag",
       {"GET", f.get_path, 200, R"({"active":"yes"})"},
       false,
       get + R"(json: cannot read string into the boolean field "active")"},
      {"a date that is no date", {"GET", f.get_path, 200, R"({"lastSyncDate":"yesterday"})"}, false, get},
      {"cut off", {"GET", f.get_path, 200, R"({"id":)"}, false, get},
      {"deeply nested date", {"GET", f.get_path, 200, files / "deep-date.json"}, true, get},
      // Skipped whole, and the rest is read: the run goes on to a push that this
      // service, which never registered the repository, refuses.
      {"deeply nested unknown key",
       {"GET", f.get_path, 200, files / "deep-unknown.json"},
       true,
       R"(failed to push commits: API error (status 404): {"error": "repository not found"})"},
      {"deeply nested record",
       {"GET", f.get_path, 200, files / "deep-top.json"},
       true,
       get + "json: cannot read array as a RepositoryResponse object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServiceOptions o;
    if (c.from_file)
      o.respond_file = {c.rule};
    else
      o.respond = {c.rule};
    FakeService svc(o);
    std::string message = FailureMessage(f.Push(svc.url()));
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(message.starts_with(c.want) && message.size() > c.want.size()) << message;
    } else {
      EXPECT_EQ(message, c.want);
    }
  }
}

// A storm of 503s and a reset connection: the retries outlast them, each
// announced on its own line, and the service ends up with every commit.
TEST(HostileNetwork, TransientFailuresAreOutlastedByRetries) {
  Fixture f;
  FakeService svc({.token = kToken,
                   .fail_body = "busy",
                   .failures = {{.kind = "get", .number = 1, .status = 0, .times = 1},
                                {.kind = "push", .number = 1, .status = 503, .times = 2, .retry_after = "3"}}});
  // One real millisecond per second of delay: the knob's path, without the wait.
  Measured r = f.Push(svc.url(), {{"QUORVIX_RETRY_DELAY_MS", "1"}});
  ExpectFinished(r);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> retries;
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    if (r.out.compare(at, 3, "\u23f3") == 0) retries.push_back(r.out.substr(at, end - at));
  }
  ASSERT_EQ(retries.size(), 3u) << r.out;
  EXPECT_TRUE(retries[0].starts_with("\u23f3 failed to check repository status: failed to send request: "))
      << retries[0];
  EXPECT_TRUE(retries[0].ends_with("; retrying in 1s (attempt 2 of 4)...")) << retries[0];
  EXPECT_EQ(retries[1], "\u23f3 failed to push commits: API error (status 503); retrying in 3s (attempt 2 of 4)...");
  EXPECT_EQ(retries[2], "\u23f3 failed to push commits: API error (status 503); retrying in 3s (attempt 3 of 4)...");
  EXPECT_NE(r.out.find("\u2705 Successfully pushed to Quorvix Cloud\n"), std::string::npos) << r.out;

  auto held =
      quorvix::api::NewClient(svc.url(), kToken).GetRepository(quorvix::UuidV5Url(qxtest::ShownPath(f.repo.dir())));
  ASSERT_TRUE(held.has_value() && held->has_value());
  EXPECT_EQ((*held)->TotalCommits, 2);
  EXPECT_EQ(svc.Requests().size(), 2u + 1u + 3u + 1u);  // GET twice, registration, push thrice, the check
}

// From an https endpoint, no redirect leads the upload into clear text or to
// another origin; an http endpoint is refused unless it is a loopback host.
TEST(HostileNetwork, NothingTravelsInClearText) {
  Fixture f;
  FakeService plain;  // what reaches it went unencrypted
  struct Case {
    std::string name;
    std::vector<qxtest::ServiceRedirect> redirects;
    std::string want;
  };
  const std::string refused =
      "failed to send request: refused a redirect from https to http: the request would travel unencrypted";
  const std::vector<Case> cases = {
      {"registration sent on to http",
       {{"POST", kRegisterPath, 307, plain.url() + kRegisterPath}},
       "failed to register repository: " + refused},
      {"batch sent on to http",
       {{"POST", kPushPath, 308, plain.url() + kPushPath}},
       "failed to push commits: " + refused},
      {"look-up sent on to http",
       {{"GET", f.get_path, 302, plain.url() + f.get_path}},
       "failed to check repository status: " + refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc({.tls = true, .redirect = c.redirects});
    EXPECT_EQ(FailureMessage(f.Push(svc.url(), {{"SSL_CERT_FILE", svc.cert_file()}})), c.want);
  }
  EXPECT_TRUE(plain.Requests().empty());

  // Plain http only to loopback hosts; a trailing slash is dropped.
  EXPECT_EQ(FailureMessage(f.Push("http://quorvix.example/")),
            "failed to check repository status: failed to send request: the endpoint must start with https://: "
            "plain http:// would carry the token in clear text, and is accepted only for localhost, 127.0.0.0/8 "
            "and ::1");
  EXPECT_EQ(FailureMessage(f.Push("api.quorvix.example")),
            "failed to check repository status: failed to send request: the endpoint has no scheme: it must start "
            "with https://");
  Measured ok = f.Push(plain.url() + "/");
  ASSERT_EQ(ok.status, 0) << ok.err;
  auto reqs = plain.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, f.get_path);
  EXPECT_EQ(reqs[2].path, kPushPath);
}

// Counts near the integer limit: the sums are checked, not left to overflow.
TEST(HostileNetwork, CountsThatWouldOverflowTheTotals) {
  TempDir tmp;
  GitRepo repo(tmp / "w");
  qxtest::FastImport history;
  for (int i = 1; i <= 101; ++i) history.Commit({.when = 1700000000 + i * 60});  // two batches
  history.Run(repo);
  FakeService svc({.respond = {{"POST", kPushPath, 200, R"({"commitsProcessed":9223372036854775807})"}}});
  Measured r = RunBinary({"push"}, repo.dir(), qxtest::ServiceEnv(svc.url(), kToken));
  EXPECT_EQ(FailureMessage(r),
            "failed to push commits: the service's counts of processed and skipped commits overflow");
  EXPECT_NE(r.out.find("   \u2713 Processed: 9223372036854775807, Skipped: 0\n"), std::string::npos) << r.out;
}

}  // namespace

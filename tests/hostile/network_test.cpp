// Network faults during push: broken connections, a body that stops, a huge
// error body, untrusted or mismatched certificates, redirects, and answers of
// the wrong JSON kinds. Each ends with the call's phrase and nothing else.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/client.h"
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
const std::string kPushPath = "/api/cli/commits/push";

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
    get_path = kRegisterPath + "/" + quorvix::UuidV5Url(repo.dir());
  }
  Measured Push(const std::string& url, qxtest::EnvChanges extra = {}) const {
    qxtest::EnvChanges env = hostile::PushEnv(url, kToken);
    for (auto& [k, v] : extra) env[k] = v;
    return RunBinary({"push"}, repo.dir(), env);
  }
};

void ExpectFinished(const Measured& r) {
  EXPECT_FALSE(r.timed_out) << "hung";
  EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.err;
}

// The failure's message, checked to stand on the first and the last line; the
// token never shows.
std::string FailureMessage(const Measured& r) {
  ExpectFinished(r);
  EXPECT_EQ(r.status, 1) << r.out;
  std::string message = FirstErrorMessage(r.err);
  EXPECT_TRUE(r.err.ends_with("\nError: " + message + "\n")) << r.err.substr(0, 2000);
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
      {"before any answer to the GET", {"GET", f.get_path, 0, ""},
       "failed to check repository status: failed to send request: "},
      {"in the GET's accepted body", {"GET", f.get_path, 200, R"({"id":"abc","name":"wid)"},
       "failed to check repository status: failed to decode response: "},
      {"in the registration's body", {"POST", kRegisterPath, 201, R"({"id":")"},
       "failed to register repository: failed to decode response: "},
      {"in the push's accepted body", {"POST", kPushPath, 200, R"({"commitsProcessed":)"},
       "failed to push commits: failed to decode response: "},
      {"in the push's error body: what arrived is the message", {"POST", kPushPath, 500, R"({"error":"half)"},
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
  const std::string id = quorvix::UuidV5Url(f.repo.dir());
  FakeService svc({.stall = {{"GET", f.get_path, 200, R"({"id":")" + id + R"(","lastSyncCommit":"ab)"},
                             {"POST", kPushPath, 502, "upstream went aw"}}});
  auto client = quorvix::api::NewClient(svc.url(), kToken, quorvix::api::ClientOptions{.timeout = 700ms});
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

TEST(HostileNetwork, HugeErrorBodyIsReportedWholeInBoundedMemory) {
  Fixture f;
  constexpr size_t kSize = 50u << 20;
  std::string body;
  body.reserve(kSize);
  const std::string piece = "{\"error\":\"overloaded\",\"detail\":\"0123456789abcdefghijklmnopqrstuvwxyz\"}";
  while (body.size() + piece.size() <= kSize) body += piece;
  TempDir files;
  qxtest::WriteFile(files / "body.json", body);
  FakeService svc({.respond_file = {{"POST", kPushPath, 500, files / "body.json"}}});
  Measured r = f.Push(svc.url());
  std::string message = FailureMessage(r);
  EXPECT_EQ(message.size(), std::string("failed to push commits: API error (status 500): ").size() + body.size());
  EXPECT_TRUE(message == "failed to push commits: API error (status 500): " + body);
  EXPECT_LT(r.max_rss_kb, 2L << 20) << "peak RSS in KiB";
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
    std::string detail;  // a word of curl's reason
  };
  const std::vector<Case> cases = {
      {"the system's trust store", svc.url(), {}, "certificate"},
      {"another self-signed certificate", svc.url(), {{"SSL_CERT_FILE", other / "cert.pem"}}, "certificate"},
      {"the right certificate under another host name", svc.LocalhostUrl(), {{"SSL_CERT_FILE", svc.cert_file()}},
       "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message = FailureMessage(f.Push(c.url, c.env));
    EXPECT_TRUE(message.starts_with("failed to check repository status: failed to send request: ")) << message;
    EXPECT_NE(message.find(c.detail), std::string::npos) << message;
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
    redirects.push_back({"*", path, 307, other.LocalhostUrl() + path});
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
      {"count as text", {"POST", kPushPath, 200, R"({"commitsProcessed":"3"})"}, false,
       push + R"(json: cannot read string into the integer field "commitsProcessed")"},
      {"count with a fraction", {"POST", kPushPath, 200, R"({"commitsSkipped":1.5})"}, false,
       push + R"(json: cannot read number 1.5 into the integer field "commitsSkipped")"},
      {"count too big", {"POST", kPushPath, 200, R"({"commitsProcessed":99999999999999999999})"}, false,
       push + R"(json: number 99999999999999999999 is out of range for the integer field "commitsProcessed")"},
      {"an array for the record", {"POST", kPushPath, 200, "[]"}, false,
       push + "json: cannot read array as a PushCommitsResponse object"},
      {"a string for the record", {"POST", kPushPath, 200, R"("ok")"}, false,
       push + "json: cannot read string as a PushCommitsResponse object"},
      {"an object for the ID", {"POST", kRegisterPath, 201, R"({"id":{}})"}, false,
       reg + R"(json: cannot read object into the text field "id")"},
      {"a number for the last commit", {"GET", f.get_path, 200, R"({"lastSyncCommit":5})"}, false,
       get + R"(json: cannot read number into the text field "lastSyncCommit")"},
      {"text for the flag", {"GET", f.get_path, 200, R"({"active":"yes"})"}, false,
       get + R"(json: cannot read string into the boolean field "active")"},
      {"a date that is no date", {"GET", f.get_path, 200, R"({"lastSyncDate":"yesterday"})"}, false, get},
      {"cut off", {"GET", f.get_path, 200, R"({"id":)"}, false, get},
      {"deeply nested date", {"GET", f.get_path, 200, files / "deep-date.json"}, true, get},
      // Skipped whole, and the rest is read: the run goes on to a push that this
      // service, which never registered the repository, refuses.
      {"deeply nested unknown key", {"GET", f.get_path, 200, files / "deep-unknown.json"}, true,
       R"(failed to push commits: API error (status 404): {"error": "repository not found"})"},
      {"deeply nested record", {"GET", f.get_path, 200, files / "deep-top.json"}, true,
       get + "json: cannot read array as a RepositoryResponse object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServiceOptions o;
    if (c.from_file) o.respond_file = {c.rule}; else o.respond = {c.rule};
    FakeService svc(o);
    std::string message = FailureMessage(f.Push(svc.url()));
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(message.starts_with(c.want) && message.size() > c.want.size()) << message;
    } else {
      EXPECT_EQ(message, c.want);
    }
  }
}

}  // namespace

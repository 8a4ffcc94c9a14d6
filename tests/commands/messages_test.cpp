// Messages that name the cause and the fix, through the binary against the local
// test service: a wrong endpoint told apart from an unregistered repository, the
// proxy named, a refused token and a request too large worded for the user, a
// repository of an unreadable format recognised by init, the certificates of
// CURL_CA_BUNDLE trusted, the User-Agent sent, and the analytics link only where
// it leads somewhere.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/push.h"
#include "common/service.h"
#include "common/testutil.h"

namespace {

using qxtest::FakeService;
using qxtest::GitRepo;
using qxtest::RunQuorvix;
using qxtest::RunResult;
using qxtest::TempDir;

class MessagesTest : public ::testing::Test {
 protected:
  MessagesTest() : repo_(tmp_ / "repo") {
    for (int i = 0; i < 3; ++i) {
      repo_.Write("f.txt", std::to_string(i) + "\n");
      repo_.Commit("c" + std::to_string(i), "2024-01-0" + std::to_string(i + 1) + "T10:00:00 +0000");
    }
  }
  TempDir tmp_;
  GitRepo repo_;
};

TEST_F(MessagesTest, AWrongEndpointIsToldApartFromAnUnregisteredRepository) {
  FakeService svc({.web_server = true});
  const qxtest::EnvChanges wrong = {{"QUORVIX_API_ENDPOINT", svc.url() + "/api"}};
  const std::string cause = "API error (status 404): the endpoint " + svc.url() +
                            "/api answered with a web page, not as Quorvix Cloud's API does; check the endpoint "
                            "(QUORVIX_API_ENDPOINT or api_endpoint in the configuration file, without a path such as "
                            "/api: the default is https://api.quorvix.cloud)";
  RunResult init = qxtest::RunAgainst("init", repo_.dir(), svc, {}, wrong);
  EXPECT_EQ(init.status, 1);
  EXPECT_NE(init.out.find("❌ Quorvix Cloud answered with an error: " + cause + "\n"), std::string::npos) << init.out;
  EXPECT_EQ(init.out.find("accepts the API token"), std::string::npos) << init.out;
  RunResult status = qxtest::RunAgainst("status", repo_.dir(), svc, {}, wrong);
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(status.err, "Error: failed to check repository status: " + cause + "\n");
  // The service's own 404 (JSON) still means "not registered".
  RunResult right = qxtest::RunAgainst("status", repo_.dir(), svc);
  EXPECT_EQ(right.status, 0) << right.err;
  EXPECT_NE(right.out.find("Repository not registered"), std::string::npos) << right.out;
  EXPECT_TRUE(svc.Held().empty());
}

TEST_F(MessagesTest, TheProxyIsNamedInConnectionErrorsAndByPushVerbose) {
  FakeService svc;
  // A proxy that refuses connections, for the plain-HTTP local service.
  const qxtest::EnvChanges proxied = {
      {"http_proxy", "http://user:secret@127.0.0.1:1"}, {"no_proxy", "example.com"}, {"NO_PROXY", std::nullopt}};
  RunResult r = qxtest::Push(repo_.dir(), svc, {"-v"}, proxied);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(qxtest::LineAfter(r.out, "   Proxy: "), "http://127.0.0.1:1 (http_proxy)") << r.out;
  EXPECT_EQ(r.out.find("secret"), std::string::npos);
  EXPECT_NE(r.err.find(" (through the proxy http://127.0.0.1:1 (http_proxy))\n"), std::string::npos) << r.err;
  EXPECT_TRUE(svc.Requests().empty());
  // NO_PROXY naming the host: no proxy, and nothing said of one.
  RunResult direct = qxtest::Push(repo_.dir(), svc, {"-v"}, {{"http_proxy", "http://127.0.0.1:1"}});
  EXPECT_EQ(direct.status, 0) << direct.err;
  EXPECT_EQ(direct.out.find("Proxy:"), std::string::npos) << direct.out;
}

TEST_F(MessagesTest, ARefusedTokenDuringPushIsWordedAsInit) {
  FakeService svc({.token = "the-right-token"});
  RunResult r = qxtest::Push(repo_.dir(), svc, {}, {{"QUORVIX_TOKEN", "a-wrong-token"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: failed to check repository status: Quorvix Cloud rejected the API token from QUORVIX_TOKEN "
            "(status 401); configure a valid token (QUORVIX_AUTH_TOKEN, QUORVIX_TOKEN or auth_token in the "
            "configuration file) for this endpoint; the service answered: {\"error\": \"unauthorized\"}\n");
  FakeService forbidding({.respond = {{"POST", qxtest::kPushPath, 403, R"({"error":"forbidden"})"}}});
  RunResult push = qxtest::Push(repo_.dir(), forbidding, {}, {{"QUORVIX_AUTH_TOKEN", "t"}});
  EXPECT_EQ(push.status, 1);
  EXPECT_EQ(push.err,
            "Error: failed to push commits: Quorvix Cloud rejected the API token from QUORVIX_AUTH_TOKEN "
            "(status 403); configure a valid token (QUORVIX_AUTH_TOKEN, QUORVIX_TOKEN or auth_token in the "
            "configuration file) for this endpoint; the service answered: {\"error\":\"forbidden\"}\n");
}

// push sends a refused request again in halves; one record alone that is still
// too large ends the run, said as such.
TEST_F(MessagesTest, ARequestTooLargeSaysSoAndAdvisesNoForcedPush) {
  FakeService svc({.max_body = 200});
  RunResult r = qxtest::Push(repo_.dir(), svc);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("push -f"), std::string::npos) << r.out;
  EXPECT_TRUE(
      r.err.starts_with("Error: failed to push commits: the request was too large for the service (status "
                        "413, "))
      << r.err;
  EXPECT_NE(r.err.find(" bytes); sending it again cannot help: the service's operator can raise its limit on "
                       "request size"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(svc.Held().empty() || svc.Held().begin()->second.empty());
}

TEST_F(MessagesTest, InitRecognisesARepositoryOfAnotherFormat) {
  const std::string dir = tmp_ / "sha256";
  RunResult made = qxtest::Run({"git", "init", "-q", "--object-format=sha256", dir}, "", GitRepo::BaseEnv());
  if (made.status != 0) GTEST_SKIP() << "git cannot make a SHA-256 repository: " << made.err;
  GitRepo repo(dir);
  repo.Write("a.txt", "a\n");
  repo.Commit("one");
  RunResult scan = RunQuorvix({"scan"}, dir);
  RunResult init = RunQuorvix({"init"}, dir);
  EXPECT_EQ(init.status, 1);
  EXPECT_EQ(init.out.find("No Git repository here"), std::string::npos) << init.out;
  if (scan.status == 0) return;  // this version reads the format: nothing to recognise
  // init names the cause scan names.
  const std::string cause = scan.err.substr(scan.err.rfind(": ", scan.err.find("unsupported")) + 2);
  EXPECT_NE(init.out.find("❌ Git repository not readable: "), std::string::npos) << init.out;
  EXPECT_NE(init.out.find(cause.substr(0, cause.size() - 1)), std::string::npos) << init.out << scan.err;
}

TEST_F(MessagesTest, CurlCaBundleIsTrustedAsSslCertFile) {
  FakeService svc({.tls = true});
  RunResult r = qxtest::Push(
      repo_.dir(), svc, {},
      {{"CURL_CA_BUNDLE", svc.cert_file()}, {"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", std::nullopt}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_F(MessagesTest, RequestsCarryTheUserAgentAndTheLinkShowsOnlyWhereItLeads) {
  FakeService svc;
  RunResult r = qxtest::Push(repo_.dir(), svc);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("View analytics"), std::string::npos) << r.out;
  const std::string agent =
      std::string("quorvix/") + QUORVIX_VERSION + (qxtest::WindowsBuild() ? " (windows)" : " (linux)");
  ASSERT_FALSE(svc.Requests().empty());
  for (const auto& request : svc.Requests()) EXPECT_EQ(request.Header("user-agent"), agent) << request.path;
  // A web application the configuration names is shown.
  repo_.Commit("more");
  RunResult named = qxtest::Push(repo_.dir(), svc, {}, {{"QUORVIX_APP_URL", "https://analytics.example/team"}});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(named.out.ends_with("\n🌐 View analytics at: https://analytics.example/team\n")) << named.out;
}

}  // namespace

// The token travels in the Authorization header of requests to the configured
// service and nowhere else: not in any output of any command path, not in a
// request URL or body, not to another host.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostile/hostile_util.h"
#include "support/uuid.h"

namespace {

using hostile::Measured;
using hostile::RunBinary;
using qxtest::FakeService;
using qxtest::FakeServiceOptions;
using qxtest::GitRepo;
using qxtest::TempDir;
using qxtest::WriteFile;

// The sweeps at the end look for this literal as a plain substring, so it has to stay distinctive.
// It holds only letters, digits and hyphens, which need no escaping in a URL, JSON or a quoted
// config value, so a leaked copy would appear in exactly this form.
const std::string kToken = "qx-secret-TOKEN-4242";
// Defined after kToken because constants in one file are initialised in order of definition.
const std::string kBearer = "Bearer " + kToken;

// Runs are collected first and judged last. Each scenario adds its output to runs and its server
// to services, and the loops at the end search all of them for the token. A new scenario has to go
// through the run and service helpers, or those loops will not see it.
TEST(Secrets, TokenOnlyInTheAuthorizationHeader) {
  TempDir tmp;
  GitRepo repo(tmp / "w");
  repo.Write("a.txt", "a\n");
  repo.Commit("one", "2024-01-01T10:00:00 +0000");
  repo.Write("b.txt", "b\n");
  repo.Commit("two", "2024-01-02T10:00:00 +0000");
  // Built from the repository's own directory, so the failure options further down can aim at the
  // exact GET path the tool requests for this repository.
  const std::string get_path = "/api/cli/repositories/" + quorvix::UuidV5Url(qxtest::ShownPath(repo.dir()));
  const std::string& push_path = qxtest::kPushPath;

  // Holding the servers by pointer keeps their addresses fixed while the vector grows, so
  // references such as ok and other_host stay valid. It also keeps every server alive until its
  // recorded requests are read at the end.
  std::vector<std::unique_ptr<FakeService>> services;
  auto service = [&](FakeServiceOptions o = {}) -> FakeService& {
    services.push_back(std::make_unique<FakeService>(std::move(o)));
    return *services.back();
  };

  struct Run {
    std::string what;
    Measured result;
  };
  std::vector<Run> runs;
  // Runs in the repository unless a directory is given. Only exit statuses 0 and 1 pass, so a
  // crash or a hang fails here. These are EXPECT checks, so the remaining scenarios still run, and
  // callers that need one particular status compare the returned value.
  auto run = [&](const std::string& what, const std::vector<std::string>& args, qxtest::EnvChanges env,
                 const std::string& cwd = "") {
    runs.push_back({what, RunBinary(args, cwd.empty() ? repo.dir() : cwd, env)});
    EXPECT_FALSE(runs.back().result.timed_out) << what;
    EXPECT_TRUE(runs.back().result.status == 0 || runs.back().result.status == 1) << what;
    return runs.back().result.status;
  };
  auto push_env = [&](const std::string& url) { return qxtest::ServiceEnv(url, kToken); };

  // Successful paths, with the token from the environment and from config files.
  FakeService& ok = service({.token = kToken});
  // These pushes share one server, and their order matters: the second is meant to find the
  // repository already registered by the first.
  EXPECT_EQ(run("push", {"push"}, push_env(ok.url())), 0);
  EXPECT_EQ(run("push again, registered", {"push", "-v"}, push_env(ok.url())), 0);
  EXPECT_EQ(run("push --force", {"push", "--force"}, push_env(ok.url())), 0);
  {
    TempDir home;
    // The runs in this block set only HOME, so both the endpoint and the token have to come from
    // this file.
    WriteFile(home / ".quorvix/config.yaml", "api_endpoint: " + ok.url() + "\nauth_token: " + kToken + "\n");
    EXPECT_EQ(run("push, token from the home config", {"push"}, {{"HOME", home.path()}}), 0);
    EXPECT_EQ(run("scan with a configured token", {"scan", "-v"}, {{"HOME", home.path()}}), 0);
    EXPECT_EQ(run("scan of a path", {"scan", repo.dir()}, {{"HOME", home.path()}}, tmp.path()), 0);
    // The working directory is the parent of the repository, so push has nothing to work on and
    // must exit with 1. The scan above succeeds from the same place because it is given the path.
    EXPECT_EQ(run("push outside a repository", {"push"}, {{"HOME", home.path()}}, tmp.path()), 1);
  }
  // The ok server expects kToken, so an exit status of 0 shows that the token was really read from
  // the file.
  WriteFile(tmp / "cfg/good.env", "QUORVIX_API_ENDPOINT=" + ok.url() + "\nAUTH_TOKEN=" + kToken + "\n");
  EXPECT_EQ(run("push, token from a NAME=value file", {"push", "--config", tmp / "cfg/good.env"},
                {{"QUORVIX_API_ENDPOINT", ok.url()}}),
            0);
  WriteFile(tmp / "cfg/good.toml", "auth_token = \"" + kToken + "\"\n");
  EXPECT_EQ(
      run("push, token from TOML", {"push", "--config", tmp / "cfg/good.toml"}, {{"QUORVIX_API_ENDPOINT", ok.url()}}),
      0);

  // Every failure of the service and the connection.
  FakeService& other_host = service();
  // The labels are only paired with server options here; the loop below gives each pair a server
  // of its own. The redirects to the other host use 307, which keeps the method and body, so a
  // followed push arrives there as a full POST.
  const std::vector<std::pair<std::string, FakeServiceOptions>> failing = {
      {"reset before the answer", {.reset = {{"GET", get_path, 0, ""}}}},
      {"reset in the push body", {.reset = {{"POST", push_path, 200, R"({"commitsProc)"}}}},
      {"push failing with 500", {.fail_push_at = 1}},
      {"push refused with 401", {.token = "another-token"}},
      {"malformed answers", {.malformed = true}},
      {"wrong JSON kind", {.respond = {{"POST", push_path, 200, R"({"commitsProcessed":"3"})"}}}},
      {"redirect loop", {.redirect = {{"GET", get_path, 302, get_path}}}},
      {"redirect to another host",
       {.token = kToken,
        .redirect = {{"*", get_path, 307, other_host.OtherHostUrl() + get_path},
                     {"*", "/api/cli/repositories", 307, other_host.OtherHostUrl() + "/api/cli/repositories"},
                     {"*", push_path, 307, other_host.OtherHostUrl() + push_path}}}},
      {"untrusted certificate", {.tls = true}},
  };
  // wine's TLS checks no chain against the system's store, as Windows' own does:
  // there, a file of other certificates is what the service's is not among.
  TempDir other_ca;
  qxtest::MakeSelfSignedCertificate(other_ca.path());
  auto tls_env = [&](const std::string& url) {
    qxtest::EnvChanges env = push_env(url);
    if (qxtest::WindowsBuild()) env["SSL_CERT_FILE"] = other_ca / "cert.pem";
    return env;
  };
  for (const auto& [what, options] : failing) {
    FakeService& svc = service(options);
    // The exit status is not pinned to 1 here, since what matters is that nothing printed or sent
    // on these paths leaks the token.
    run(what, {"push"}, options.tls ? tls_env(svc.url()) : push_env(svc.url()));
    // The label is compared as text, so renaming the table entry would silently skip this block.
    if (what == "untrusted certificate") {
      // The handshake has to fail before any HTTP is exchanged, so the server must not have
      // recorded a single request.
      EXPECT_TRUE(svc.Requests().empty());
      run("wrong host name for the certificate", {"push"}, tls_env(svc.OtherHostUrl()));
    }
  }
  {
    // A closed port, and endpoints that cannot be used as they are.
    int port = 0;
    {
      // The server exists only to obtain a port number. It is destroyed at the end of the block,
      // so the connection below should be refused.
      FakeService gone;
      port = gone.port();
    }
    run("connection refused", {"push"}, push_env("http://127.0.0.1:" + std::to_string(port)));
    run("endpoint without a scheme", {"push"}, push_env("127.0.0.1:" + std::to_string(port)));
    run("endpoint with another scheme", {"push"}, push_env("ftp://127.0.0.1:" + std::to_string(port)));
    run("endpoint without a host", {"push"}, push_env("http://"));
    // The environment is spelled out because push_env can only pass the plain token. Sent as it
    // is, the CR LF would end the Authorization line and turn the rest into a header of its own.
    // The value still contains kToken, so an error message quoting it would be caught.
    run("token that would break the header", {"push"},
        {{"QUORVIX_API_ENDPOINT", ok.url()}, {"QUORVIX_TOKEN", kToken + "\r\nX-Injected: 1"}});
  }

  // Texts that do not involve the service, with the token configured.
  const qxtest::EnvChanges env = push_env(ok.url());
  // Help, completion and mistyped arguments are mixed on purpose, as usage and error texts are
  // output paths too.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{},
                                                                                    {"-v"},
                                                                                    {"--help"},
                                                                                    {"push", "--help"},
                                                                                    {"help", "push"},
                                                                                    {"help", "nothing"},
                                                                                    {"--version"},
                                                                                    {"init"},
                                                                                    {"status"},
                                                                                    {"completion", "bash"},
                                                                                    {"completion", "zsh"},
                                                                                    {"completion", "fish"},
                                                                                    {"completion", "powershell"},
                                                                                    {"__complete", "push", ""},
                                                                                    {"__complete", "--config", ""},
                                                                                    {"__completeNoDesc", ""},
                                                                                    {"push", "--bogus"},
                                                                                    {"push", "-x"},
                                                                                    {"scan", "--version"},
                                                                                    {"--config"},
                                                                                    {"pusj"},
                                                                                    {"push", "--force=maybe"}}) {
    // The label is rebuilt from the arguments: {"help", "push"} gives "quorvix help push", and the
    // empty list gives just "quorvix".
    std::string what = "quorvix";
    for (const auto& a : args) what += " " + a;
    run(what, args, env);
  }

  // Broken or unusable configuration files that hold the token: loading fails silently.
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"config.yaml", "auth_token: " + kToken + "\napi_endpoint: [unclosed\n"},
      {"config.yaml", "auth_token: \"" + kToken + "\n"},
      {"config.yaml", kToken + ": {\n"},
      {"config.json", "{\"auth_token\": \"" + kToken + "\", \n"},
      {"config.json", "{\"auth_token\": " + kToken + "}"},
      {"config.toml", "auth_token = " + kToken + "\n"},
      {"config.env", "auth_token " + kToken + "\n\"unterminated=" + kToken + "\n"},
      {"config.ini", "auth_token=" + kToken + "\n"},
      {"config", "auth_token:\n  - " + kToken + "\n  nested: [\n"},
  };
  // Nine contents, each tried in three ways, make 27 runs: found through HOME, named with --config
  // for push, and named with --config for scan. A fresh home per pass means only one of the files
  // is present at a time.
  for (const auto& [name, content] : broken) {
    TempDir home;
    WriteFile(home / (".quorvix/" + name), content);
    run("home " + name + " broken", {"push"}, {{"HOME", home.path()}, {"QUORVIX_API_ENDPOINT", ok.url()}});
    run("--config " + name + " broken", {"push", "--config", home / (".quorvix/" + name)},
        {{"QUORVIX_API_ENDPOINT", ok.url()}});
    run("scan with " + name + " broken", {"scan", "--config", home / (".quorvix/" + name)}, {});
  }

  for (const Run& r : runs) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.result.out.find(kToken), std::string::npos) << r.result.out;
    EXPECT_EQ(r.result.err.find(kToken), std::string::npos) << r.result.err;
  }

  // Counts the headers that carry the token, so that the checks below cannot pass merely because
  // nothing was sent.
  size_t with_token = 0;
  for (const auto& svc : services) {
    for (const auto& q : svc->Requests()) {
      SCOPED_TRACE(q.method + " " + q.path);
      EXPECT_EQ(q.path.find(kToken), std::string::npos);
      EXPECT_EQ(q.body.find(kToken), std::string::npos);
      for (const auto& [name, value] : q.header_list) {
        // Every header is searched, not just Authorization, so a token under any other name fails
        // the comparison below.
        if (value.find(kToken) == std::string::npos) continue;
        EXPECT_EQ(name, "Authorization");
        // A value as the configuration gave it (an unterminated quoted YAML scalar
        // reads with a trailing blank).
        EXPECT_TRUE(value.starts_with(kBearer)) << value;
        ++with_token;
      }
    }
  }
  // Without this lower bound, a tool that never sent the token would pass the whole sweep.
  EXPECT_GT(with_token, 10u);
  // The host that the redirects led to never received the token.
  for (const auto& q : other_host.Requests()) EXPECT_FALSE(q.HasHeader("Authorization"));
  // Proves that the redirects were followed; with no requests recorded, the loop above would check
  // nothing.
  EXPECT_FALSE(other_host.Requests().empty());
}

// libcurl's TLS back end would write the session secrets to the file that
// SSLKEYLOGFILE names; the tool drops the variable, so nothing is written.
TEST(Secrets, NoTlsKeyLog) {
  QX_LINUX_ONLY(
      "Schannel never reads SSLKEYLOGFILE; under wine its GnuTLS reads it from the Unix "
      "environment, out of a Windows program's reach");
  TempDir tmp;
  GitRepo repo(tmp / "w");
  repo.Write("a.txt", "a\n");
  repo.Commit("one", "2024-01-01T10:00:00 +0000");
  FakeService svc({.tls = true, .token = kToken});
  qxtest::EnvChanges env = qxtest::ServiceEnv(svc.url(), kToken);
  // Trusting the server's own certificate lets the handshake succeed, so there are session secrets
  // that could be logged.
  env["SSL_CERT_FILE"] = svc.cert_file();
  env["SSLKEYLOGFILE"] = tmp / "keys.log";
  Measured r = RunBinary({"push"}, repo.dir(), env);
  // An ASSERT, because after a failed push the missing key file would prove nothing.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(tmp / "keys.log"));
}

}  // namespace

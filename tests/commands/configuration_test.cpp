// The configuration as a run sees it, through the binary: the environment
// applies whatever happens to the configuration file, a file that cannot be used
// is named in a warning, a --config file that does not exist is an error, the
// searched files are read in their own format, and the token is trimmed and
// refused, by its source, when it holds a control character.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/service.h"
#include "common/testutil.h"

namespace {

using qxtest::FakeService;
using qxtest::GitRepo;
using qxtest::RunQuorvix;
using qxtest::RunResult;
using qxtest::TempDir;

constexpr const char* kToken = "configuration-test-token-77";

std::string Ignored(const std::string& file, const std::string& reason) {
  return "⚠️  Configuration file '" + file + "' ignored, only the environment and defaults apply: " + reason + "\n";
}

class ConfigurationTest : public ::testing::Test {
 protected:
  ConfigurationTest() : repo_(tmp_ / "repo") {
    repo_.Write("a.txt", "a\n");
    repo_.Commit("one");
  }

  // Every bearer token the service was sent.
  static std::vector<std::string> Bearers(const FakeService& svc) {
    std::vector<std::string> out;
    for (const auto& r : svc.Requests()) out.push_back(r.Header("authorization"));
    return out;
  }

  TempDir tmp_;
  TempDir home_;
  GitRepo repo_;
};

TEST_F(ConfigurationTest, AFileThatCannotBeReadNeverHidesTheEnvironment) {
  struct Case {
    std::string name, content, reason;
  };
  const Case cases[] = {
      {"config.yaml", "auth_token: [unclosed\n",
       "yaml: yaml-cpp: error at line 2, column 1: end of sequence flow not found"},
      // A TOML file under a name YAML would be read as: read as TOML, and broken as TOML.
      {"config.toml", "auth_token = \n", "toml: "},
      {"config.json", "{\"auth_token\": ", "json: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string file = home / (".quorvix/" + c.name);
    qxtest::WriteFile(file, c.content);
    FakeService svc({.token = kToken});
    RunResult r = RunQuorvix({"push"}, repo_.dir(),
                             {{"HOME", home.path()}, {"QUORVIX_TOKEN", kToken}, {"QUORVIX_API_ENDPOINT", svc.url()}});
    EXPECT_EQ(r.status, 0) << r.err;
    // One line, naming the file and why.
    const std::string warning = Ignored(qxtest::ShownPath(file), c.reason);
    EXPECT_TRUE(r.err.starts_with(warning.substr(0, warning.size() - 1))) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.out.find("Successfully pushed"), std::string::npos) << r.out;
  }
  // The same for an explicit file, and for a command that needs no configuration.
  const std::string broken = tmp_ / "broken.yaml";
  qxtest::WriteFile(broken, "auth_token: [unclosed\n");
  const std::string reason = "yaml: yaml-cpp: error at line 2, column 1: end of sequence flow not found";
  RunResult scan = RunQuorvix({"scan", "--config", broken}, repo_.dir());
  EXPECT_EQ(scan.status, 0);
  EXPECT_EQ(scan.err, Ignored(broken, reason));
  const std::string typed = tmp_ / "settings.ini";
  qxtest::WriteFile(typed, "auth_token=x\n");
  RunResult init = RunQuorvix({"init", "--config", typed}, repo_.dir());
  EXPECT_TRUE(init.err.starts_with(Ignored(typed,
                                           "unsupported config type \"ini\" (the formats read are .yaml, "
                                           ".yml, .json, .toml, .env and .dotenv)")))
      << init.err;
}

TEST_F(ConfigurationTest, AMissingConfigFileIsAnErrorNamingIt) {
  const std::string missing = tmp_ / "mistyped.yaml";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"push", "--config", missing}, {"--config", missing, "scan"}, {"--config", missing}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    RunResult r = RunQuorvix(args, repo_.dir(), {{"QUORVIX_TOKEN", kToken}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: configuration file '" + missing + "' does not exist\n");
  }
  // --help and --version load no configuration.
  EXPECT_EQ(RunQuorvix({"--config", missing, "--version"}).status, 0);
  EXPECT_EQ(RunQuorvix({"push", "--config", missing, "--help"}).status, 0);
}

TEST_F(ConfigurationTest, SearchedFilesAreReadInTheirOwnFormat) {
  FakeService svc({.token = kToken});
  const std::vector<std::pair<std::string, std::string>> files = {
      {"config.toml", std::string("auth_token = \"") + kToken + "\"\n[other]\nk = 1\n"},
      {"config.json", std::string("{\"auth_token\": \"") + kToken + "\", \"api_endpoint\": null}"},
      {"config.env", std::string("AUTH_TOKEN=") + kToken + "\n"},
  };
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    TempDir home;
    qxtest::WriteFile(home / (".quorvix/" + name), content);
    RunResult r = RunQuorvix({"push", "-v"}, repo_.dir(), {{"HOME", home.path()}, {"QUORVIX_API_ENDPOINT", svc.url()}});
    EXPECT_EQ(r.status, 0) << r.err;
    // The TOML file's other table is no key of the tool's.
    EXPECT_EQ(r.err, name == "config.toml"
                         ? "⚠️  Configuration file '" + qxtest::ShownPath(home / (".quorvix/" + name)) +
                               "': unknown key 'other' ignored (the keys read are api_endpoint, "
                               "app_url, auth_token and repository_url)\n"
                         : "");
    EXPECT_NE(r.out.find("   Configuration: environment, " + qxtest::ShownPath(home / (".quorvix/" + name)) + "\n"),
              std::string::npos)
        << r.out;
  }
  for (const std::string& bearer : Bearers(svc)) EXPECT_EQ(bearer, std::string("Bearer ") + kToken);
}

// A key the tool does not read is named, with the key meant, before the run
// says what it misses for want of it.
TEST_F(ConfigurationTest, UnknownKeysAreNamedWithTheKeyMeant) {
  const std::string env_file = home_ / ".quorvix/config.env";
  qxtest::WriteFile(env_file, "QUORVIX_TOKEN=abc\n");
  RunResult r = RunQuorvix({"push"}, repo_.dir(), {{"HOME", home_.path()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "⚠️  Configuration file '" + qxtest::ShownPath(env_file) +
                       "': unknown key 'quorvix_token' ignored; did you mean 'auth_token'?\n"
                       "Error: API token not configured. Please set QUORVIX_TOKEN environment variable or run "
                       "'quorvix init'\n");
  const std::string yaml = tmp_ / "c.yaml";
  qxtest::WriteFile(yaml, "token: abc\nendpoint: https://x.example/\n");
  r = RunQuorvix({"status", "--config", yaml}, repo_.dir());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.substr(0, r.err.find("⚠️  API token")),
            "⚠️  Configuration file '" + yaml +
                "': unknown key 'endpoint' ignored; did you mean 'api_endpoint'?\n" + "⚠️  Configuration file '" +
                yaml + "': unknown key 'token' ignored; did you mean 'auth_token'?\n");
}

TEST_F(ConfigurationTest, TheTokenIsTrimmed) {
  FakeService svc({.token = kToken});
  // A YAML block keeps its line feed; a variable read from a file keeps one too.
  qxtest::WriteFile(home_ / ".quorvix/config.yaml", std::string("auth_token: |\n  ") + kToken + "\n");
  RunResult from_file =
      RunQuorvix({"push"}, repo_.dir(), {{"HOME", home_.path()}, {"QUORVIX_API_ENDPOINT", svc.url()}});
  EXPECT_EQ(from_file.status, 0) << from_file.err;
  RunResult from_env =
      RunQuorvix({"push"}, repo_.dir(),
                 {{"QUORVIX_TOKEN", std::string(" ") + kToken + "\r\n"}, {"QUORVIX_API_ENDPOINT", svc.url()}});
  EXPECT_EQ(from_env.status, 0) << from_env.err;
  ASSERT_FALSE(Bearers(svc).empty());
  for (const std::string& bearer : Bearers(svc)) EXPECT_EQ(bearer, std::string("Bearer ") + kToken);
}

TEST_F(ConfigurationTest, ATokenWithAControlCharacterIsRefusedByItsSource) {
  FakeService svc;
  const std::string file = home_ / ".quorvix/config.yaml";
  qxtest::WriteFile(file, "auth_token: \"two\\nlines\"\n");
  struct Case {
    std::string command;
    qxtest::EnvChanges env;
    std::string source;
  };
  const Case cases[] = {
      {"push", {{"QUORVIX_TOKEN", "abc\r\nX-Injected: 1"}}, "QUORVIX_TOKEN"},
      {"push", {{"QUORVIX_AUTH_TOKEN", "tab\tinside"}}, "QUORVIX_AUTH_TOKEN"},
      {"push", {{"HOME", home_.path()}}, "auth_token in '" + qxtest::ShownPath(file) + "'"},
      {"status", {{"QUORVIX_TOKEN", "del\x7f"}}, "QUORVIX_TOKEN"},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.source);
    c.env["QUORVIX_API_ENDPOINT"] = svc.url();
    RunResult r = RunQuorvix({c.command}, repo_.dir(), c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: the API token from " + c.source + " contains a control character\n");
  }
  EXPECT_TRUE(svc.Requests().empty());
}

}  // namespace

/*
 * Checks how a configuration is put together from a file and the environment: which file the
 * search picks, how each format is read, which source wins, and what is reported when a file
 * cannot be used. The fixture gives each test an empty home and a cleared set of variables; a test
 * then writes files, sets variables and reads the result through Read or Load. Many tests run a
 * table of cases inside one fixture, so their loops must undo or overwrite what the case before
 * left behind. The environment and the working directory belong to the whole process, so these
 * tests cannot run side by side in threads.
 */
#include "config/config.h"
#include "config/environment.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "config/values.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/platform.h"

namespace quorvix::config {
namespace {

// HOME, or USERPROFILE on Windows.
const char* const kHome = platform::kHomeVariable;
// The variables that SetUp saves and clears and TearDown restores. A test that sets one not listed
// here would leak it into the tests after it.
const char* const kVars[] = {kHome, "QUORVIX_AUTH_TOKEN", "QUORVIX_TOKEN", "QUORVIX_API_ENDPOINT",
                             "QUORVIX_REPOSITORY_URL"};

// Inside this namespace these two hide the C library's functions of the same names, so the tests
// read alike on Windows, where SetEnv does the platform's work. The third parameter only keeps the
// familiar shape: the value is overwritten whatever it says.
void setenv(const char* name, const char* value, int) { qxtest::SetEnv(name, std::string(value)); }
void unsetenv(const char* name) { qxtest::SetEnv(name, std::nullopt); }

// Gives each test a fresh home directory and no QUORVIX_* variables, and puts
// the environment back afterwards.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVars) {
      // Saved as an optional, so that TearDown can tell a variable that was unset from one that
      // was set to nothing.
      saved_[name] = platform::EnvironmentVariable(name);
      unsetenv(name);
    }
    // After the loop, because the home variable is itself in kVars and would be cleared again.
    setenv(kHome, home_.path().c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  // Not created until WriteConfig is called, so a test that writes no file runs with the directory
  // missing altogether.
  std::string ConfigDir() const { return home_ / ".quorvix"; }
  void WriteConfig(const std::string& name, const std::string& content) const {
    qxtest::MakeDirs(ConfigDir());
    qxtest::WriteFile(ConfigDir() + "/" + name, content);
  }
  // Writes outside the home directory, where the search does not look, so the file counts only
  // when its path is passed to Read. A second call with the same name replaces the content.
  std::string WriteExplicit(const std::string& name, const std::string& content) const {
    std::string path = files_ / name;
    qxtest::WriteFile(path, content);
    return path;
  }

  // An empty path asks for the search in the home directory; any other names the file to read. An
  // error is recorded as a test failure and an empty Config returned, so tests that expect an
  // error call detail::ReadConfig themselves.
  Config Read(const std::string& path = "") {
    auto c = detail::ReadConfig(path);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message());
    return c ? *c : Config{};
  }

  qxtest::TempDir home_;
  qxtest::TempDir files_;
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(ConfigTest, NothingConfiguredGivesTheDefaultEndpointAndNoToken) {
  Config c = Read();
  EXPECT_EQ(c.APIEndpoint, kDefaultAPIBaseURL);
  EXPECT_EQ(c.AuthToken, "");
  EXPECT_EQ(c.Repository.Path, "");
  EXPECT_EQ(c.Repository.LastSyncCommit, "");
  EXPECT_EQ(c.Repository.RemoteID, "");
}

TEST_F(ConfigTest, EnvironmentLookupOrder) {
  WriteConfig("config.yaml", "api_endpoint: https://file.example\nauth_token: file-token\n");
  struct Case {
    std::map<std::string, std::string> env;
    std::string endpoint;
    std::string token;
  };
  // QUORVIX_AUTH_TOKEN goes before QUORVIX_TOKEN, and both before the file. A variable set to
  // nothing is passed over rather than taken as an empty value: in the fourth case the empty
  // QUORVIX_AUTH_TOKEN lets "bound" through, and in the fifth the file's token applies. The
  // endpoint follows the same rule with its single variable.
  const std::vector<Case> cases = {
      {{}, "https://file.example", "file-token"},
      {{{"QUORVIX_TOKEN", "bound"}}, "https://file.example", "bound"},
      {{{"QUORVIX_TOKEN", "bound"}, {"QUORVIX_AUTH_TOKEN", "auto"}}, "https://file.example", "auto"},
      {{{"QUORVIX_TOKEN", "bound"}, {"QUORVIX_AUTH_TOKEN", ""}}, "https://file.example", "bound"},
      {{{"QUORVIX_TOKEN", ""}}, "https://file.example", "file-token"},
      {{{"QUORVIX_API_ENDPOINT", "https://env.example"}}, "https://env.example", "file-token"},
      {{{"QUORVIX_API_ENDPOINT", ""}}, "https://file.example", "file-token"},
  };
  for (const Case& tc : cases) {
    // The file stays the same for the whole table, but the variables of the previous case would
    // otherwise carry over.
    for (const char* name : {"QUORVIX_AUTH_TOKEN", "QUORVIX_TOKEN", "QUORVIX_API_ENDPOINT"}) unsetenv(name);
    std::string label;
    for (const auto& [k, v] : tc.env) {
      setenv(k.c_str(), v.c_str(), 1);
      label += k + "=" + v + " ";
    }
    Config c = Read();
    EXPECT_EQ(c.APIEndpoint, tc.endpoint) << label;
    EXPECT_EQ(c.AuthToken, tc.token) << label;
  }
}

TEST_F(ConfigTest, EnvironmentWorksWithoutAnyFile) {
  // No file is written, so even the .quorvix directory is missing; that must not keep the
  // environment from being read.
  setenv("QUORVIX_TOKEN", "only-env", 1);
  Config c = Read();
  EXPECT_EQ(c.AuthToken, "only-env");
  EXPECT_EQ(c.APIEndpoint, kDefaultAPIBaseURL);
}

// The content of a file of that name holding `token`, in the format the name says.
std::string TokenFileFor(const std::string& name, const std::string& token) {
  if (name.ends_with(".json")) return "{\"auth_token\": \"" + token + "\"}";
  if (name.ends_with(".toml")) return "auth_token = \"" + token + "\"\n";
  // Without the dot, the ending covers both .env and .dotenv. Names that match none of the three
  // tests, such as config.hcl or a bare config, get YAML, which is how the search reads them.
  if (name.ends_with("env")) return "AUTH_TOKEN=" + token + "\n";
  return "auth_token: " + token + "\n";
}

TEST_F(ConfigTest, SearchReadsEachFileInItsOwnFormat) {
  // Contents that only their own format reads, as --config reads them: TOML and
  // NAME=value are no YAML, this JSON's duplicate key is none either.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"config.json", "{\"auth_token\": \"first\", \"auth_token\": \"json\"}"},
      {"config.toml", "auth_token = \"toml\" # comment\n[section]\nk = 1\n"},
      {"config.dotenv", "export AUTH_TOKEN=\"dotenv\"\n"},
      {"config.env", "AUTH_TOKEN=env\n"},
      // Names no format goes with stay YAML.
      {"config.ini", "auth_token: ini\n"},
      {"config", "auth_token: bare\n"},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    // A home of its own for each case: in a shared one, a file from an earlier case could come
    // first in the search order and be read instead.
    qxtest::TempDir home;
    setenv(kHome, home.path().c_str(), 1);
    qxtest::WriteFile(home / (".quorvix/" + name), content);
    Config c = Read();
    EXPECT_EQ(c.IgnoredFile, "") << c.IgnoredReason;
    EXPECT_EQ(c.SourceFile, JoinPath(JoinPath(home.path(), ".quorvix"), name));
    // Apart from the bare name, each file holds its own extension as the token: config.toml has
    // its dot at 6, so the expected text starts at 7 and is "toml". For config.json this also
    // shows that the last of two equal keys wins.
    EXPECT_EQ(c.AuthToken, name == "config" ? "bare" : name.substr(name.find('.') + 1));
  }
}

TEST_F(ConfigTest, SearchOrderOfCandidates) {
  const std::vector<std::string> order = {
      "config.json", "config.toml",   "config.yaml",   "config.yml", "config.properties", "config.props", "config.prop",
      "config.hcl",  "config.tfvars", "config.dotenv", "config.env", "config.ini",        "config"};
  // Create them from last to first: each new one must take over.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    WriteConfig(*it, TokenFileFor(*it, *it));
    // The files made before are still there, so reading the new one proves that it goes before all
    // the names after it in the list. Each file holds its own name as the token, which tells which
    // one was read.
    EXPECT_EQ(Read().AuthToken, *it);
  }
}

TEST_F(ConfigTest, SearchSkipsDirectoriesAndUnknownNames) {
  // config.json is first in the search order, but a directory of that name must not end the search
  // or count as a file that failed.
  qxtest::MakeDirs(ConfigDir() + "/config.json");
  WriteConfig("config.YAML", "auth_token: upper\n");
  WriteConfig("config.txt", "auth_token: txt\n");
  WriteConfig("config", "auth_token: bare\n");
#ifdef _WIN32
  // Windows' file names ignore letter case: config.YAML is config.yaml there.
  EXPECT_EQ(Read().AuthToken, "upper");
#else
  // Names are compared with their letter case, and .txt is not among the extensions, so only the
  // bare config is left.
  EXPECT_EQ(Read().AuthToken, "bare");
#endif
}

TEST_F(ConfigTest, AFileThatCannotBeUsedIsNamedAndTheEnvironmentStillApplies) {
  setenv("QUORVIX_TOKEN", "from-env", 1);
  setenv("QUORVIX_API_ENDPOINT", "https://env.example", 1);
  struct Case {
    std::string name, content, reason;
  };
  // The reason starts with the format that was tried, which shows that the file's name chose the
  // parser: the text in config.toml would be valid YAML and still fails as TOML. The last case
  // parses but is a list, so it is refused for its shape.
  const std::vector<Case> cases = {
      {"config.yaml", "auth_token: [unclosed\napi_endpoint: https://file\n", "yaml: "},
      {"config.toml", "auth_token: yaml-like\n", "toml: "},
      {"config.json", "{\"auth_token\": ", "json: "},
      {"config", "- a list\n", "yaml: the top level is not a mapping"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    qxtest::TempDir home;
    setenv(kHome, home.path().c_str(), 1);
    qxtest::WriteFile(home / (".quorvix/" + tc.name), tc.content);
    Config c = Read();
    // The broken file is named as ignored and SourceFile stays empty, so a caller can tell a file
    // that was skipped from one that was used.
    EXPECT_EQ(c.IgnoredFile, JoinPath(JoinPath(home.path(), ".quorvix"), tc.name));
    EXPECT_TRUE(c.IgnoredReason.starts_with(tc.reason)) << c.IgnoredReason;
    EXPECT_EQ(c.SourceFile, "");
    EXPECT_EQ(c.AuthToken, "from-env");
    EXPECT_EQ(c.TokenSource, "QUORVIX_TOKEN");
    EXPECT_EQ(c.APIEndpoint, "https://env.example");
    EXPECT_TRUE(c.FromEnvironment);
  }
  // Without the environment: the defaults, the file's values never half-used.
  unsetenv("QUORVIX_TOKEN");
  unsetenv("QUORVIX_API_ENDPOINT");
  WriteConfig("config.yaml", "api_endpoint: https://file\nauth_token: [unclosed\n");
  Config c = Read();
  EXPECT_EQ(c.APIEndpoint, kDefaultAPIBaseURL);
  EXPECT_EQ(c.AuthToken, "");
  EXPECT_EQ(c.TokenSource, "");
  EXPECT_FALSE(c.FromEnvironment);
}

TEST_F(ConfigTest, TheTokenIsTrimmedAndItsSourceNamed) {
  // As the search names it: the platform's separator between the directories.
  const std::string file = JoinPath(JoinPath(home_.path(), ".quorvix"), "config.yaml");
  struct Case {
    std::map<std::string, std::string> env;
    std::string yaml;
    std::string token, source;
  };
  // Blanks and line ends are cut from both ends of a token, whichever source it comes from. What
  // is blank after that counts as not given, so the next source is asked: " \t" in QUORVIX_TOKEN
  // gives way to the file. When no source is left, as with the file's two spaces, token and source
  // are both empty.
  const std::vector<Case> cases = {
      {{}, "auth_token: |\n  block\n", "block", "auth_token in '" + file + "'"},
      {{}, "auth_token: \" \\tquoted\\r\\n\"\n", "quoted", "auth_token in '" + file + "'"},
      {{}, "auth_token: \"  \"\n", "", ""},
      {{{"QUORVIX_TOKEN", "env\n"}}, "auth_token: file\n", "env", "QUORVIX_TOKEN"},
      {{{"QUORVIX_TOKEN", " \t"}}, "auth_token: file\n", "file", "auth_token in '" + file + "'"},
      {{{"QUORVIX_AUTH_TOKEN", "\nauto\n"}, {"QUORVIX_TOKEN", "bound"}}, "", "auto", "QUORVIX_AUTH_TOKEN"},
      {{{"QUORVIX_AUTH_TOKEN", "\r\n"}, {"QUORVIX_TOKEN", "bound"}}, "", "bound", "QUORVIX_TOKEN"},
      // Inside, a control character stays: the client refuses it, naming the source.
      {{{"QUORVIX_TOKEN", " a\r\nb "}}, "", "a\r\nb", "QUORVIX_TOKEN"},
  };
  for (const Case& tc : cases) {
    for (const char* name : {"QUORVIX_AUTH_TOKEN", "QUORVIX_TOKEN"}) unsetenv(name);
    for (const auto& [k, v] : tc.env) setenv(k.c_str(), v.c_str(), 1);
    // Written in each round, also when the text is empty, so no token from an earlier case remains
    // in the file.
    WriteConfig("config.yaml", tc.yaml);
    Config c = Read();
    EXPECT_EQ(c.AuthToken, tc.token) << tc.yaml;
    EXPECT_EQ(c.TokenSource, tc.source) << tc.yaml;
  }
}

TEST_F(ConfigTest, YamlValueRules) {
  struct Case {
    std::string yaml;
    std::string endpoint;
    std::string token;
  };
  const std::string def(kDefaultAPIBaseURL);
  // Keys match in any letter case. A null or missing value keeps the default endpoint, while an
  // explicit empty string, a list or a mapping replaces it with an empty one. Plain numbers come
  // back in normal form: 1e3 as 1000, 0x1F as 16 + 15 = 31, 0o17 as 8 + 7 = 15. What does not read
  // as a number stays as written: 0012 for its leading zeros, 0o18 because 8 is no octal digit,
  // 1.5e400 because it is beyond a double. Quotes keep the text, so "1e3" is not changed. Booleans
  // become lower case, but yes is just a word.
  const std::vector<Case> cases = {
      {"API_Endpoint: https://a\nAUTH_TOKEN: t\n", "https://a", "t"},
      {"api_endpoint:\nauth_token: ~\n", def, ""},
      {"api_endpoint: null\n", def, ""},
      {"api_endpoint: \"\"\nauth_token: ''\n", "", ""},
      {"auth_token: 12345\n", def, "12345"},
      {"auth_token: -7\n", def, "-7"},
      {"auth_token: +7\n", def, "7"},
      {"auth_token: 1e3\n", def, "1000"},
      {"auth_token: 12.50\n", def, "12.5"},
      {"auth_token: 1.5e-3\n", def, "0.0015"},
      {"auth_token: 0x1F\n", def, "31"},
      {"auth_token: 18446744073709551615\n", def, "18446744073709551615"},
      {"auth_token: 0012\n", def, "0012"},
      {"auth_token: \"1e3\"\n", def, "1e3"},
      {"auth_token: True\n", def, "true"},
      {"auth_token: FALSE\n", def, "false"},
      {"auth_token: yes\n", def, "yes"},
      {"auth_token: [a, b]\napi_endpoint: {x: 1}\n", "", ""},
      {"auth_token: abc # comment\n", def, "abc"},
      {"", def, ""},
      {"# only a comment\n", def, ""},
      {"---\n", def, ""},
      // The scalar checks at their edges.
      {"auth_token: 1.\n", def, "1"},
      {"auth_token: .5\n", def, "0.5"},
      {"auth_token: -.5E+1\n", def, "-5"},
      {"auth_token: 1e\n", def, "1e"},
      {"auth_token: .\n", def, "."},
      {"auth_token: +\n", def, "+"},
      {"auth_token: 1e5e3\n", def, "1e5e3"},
      {"auth_token: -0\n", def, "0"},
      {"auth_token: +00\n", def, "+00"},
      {"auth_token: 0o17\n", def, "15"},
      {"auth_token: 0o18\n", def, "0o18"},
      {"auth_token: 0x\n", def, "0x"},
      {"auth_token: 0xG\n", def, "0xG"},
      {"auth_token: 18446744073709551616\n", def, "18446744073709551616"},
      {"auth_token: -9223372036854775808\n", def, "-9223372036854775808"},
      {"auth_token: 1.5e400\n", def, "1.5e400"},
      // Tens of thousands of digits: read without recursion, kept as written
      // since no double holds it.
      {"auth_token: " + std::string(50000, '7') + "\n", def, std::string(50000, '7')},
      {"auth_token: 0." + std::string(50000, '0') + "1e\n", def, "0." + std::string(50000, '0') + "1e"},
  };
  for (const Case& tc : cases) {
    WriteConfig("config.yaml", tc.yaml);
    Config c = Read();
    // The two longest cases hold tens of thousands of digits; the cut keeps a failure message
    // readable.
    EXPECT_EQ(c.APIEndpoint, tc.endpoint) << tc.yaml.substr(0, 80);
    EXPECT_EQ(c.AuthToken, tc.token) << tc.yaml.substr(0, 80);
  }
}

TEST_F(ConfigTest, YamlTopLevelMustBeAMapping) {
  // A sequence, a plain string and a number each parse as YAML but carry no keys. An empty
  // document is different: YamlValueRules shows that it is accepted and leaves the defaults.
  for (const std::string text : {"- a\n- b\n", "just text\n", "42\n"}) {
    EXPECT_FALSE(ParseYaml(text).has_value()) << text;
  }
}

TEST_F(ConfigTest, ExplicitFileFormatsByExtension) {
  struct Case {
    std::string name;
    std::string content;
    std::string endpoint;
    std::string token;
  };
  const std::string def(kDefaultAPIBaseURL);
  // The rules for values carry over between formats: a JSON null keeps the default and "" replaces
  // it, a number becomes text in normal form (2.50 gives 2.5), an array gives an empty token. In
  // the NAME=value format, an export prefix is allowed, a # after a space starts a comment in an
  // unquoted value, and single quotes keep it. An empty JSON file counts as one without settings,
  // not as a broken one.
  const std::vector<Case> cases = {
      {"c.yaml", "Auth_Token: y\n", def, "y"},
      {"c.yml", "auth_token: yml\n", def, "yml"},
      {"c.json", R"({"API_ENDPOINT": "https://j", "auth_token": 123, "x": {"Y": [1]}})", "https://j", "123"},
      {"c.json", R"({"auth_token": 1e3, "api_endpoint": null})", def, "1000"},
      {"c.json", R"({"auth_token": true, "api_endpoint": ""})", "", "true"},
      {"c.json", R"({"auth_token": [1, 2]})", def, ""},
      {"c.json", "", def, ""},
      {"c.toml", "Auth_Token = \"tt\"\napi_endpoint = \"https://t\"\n[section]\nk = 1\n", "https://t", "tt"},
      {"c.toml", "auth_token = 42\n", def, "42"},
      {"c.toml", "auth_token = 2.50\n", def, "2.5"},
      {"c.env", "# comment\n\nAUTH_TOKEN=plain\nexport API_ENDPOINT=\"https://e\"\n", "https://e", "plain"},
      {"c.dotenv", "auth_token='single # kept'\n", def, "single # kept"},
      {"c.env", "auth_token=value # comment\napi_endpoint=\n", "", "value"},
      {"dir.with.dots/c.yaml", "auth_token: dots\n", def, "dots"},
  };
  for (const Case& tc : cases) {
    if (tc.name.find('/') != std::string::npos) qxtest::MakeDirs(files_ / "dir.with.dots");
    // In the last case the directory's name has dots too; they must not be taken for the start of
    // the file's extension.
    std::string path = WriteExplicit(tc.name, tc.content);
    Config c = Read(path);
    EXPECT_EQ(c.APIEndpoint, tc.endpoint) << tc.name << ": " << tc.content;
    EXPECT_EQ(c.AuthToken, tc.token) << tc.name << ": " << tc.content;
  }
}

TEST_F(ConfigTest, ExplicitFileThatCannotBeUsedIsIgnored) {
  struct Case {
    std::string name;
    std::string content;
  };
  // A file given by path must have a known extension in lower case. That is stricter than the
  // search, which reads config.ini and a bare config as YAML: here the same names are refused, and
  // so are .JSON, .YAML and a name ending in a dot. The other cases have a known extension and
  // content that does not parse or is no mapping.
  const std::vector<Case> cases = {
      {"c.ini", "auth_token=x\n"},
      {"c.JSON", "{\"auth_token\": \"x\"}"},
      {"c.YAML", "auth_token: x\n"},
      {"config", "auth_token: x\n"},
      {"c.", "auth_token: x\n"},
      {"c.json", "{\"auth_token\": "},
      {"c.json", "[1, 2]"},
      {"c.json", "{\"a\": 1} trailing"},
      {"c.toml", "auth_token = \n"},
      {"c.yaml", "- a\n"},
      {"c.yaml", "key: [\n"},
      {"c.env", "no equals sign\n"},
      {"c.env", "auth_token=\"unterminated\n"},
  };
  // Stays set for the whole table: each ignored file must still leave the token from the
  // environment in place.
  setenv("QUORVIX_TOKEN", "from-env", 1);
  for (const Case& tc : cases) {
    std::string path = WriteExplicit(tc.name, tc.content);
    Config c = Read(path);
    EXPECT_EQ(c.IgnoredFile, path) << tc.name << ": " << tc.content;
    EXPECT_NE(c.IgnoredReason, "");
    EXPECT_EQ(c.AuthToken, "from-env");
  }
  // c.ini is still there from the table above.
  EXPECT_EQ(Read(files_ / "c.ini").IgnoredReason,
            "unsupported config type \"ini\" (the formats read are .yaml, .yml, .json, .toml, .env and .dotenv)");
  // A name that exists nowhere is a mistake to report: nothing is read then.
  for (const std::string& missing : {files_ / "missing.yaml", files_ / "c.json/below.yaml"}) {
    // Both names must fail the same way. The second leads through c.json, which the table left as
    // a regular file, so nothing can exist below it. Read would record the expected error as a
    // failure, hence the direct call.
    auto c = detail::ReadConfig(missing);
    ASSERT_FALSE(c.has_value()) << missing;
    EXPECT_EQ(c.error().message(), "configuration file '" + missing + "' does not exist");
  }
}

// A configuration file is read only when it is a regular file of at most 1 MiB.
TEST_F(ConfigTest, FileSizeAndKind) {
  // 1048576 bytes, the largest size still read; the loop checks one byte less, exactly this and
  // one byte more.
  constexpr size_t kLimit = size_t{1} << 20;
  // The # at the end turns the filler that follows into a YAML comment, so the token stays the
  // same at any size.
  const std::string head = "auth_token: sized\n#";
  for (size_t size : {kLimit - 1, kLimit, kLimit + 1}) {
    SCOPED_TRACE(size);
    // The head is 19 bytes and the newline one more, so the limit itself takes 1048576 - 20 =
    // 1048556 filler characters.
    std::string path = WriteExplicit("big.yaml", head + std::string(size - head.size() - 1, 'x') + "\n");
    ASSERT_EQ(std::filesystem::file_size(path), size);
    Config c = Read(path);
    if (size <= kLimit) {
      EXPECT_EQ(c.IgnoredReason, "");
      EXPECT_EQ(c.AuthToken, "sized");
    } else {
      EXPECT_EQ(c.IgnoredReason, "it is larger than 1048576 bytes");
      EXPECT_EQ(c.AuthToken, "");
    }
  }
  // The same limit for a file the search finds.
  WriteConfig("config.yaml", head + std::string(kLimit, 'x') + "\n");
  EXPECT_EQ(Read().IgnoredReason, "it is larger than 1048576 bytes");

  // Not regular files: a directory, a device, a FIFO nobody writes to (opening
  // it for reading would block without O_NONBLOCK).
  std::string dir = files_ / "dir.yaml";
  std::filesystem::create_directory(qxtest::NativePath(dir));
  // Each entry has the extension .yaml, so it gets past the check of the name and is refused for
  // its kind alone.
  std::vector<std::string> not_regular = {dir};
#ifdef _WIN32
  // Windows: the null device and the console's input (which would wait for a key),
  // by their device names; they have no extension, so only the kind is in question.
  for (const char* device : {"NUL", "CONIN$"}) {
    SCOPED_TRACE(device);
    EXPECT_FALSE(ReadRegularFile(device).has_value());
  }
#else
  std::string fifo = files_ / "fifo.yaml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The link has an accepted name, but what counts is the device it leads to: /dev/zero never
  // ends, so reading it to the end would not return.
  std::filesystem::create_symlink("/dev/zero", files_ / "zero.yaml");
  std::filesystem::create_symlink("/dev/null", files_ / "null.yaml");
  not_regular.insert(not_regular.end(), {files_ / "zero.yaml", files_ / "null.yaml", fifo});
#endif
  for (const std::string& path : not_regular) {
    SCOPED_TRACE(path);
    Config c = Read(path);
    EXPECT_EQ(c.IgnoredFile, path);
    // A directory gets a wording of its own; the other kinds share one.
    EXPECT_EQ(c.IgnoredReason, path == dir ? "it is a directory" : "it is not a regular file");
  }
#ifndef _WIN32  // symbolic links need a privilege there
  // A symbolic link to a regular file is read as that file.
  std::string target = WriteExplicit("target.yaml", "auth_token: linked\n");
  std::filesystem::create_symlink(target, files_ / "link.yaml");
  EXPECT_EQ(Read(files_ / "link.yaml").AuthToken, "linked");
#endif
}

TEST_F(ConfigTest, ExplicitFileDoesNotNeedHomeAndIgnoresTheSearch) {
  WriteConfig("config.yaml", "auth_token: searched\n");
  std::string path = WriteExplicit("given.yaml", "api_endpoint: https://given\n");
  unsetenv(kHome);
  Config c = Read(path);
  EXPECT_EQ(c.APIEndpoint, "https://given");
  // given.yaml has no token and nothing is filled in from the file in the home directory, so the
  // token is empty and not "searched".
  EXPECT_EQ(c.AuthToken, "");
}

TEST_F(ConfigTest, RelativeExplicitPathCountsFromTheWorkingDirectory) {
  WriteExplicit("rel.yaml", "auth_token: relative\n");
  std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(qxtest::NativePath(files_.path()));
  // No assertion stands between the two changes of directory: ASSERT_TRUE returns from the test on
  // failure, which would leave later tests in a directory that is about to be deleted.
  auto c = detail::ReadConfig("rel.yaml");
  std::filesystem::current_path(old_cwd);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->AuthToken, "relative");
}

TEST_F(ConfigTest, WithoutAHomeOnlyTheEnvironmentApplies) {
  setenv("QUORVIX_TOKEN", "from-env", 1);
  // An empty home variable must act like a missing one, rather than make the search look in a path
  // built from an empty string.
  for (bool set_empty : {false, true}) {
    if (set_empty) {
      setenv(kHome, "", 1);
    } else {
      unsetenv(kHome);
    }
    Config c = Read();
    EXPECT_EQ(c.AuthToken, "from-env");
    EXPECT_EQ(c.APIEndpoint, kDefaultAPIBaseURL);
    // There was no place to search, so no file is reported as ignored either.
    EXPECT_EQ(c.IgnoredFile, "");
  }
}

TEST_F(ConfigTest, EnvironmentSetButEmptyCountsAsUnset) {
  setenv("QUORVIX_TOKEN", "", 1);
  // The result is an empty optional, not an empty string, which is what lets a lookup move on to
  // the next source.
  EXPECT_FALSE(EnvironmentValue("QUORVIX_TOKEN").has_value());
  setenv("QUORVIX_TOKEN", "t", 1);
  EXPECT_EQ(EnvironmentValue("QUORVIX_TOKEN"), "t");
  EXPECT_EQ(HomeDir(), home_.path());
  setenv(kHome, "", 1);
  ASSERT_FALSE(HomeDir().has_value());
  // HomeDir applies the same rule but returns an error, whose text depends on the platform because
  // the variable's name does.
  EXPECT_EQ(HomeDir().error().message(), platform::kHomeUnsetMessage);
}

TEST_F(ConfigTest, LoadReads) {
  setenv("QUORVIX_TOKEN", "from-env", 1);
  // Uses Load itself, where Read goes to detail::ReadConfig. It leaves the test process not
  // dumpable, since a token is loaded.
  auto c = Load("");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->AuthToken, "from-env");
  EXPECT_EQ(c->APIEndpoint, kDefaultAPIBaseURL);
}

// Once a token is loaded, no core dump may hold it.
#ifndef _WIN32
TEST_F(ConfigTest, LoadingATokenMakesTheProcessNotDumpable) {
  // The flag belongs to the process, and a Load with a token in an earlier test may have cleared
  // it, so it is set to a known value first.
  ASSERT_EQ(prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
  ASSERT_TRUE(Load("").has_value());
  // The run without a token has to come first: after the second Load the flag is 0 and would tell
  // nothing about this case.
  EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1) << "no token: nothing to hide";
  setenv("QUORVIX_TOKEN", "secret", 1);
  ASSERT_TRUE(Load("").has_value());
  EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

TEST_F(ConfigTest, UnreadableCandidateIsIgnored) {
  // Permission bits do not stop root, so the file would be read and the test would fail for no
  // reason in the code.
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  WriteConfig("config.yaml", "auth_token: x\n");
  // Mode 0 takes away reading even from the owner. The fixture can still delete the file, because
  // that depends on the directory's permissions.
  chmod((ConfigDir() + "/config.yaml").c_str(), 0);
  auto c = Load("");
  // Load succeeds all the same: an unreadable file is reported in IgnoredReason like a malformed
  // one, not as an error.
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->IgnoredReason, "open: Permission denied");
  EXPECT_EQ(c->AuthToken, "");
}
#endif

// The home directory and the files in it by non-ASCII names (a user named José).
TEST_F(ConfigTest, HomeWithANonAsciiName) {
  // The letter é is spelled as its two UTF-8 bytes, C3 A9, so the name does not depend on the
  // encoding the compiler assumes for the source. The token holds it too, which checks that file
  // content passes through unchanged.
  std::string home = home_ / "Jos\xc3\xa9";
  setenv(kHome, home.c_str(), 1);
  qxtest::MakeDirs(home + "/.quorvix");
  qxtest::WriteFile(home + "/.quorvix/config.yaml", "auth_token: from-jos\xc3\xa9\n");
  Config c = Read();
  EXPECT_EQ(c.AuthToken, "from-jos\xc3\xa9");
  EXPECT_EQ(c.SourceFile, JoinPath(*platform::AbsolutePath(JoinPath(home, ".quorvix")), "config.yaml"));
}

// A key the tool does not read is named with the key it most likely meant.
TEST(NearestKnownKey, NamesTheKeyMeant) {
  // A key can match in several ways: it is a whole word of a known key, as token is of auth_token;
  // it carries a quorvix_ prefix that is set aside; or it is within a few edits. Two swapped
  // letters count as two edits. A third of the length is rounded down: eleven letters allow 3, so
  // repostry_ur passes with three missing letters, while ten also allow 3, so repostr_ur with four
  // is refused. An empty result means that no key is near enough to suggest.
  const std::pair<const char*, const char*> cases[] = {
      {"token", "auth_token"},
      {"endpoint", "api_endpoint"},
      {"app", "app_url"},
      {"repository", "repository_url"},
      {"quorvix_token", "auth_token"},
      {"quorvix_auth_token", "auth_token"},
      {"quorvix_api_endpoint", "api_endpoint"},
      {"quorvix_repository_url", "repository_url"},
      {"quorvix_endpoint", "api_endpoint"},
      {"api_endpiont", "api_endpoint"},  // two edits
      {"auth-token", "auth_token"},
      {"authtoken", "auth_token"},
      // Near: at most two edits, or a third of the key's letters when that is more.
      {"aut_tokn", "auth_token"},         // two edits in eight letters
      {"au_tokn", ""},                    // three in seven
      {"repostry_ur", "repository_url"},  // three in eleven
      {"repostr_ur", ""},                 // four in ten
      {"colour", ""},
      {"api", "api_endpoint"},
      {"point", ""},  // not a whole word of the key
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(NearestKnownKey(key), want) << key;
}

TEST_F(ConfigTest, UnknownKeysAreListedWithTheKeyMeant) {
  Config env = Read(WriteExplicit("c.env", "QUORVIX_TOKEN=abc\nEXTRA=1\napi_endpoint=https://x.example\n"));
  // QUORVIX_TOKEN is the name of an environment variable, not of a key in a file, so written in a
  // file it sets nothing and is reported instead.
  EXPECT_EQ(env.AuthToken, "");
  ASSERT_EQ(env.UnknownKeys.size(), 2u);
  // Keys are listed in lower case and not in the order of the file, where EXTRA comes second.
  EXPECT_EQ(env.UnknownKeys[0].key, "extra");
  EXPECT_EQ(env.UnknownKeys[0].nearest, "");
  EXPECT_EQ(env.UnknownKeys[1].key, "quorvix_token");
  EXPECT_EQ(env.UnknownKeys[1].nearest, "auth_token");
  // The repository record's key is declared, never read, and not warned about.
  Config yaml = Read(WriteExplicit("c.yaml", "Auth_Token: t\nrepository:\n  path: x\nRepository_URL: u\n"));
  EXPECT_TRUE(yaml.UnknownKeys.empty());
  EXPECT_EQ(yaml.RepositoryURL, "u");
  // The / binds tighter than the +, so the path is joined first and the quotes go around all of
  // it.
  EXPECT_EQ(yaml.RepositoryURLSource, "repository_url in '" + files_ / "c.yaml" + "'");
  // The variable wins over the file and is trimmed like a token; the source then names the
  // variable alone.
  setenv("QUORVIX_REPOSITORY_URL", " v ", 1);
  EXPECT_EQ(Read(files_ / "c.yaml").RepositoryURL, "v");
  EXPECT_EQ(Read(files_ / "c.yaml").RepositoryURLSource, "QUORVIX_REPOSITORY_URL");
}

}  // namespace
}  // namespace quorvix::config

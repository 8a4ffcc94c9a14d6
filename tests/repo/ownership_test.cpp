// The rules of safe.directory and of where git's own configuration lives, case
// by case; tests/hostile/ownership_test.cpp runs them through the binary on a
// repository of another user.

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "repo/ownership.h"
#include "support/paths.h"

namespace quorvix::repo {
namespace {

namespace fs = std::filesystem;

// The lists are compared whole, so order counts as well as content: the system file first, then
// the XDG file, then the one in the home directory. GIT_CONFIG_GLOBAL replaces the last two with
// its single file.
TEST(ProtectedConfigFiles, WhereGitLooks) {
  struct Case {
    const char* name;
    // Members a case leaves out stay unset, which is not the same as empty. With config_global
    // unset, the files under the XDG and home directories are used; an empty one removes them and
    // puts nothing in their place. An empty xdg_config_home, by contrast, counts as unset.
    GitConfigEnvironment env;
    std::vector<std::string> want;
  };
  // config_nosystem is read as a boolean: "1" and "yes" drop the system file, even one named by
  // config_system, while "0", "false" and the empty string keep it.
  const std::vector<Case> cases = {
      {"nothing set",
       {.home_dir = "/h"},
       {"/etc/gitconfig", JoinPath("/h", ".config/git/config"), JoinPath("/h", ".gitconfig")}},
      {"XDG_CONFIG_HOME",
       {.xdg_config_home = "/x", .home_dir = "/h"},
       {"/etc/gitconfig", JoinPath("/x", "git/config"), JoinPath("/h", ".gitconfig")}},
      {"an empty XDG_CONFIG_HOME",
       {.xdg_config_home = "", .home_dir = "/h"},
       {"/etc/gitconfig", JoinPath("/h", ".config/git/config"), JoinPath("/h", ".gitconfig")}},
      {"no home", {}, {"/etc/gitconfig"}},
      {"GIT_CONFIG_GLOBAL",
       {.config_global = "/g", .xdg_config_home = "/x", .home_dir = "/h"},
       {"/etc/gitconfig", "/g"}},
      {"an empty GIT_CONFIG_GLOBAL", {.config_global = "", .home_dir = "/h"}, {"/etc/gitconfig"}},
      {"GIT_CONFIG_SYSTEM", {.config_system = "/s", .config_global = "/g"}, {"/s", "/g"}},
      {"an empty GIT_CONFIG_SYSTEM", {.config_system = "", .config_global = "/g"}, {"/g"}},
      {"GIT_CONFIG_NOSYSTEM=1", {.config_system = "/s", .config_global = "/g", .config_nosystem = "1"}, {"/g"}},
      {"GIT_CONFIG_NOSYSTEM=yes", {.config_global = "/g", .config_nosystem = "yes"}, {"/g"}},
      {"GIT_CONFIG_NOSYSTEM=0", {.config_global = "/g", .config_nosystem = "0"}, {"/etc/gitconfig", "/g"}},
      {"GIT_CONFIG_NOSYSTEM=false", {.config_global = "/g", .config_nosystem = "false"}, {"/etc/gitconfig", "/g"}},
      {"an empty GIT_CONFIG_NOSYSTEM", {.config_global = "/g", .config_nosystem = ""}, {"/etc/gitconfig", "/g"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ProtectedConfigFiles(c.env), c.want) << c.name;
}

#ifndef _WIN32  // paths are resolved by the Windows platform layer, not yet by this module
// What the file system decides: real paths through links, values whose
// directories do not exist, "." against where the search began.
// git's command-line configuration from the environment, as git 2.39 reads it:
// "name=value" for an entry with a value, "name" for one without.
TEST(CommandLineConfig, ReadAsGitReadsIt) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::vector<std::string> want;  // empty with `error`
    // The text after the message's common prefix; left empty, it marks a case that must succeed.
    std::string error = {};
  };
  // Section and variable name are lower-cased but a subsection keeps its case: "Remote.My Sub.URL"
  // becomes "remote.My Sub.url". Counted entries come before those of GIT_CONFIG_PARAMETERS, which
  // matters wherever a later value overrides or resets an earlier one. In the new style 'c.d'= has
  // no value and 'e.f'='' has an empty one. The count 2147483648 is one more than a 32-bit int
  // holds.
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"count first, then parameters",
       {{"GIT_CONFIG_COUNT", "2"},
        {"GIT_CONFIG_KEY_0", "Safe.Directory"},
        {"GIT_CONFIG_VALUE_0", "/a"},
        {"GIT_CONFIG_KEY_1", "Remote.My Sub.URL"},
        {"GIT_CONFIG_VALUE_1", ""},
        {"GIT_CONFIG_PARAMETERS", "'safe.directory'='/b'"}},
       {"safe.directory=/a", "remote.My Sub.url=", "safe.directory=/b"}},
      {"count with white space and a sign", {{"GIT_CONFIG_COUNT", " +0"}}, {}},
      {"count of -1", {{"GIT_CONFIG_COUNT", "-1"}}, {}, "too many entries in GIT_CONFIG_COUNT"},
      {"count past INT_MAX", {{"GIT_CONFIG_COUNT", "2147483648"}}, {}, "too many entries in GIT_CONFIG_COUNT"},
      {"missing key", {{"GIT_CONFIG_COUNT", "1"}}, {}, "missing config key GIT_CONFIG_KEY_0"},
      {"new style, with and without values",
       {{"GIT_CONFIG_PARAMETERS", "'a.b'='x y'  'c.d'= 'e.f'=''"}},
       {"a.b=x y", "c.d", "e.f="}},
      {"old style", {{"GIT_CONFIG_PARAMETERS", "'a.b=x=y' 'c.d' ' e.f =z'"}}, {"a.b=x=y", "c.d", "e.f=z"}},
      {"quotes and ! escaped between quoted parts",
       {{"GIT_CONFIG_PARAMETERS", "'safe.directory'='/it'\\''s here'\\!''"}},
       {"safe.directory=/it's here!"}},
      {"unquoted", {{"GIT_CONFIG_PARAMETERS", "a.b=c"}}, {}, "bogus format in GIT_CONFIG_PARAMETERS"},
      {"unterminated", {{"GIT_CONFIG_PARAMETERS", "'a.b'='c"}}, {}, "bogus format in GIT_CONFIG_PARAMETERS"},
      {"value glued to the next",
       {{"GIT_CONFIG_PARAMETERS", "'a.b'='c''d.e'"}},
       {},
       "bogus format in GIT_CONFIG_PARAMETERS"},
      {"no section", {{"GIT_CONFIG_PARAMETERS", "'directory'='x'"}}, {}, "key does not contain a section: directory"},
      {"a name starting with a digit", {{"GIT_CONFIG_PARAMETERS", "'a.1b'='x'"}}, {}, "invalid key: a.1b"},
      {"an empty key",
       {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", ""}, {"GIT_CONFIG_VALUE_0", "x"}},
       {},
       "empty config key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Answers from the case's map instead of the process environment. An absent variable must come
    // back as nullopt, not as an empty string: without GIT_CONFIG_KEY_0 the error is "missing
    // config key", with an empty one it is "empty config key".
    auto got = CommandLineConfig([&](const std::string& name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), "unable to parse command-line config: " + c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    std::vector<std::string> entries;
    // Keeps a missing value apart from an empty one in the compared text: "c.d" against "e.f=".
    for (const ConfigEntry& e : *got) entries.push_back(e.has_value ? e.name + "=" + e.value : e.name);
    EXPECT_EQ(entries, c.want);
  }
}

TEST(DeclaredSafe, ValuesAreComparedAsRealPaths) {
  qxtest::TempDir tmp;
  // The temporary directory may itself lie behind a link, so the expected repository path is built
  // from its real path.
  const std::string top = fs::canonical(tmp.path()).string();
  const std::string repo = top + "/srv/app";
  fs::create_directories(repo + "/sub");
  fs::create_directory_symlink(top + "/srv", top + "/link");
  // Wraps each value in a safe.directory entry. The start directory defaults to "/", from where
  // "." cannot name the repository by accident.
  auto safe = [&](std::vector<std::string> values, const std::string& start = "/") {
    std::vector<ConfigEntry> entries;
    for (std::string& v : values) entries.push_back({"safe.directory", std::move(v), true});
    // top plays the home directory here, which is why "~/srv/app" below names the repository.
    return DeclaredSafe(entries, repo, top, start);
  };
  EXPECT_TRUE(safe({top + "/link/app"}));
  EXPECT_TRUE(safe({top + "/link/*"}));
  // Resolving "sub/.." needs sub to exist, hence its creation above.
  EXPECT_TRUE(safe({top + "/srv/app/sub/.."}));
  // repo is absolute, so a full path is left once "%(prefix)/" is taken off; in the next case only
  // the relative "srv/app" is left, and that matches nothing.
  EXPECT_TRUE(safe({"%(prefix)/" + repo}));
  EXPECT_FALSE(safe({"%(prefix)/srv/app"}));  // git's installation prefix is not known here
  EXPECT_FALSE(safe({top + "/missing/*"}));
  EXPECT_FALSE(safe({top + "/missing/app"}));
  EXPECT_TRUE(safe({"~/srv/app"}));
  // "." stands for exactly the directory the search began in: it matches from the top of the
  // repository but not from its sub directory.
  EXPECT_TRUE(safe({"."}, repo));
  EXPECT_FALSE(safe({"."}, repo + "/sub"));
  // Only safe.directory counts, and a bare key empties the list as an empty value does.
  EXPECT_FALSE(DeclaredSafe({{"safe.directoryx", "*", true}, {"other.directory", "*", true}}, repo, top, "/"));
  // Entries apply in order, so the later bare key withdraws the "*" before it.
  EXPECT_FALSE(DeclaredSafe({{"safe.directory", "*", true}, {"safe.directory", "", false}}, repo, top, "/"));
}
#endif

}  // namespace
}  // namespace quorvix::repo

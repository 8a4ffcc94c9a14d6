// Repositories of another user, as git treats them: refused with git's advice
// unless git's system or global configuration lists them in safe.directory;
// root compares with SUDO_UID. Another user's repository is made with chown, so
// these tests need root.

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "hostile/hostile_util.h"

namespace {

namespace fs = std::filesystem;
using hostile::FirstErrorMessage;
using hostile::Measured;
using qxtest::EnvChanges;
using qxtest::GitRepo;
using qxtest::TempDir;
using qxtest::WriteFile;

// Runs the binary on repositories handed to another uid and checks that it either refuses them in
// git's words or scans or pushes as usual. A case builds its repository with MakeRepository, hands
// over all or part of it with GiveAway, runs the binary through RunLimited on top of Env's cleared
// settings, and mostly leaves the verdict to Expect. The order matters: git has to finish building
// the repository before its owner changes, and configuration files have to exist before the run
// that reads them. Scans are tried across configurations and then across directory layouts; push
// is tried against a fake service that records requests.
constexpr uid_t kOther = 65534;
// A marker rather than a message: Expect replaces it with the full refusal for the directory, so a
// table entry need not spell the text out. Other non-empty values are taken literally as the
// cause.
const std::string kRefused = "refused";
// The whole standard output of a scan that fails at the open, so Expect compares it for equality.
const std::string kScanning = "🔍 Scanning repository...\n";

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test body would run on.
#define REQUIRE_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a repository to another user"

// lchown changes a symbolic link itself, never its target, so nothing outside `path` can change
// owner through a link. A failed ASSERT here leaves only this function; the calling test records
// the failure and carries on.
void GiveAway(const std::string& path, bool recursive) {
  ASSERT_EQ(::lchown(path.c_str(), kOther, kOther), 0) << path;
  // symlink_status does not follow links, so a link to a directory is not walked.
  if (!recursive || !fs::is_directory(fs::symlink_status(path))) return;
  // The iterator does not yield `path` itself, which is why it is changed separately above.
  for (const auto& e : fs::recursive_directory_iterator(path)) {
    ASSERT_EQ(::lchown(e.path().c_str(), kOther, kOther), 0) << e.path();
  }
}

// The machine's git configuration and sudo stay out; each case sets its own.
EnvChanges Env(const EnvChanges& extra) {
  // std::nullopt takes a variable out of the environment, which differs from setting it to an
  // empty string: one case below relies on an empty GIT_CONFIG_GLOBAL. HOME is not listed, so
  // cases that look for files under it pass their own.
  EnvChanges env = {
      {"GIT_CONFIG_NOSYSTEM", "1"},      {"GIT_CONFIG_SYSTEM", std::nullopt}, {"GIT_CONFIG_GLOBAL", std::nullopt},
      {"XDG_CONFIG_HOME", std::nullopt}, {"SUDO_UID", std::nullopt},          {"GIT_DIR", std::nullopt},
      {"GIT_WORK_TREE", std::nullopt},   {"GIT_CONFIG_COUNT", std::nullopt},  {"GIT_CONFIG_PARAMETERS", std::nullopt}};
  // The caller's entries go last so that they win: a case that wants the system file read maps
  // GIT_CONFIG_NOSYSTEM to std::nullopt over the "1" set above.
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

// Callers pass only their own variables, since Env is applied here. The run is bounded to 60
// seconds and 3072 MB, so a hang comes back as timed_out instead of stalling the suite.
Measured RunLimited(const std::vector<std::string>& args, const std::string& cwd, const EnvChanges& env) {
  return hostile::RunBinary(args, cwd, Env(env), std::chrono::seconds(60), 3072);
}

// The first mention of the directory is in single quotes whatever it holds; only the command at
// the end depends on shell quoting. For /t/w the text ends in safe.directory /t/w, for /t/my app
// in safe.directory '/t/my app'.
std::string Refusal(const std::string& dir, const std::string& quoted) {
  return "detected dubious ownership in repository at '" + dir +
         "'; to add an exception for this directory, call: git config --global --add safe.directory " + quoted;
}

// `dir` as the refusal's advice prints it for a shell: in quotes unless it holds
// only letters, digits and +,-./:=@_^ (a Windows path's backslashes need them).
std::string Quoted(const std::string& dir) {
  const std::string shown = qxtest::ShownPath(dir);
  for (char c : shown) {
    // The cast matters for names with non-ASCII bytes: where char is signed they are negative, and
    // std::isalnum is undefined for such values.
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view("+,-./:=@_^").find(c) == std::string::npos) {
      return "'" + shown + "'";
    }
  }
  return shown;
}

// `dir` as a git configuration file names it: with forward slashes on Windows too,
// where a backslash would start an escape.
std::string ConfigPath(const std::string& dir) {
  std::string path = qxtest::ShownPath(dir);
  for (char& c : path) c = c == '\\' ? '/' : c;
  return path;
}

// `want`: "" for a scan that succeeds, kRefused for the refusal naming `dir`,
// else the error; each behind the phrases of the open.
void Expect(const Measured& r, const std::string& want, const std::string& dir) {
  EXPECT_FALSE(r.timed_out);
  if (want.empty()) {
    EXPECT_EQ(r.status, 0) << r.err;
    // Two is the number of commits MakeRepository makes; the two have to change together.
    EXPECT_NE(r.out.find("Total Commits: 2\n"), std::string::npos) << r.out;
    return;
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kScanning);
  // Both forms go through ShownPath, because the message prints the path as the platform shows it.
  const std::string cause = want == kRefused ? Refusal(qxtest::ShownPath(dir), Quoted(dir)) : want;
  const std::string message = FirstErrorMessage(r.err);
  // The cause has to be the very end of the message, while the words between the phrase of the
  // open and the cause are left free.
  EXPECT_TRUE(message.find("failed to open repository") != std::string::npos && message.ends_with(": " + cause))
      << r.err;
  // Equality shows that the error is printed once and that nothing else reaches standard error.
  EXPECT_EQ(r.err, "Error: " + message + "\n");
}

// Two commits and a sub-directory, whose own configuration declares every
// directory safe: a repository's configuration counts for nothing here.
std::string MakeRepository(const std::string& dir, bool bare = false) {
  // A bare repository is cloned from a temporary work tree beside it, which is removed at the end.
  std::string work = bare ? dir + ".work" : dir;
  GitRepo repo(work);
  repo.Write("a.txt", "alpha\n");
  repo.Commit("one");
  repo.Write("sub/b.txt", "beta\n");
  repo.Commit("two");
  if (bare) repo.Git({"clone", "-q", "--bare", work, dir});
  // Written after the clone because a clone does not copy its source's configuration. If the
  // binary honoured this entry, every case that expects a refusal would succeed and so fail its
  // test.
  repo.Git({"config", "--file", bare ? dir + "/config" : dir + "/.git/config", "safe.directory", "*"});
  if (bare) fs::remove_all(work);
  // With links resolved, one spelling of the path serves the command line, the safe.directory
  // entries and the expected refusal.
  return fs::canonical(dir).string();
}

TEST(Ownership, AnotherUsersRepositoryIsRefusedUnlessSafeDirectoryListsIt) {
  REQUIRE_ROOT();
  QX_LINUX_ONLY("the other user is a uid, and SUDO_UID, XDG_CONFIG_HOME and /etc/gitconfig are Unix's");
  TempDir tmp;
  const std::string top = fs::canonical(tmp.path()).string();
  // A space in the name: the advice quotes the path for the shell, as git's does.
  const std::string repo = MakeRepository(top + "/my app");
  // Given away whole, after git has finished writing to it. The cases below share this one
  // repository and differ only in configuration and environment.
  GiveAway(repo, true);

  const std::string global = top + "/global", sys = top + "/system", home = top + "/home";
  // The text ends inside the [safe] section, so a case can append another "\tdirectory = ..." line
  // to it. safe("") yields an entry with an empty value, which clears what was listed before it.
  auto safe = [](const std::string& value) { return "[safe]\n\tdirectory = " + value + "\n"; };
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;  // absolute path -> content
    EnvChanges env;
    std::string want;  // as for Expect
  };
  // Entries count in the order they are read, and an empty one discards those before it: "*" then
  // empty is refused, empty then the path is accepted. Without a wildcard the entry has to name
  // the repository itself, so its parent alone is not enough. For SUDO_UID, "65534" matches the
  // owner, while "65533" and "65534x" do not.
  const std::vector<Case> cases = {
      {"nothing configured", {}, {}, kRefused},
      {"listed in GIT_CONFIG_GLOBAL", {{global, safe(repo)}}, {{"GIT_CONFIG_GLOBAL", global}}, ""},
      {"listed with a trailing slash", {{global, safe(repo + "/")}}, {{"GIT_CONFIG_GLOBAL", global}}, ""},
      {"listed through ~/", {{global, safe("~/my app")}}, {{"GIT_CONFIG_GLOBAL", global}, {"HOME", top}}, ""},
      {"listed after %(prefix)/", {{global, safe("%(prefix)/" + repo)}}, {{"GIT_CONFIG_GLOBAL", global}}, ""},
      {"\".\": where the scan starts", {{global, safe(".")}}, {{"GIT_CONFIG_GLOBAL", global}}, ""},
      {"*", {{global, safe("*")}}, {{"GIT_CONFIG_GLOBAL", global}}, ""},
      {"* and then an empty value",
       {{global, safe("*") + "\tdirectory =\n"}},
       {{"GIT_CONFIG_GLOBAL", global}},
       kRefused},
      {"an empty value and then the path",
       {{global, safe("") + "\tdirectory = " + repo + "\n"}},
       {{"GIT_CONFIG_GLOBAL", global}},
       ""},
      {"its parent with /*", {{global, safe(top + "/*")}}, {{"GIT_CONFIG_GLOBAL", global}}, ""},
      {"itself with /*: only what is below", {{global, safe(repo + "/*")}}, {{"GIT_CONFIG_GLOBAL", global}}, kRefused},
      {"its parent", {{global, safe(top)}}, {{"GIT_CONFIG_GLOBAL", global}}, kRefused},
      {"a relative path", {{global, safe("my app")}}, {{"GIT_CONFIG_GLOBAL", global}}, kRefused},
      {"~/.gitconfig", {{home + "/.gitconfig", safe(repo)}}, {{"HOME", home}}, ""},
      {"~/.config/git/config", {{home + "/.config/git/config", safe(repo)}}, {{"HOME", home}}, ""},
      {"$XDG_CONFIG_HOME/git/config",
       {{top + "/xdg/git/config", safe(repo)}},
       {{"HOME", home}, {"XDG_CONFIG_HOME", top + "/xdg"}},
       ""},
      {"an empty GIT_CONFIG_GLOBAL: no global file",
       {{home + "/.gitconfig", safe(repo)}},
       {{"HOME", home}, {"GIT_CONFIG_GLOBAL", ""}},
       kRefused},
      {"an included file",
       {{global, "[include]\n\tpath = more\n"}, {top + "/more", safe(repo)}},
       {{"GIT_CONFIG_GLOBAL", global}},
       ""},
      {"an include cycle",
       {{global, "[include]\n\tpath = global\n"}},
       {{"GIT_CONFIG_GLOBAL", global}},
       "exceeded maximum include depth (10) while including " + global + " from " + global +
           "; this might be due to circular includes"},
      {"the system file", {{sys, safe(repo)}}, {{"GIT_CONFIG_SYSTEM", sys}, {"GIT_CONFIG_NOSYSTEM", std::nullopt}}, ""},
      {"the system file with GIT_CONFIG_NOSYSTEM", {{sys, safe(repo)}}, {{"GIT_CONFIG_SYSTEM", sys}}, kRefused},
      {"the system file's * emptied by the global file",
       {{sys, safe("*")}, {global, safe("")}},
       {{"GIT_CONFIG_SYSTEM", sys}, {"GIT_CONFIG_NOSYSTEM", std::nullopt}, {"GIT_CONFIG_GLOBAL", global}},
       kRefused},
      {"SUDO_UID of the owner", {}, {{"SUDO_UID", std::to_string(kOther)}}, ""},
      {"SUDO_UID of someone else", {}, {{"SUDO_UID", std::to_string(kOther - 1)}}, kRefused},
      {"SUDO_UID that is no number", {}, {{"SUDO_UID", std::to_string(kOther) + "x"}}, kRefused},
      // What git -c, hooks and aliases hand down: GIT_CONFIG_COUNT's entries, then
      // GIT_CONFIG_PARAMETERS's, after the files.
      {"* through GIT_CONFIG_COUNT",
       {},
       {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "safe.directory"}, {"GIT_CONFIG_VALUE_0", "*"}},
       ""},
      {"* through GIT_CONFIG_PARAMETERS", {}, {{"GIT_CONFIG_PARAMETERS", "'safe.directory'='*'"}}, ""},
      {"the repository through GIT_CONFIG_PARAMETERS, old style",
       {},
       {{"GIT_CONFIG_PARAMETERS", "'core.bare=false' 'Safe.Directory=" + repo + "'"}},
       ""},
      {"the command line empties the files' list",
       {{global, safe("*")}},
       {{"GIT_CONFIG_GLOBAL", global}, {"GIT_CONFIG_PARAMETERS", "'safe.directory'="}},
       kRefused},
      {"GIT_CONFIG_PARAMETERS after GIT_CONFIG_COUNT",
       {},
       {{"GIT_CONFIG_COUNT", "1"},
        {"GIT_CONFIG_KEY_0", "safe.directory"},
        {"GIT_CONFIG_VALUE_0", ""},
        {"GIT_CONFIG_PARAMETERS", "'safe.directory'='*'"}},
       ""},
      {"GIT_CONFIG_COUNT of 0",
       {},
       {{"GIT_CONFIG_COUNT", "0"}, {"GIT_CONFIG_KEY_0", "safe.directory"}, {"GIT_CONFIG_VALUE_0", "*"}},
       kRefused},
      {"a bogus count",
       {},
       {{"GIT_CONFIG_COUNT", "1x"}},
       "unable to parse command-line config: bogus count in GIT_CONFIG_COUNT"},
      {"a missing value",
       {},
       {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "safe.directory"}, {"GIT_CONFIG_VALUE_0", std::nullopt}},
       "unable to parse command-line config: missing config value GIT_CONFIG_VALUE_0"},
      {"unquoted parameters",
       {},
       {{"GIT_CONFIG_PARAMETERS", "safe.directory=*"}},
       "unable to parse command-line config: bogus format in GIT_CONFIG_PARAMETERS"},
      {"a global file that cannot be parsed",
       {{global, "[safe]\n\tdirectory = \"" + repo + "\n"}},
       {{"GIT_CONFIG_GLOBAL", global}},
       "bad config line 2 in file " + global},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases reuse the same file names in one temporary directory, so each removes its files after
    // the run; a .gitconfig left behind would be read by a later case with the same HOME.
    for (const auto& [path, content] : c.files) WriteFile(path, content);
    // The working directory is `top`, not the repository, so the "." case shows that the entry is
    // matched against the directory being scanned.
    Expect(RunLimited({"scan", repo}, top, c.env), c.want, repo);
    for (const auto& [path, content] : c.files) fs::remove(path);
  }

  // A global file too large to read is an error naming it (sparse: no disk).
  WriteFile(global, safe(repo));
  // 64 << 20 is 67108864, so the file is one byte past the limit. Its beginning does list the
  // repository, which leaves the size as the only reason to fail.
  fs::resize_file(global, (size_t{64} << 20) + 1);
  Expect(RunLimited({"scan", repo}, top, {{"GIT_CONFIG_GLOBAL", global}}),
         "read " + global + ": larger than 67108864 bytes", repo);
}

TEST(Ownership, TheWorkTreeAndTheGitDirectoryAreCheckedAsGitChecksThem) {
  REQUIRE_ROOT();
  struct Layout {
    std::string cwd;
    std::vector<std::string> args;
    std::string named;  // the directory the refusal names and safe.directory must list; empty: accepted
    EnvChanges env = {};
  };
  // `make` builds the layout in a fresh directory and returns how to run the binary there and
  // which directory a refusal should name.
  struct Case {
    std::string name;
    std::function<Layout(const std::string& top)> make;
  };
  // One foreign part is enough for a refusal: the work tree's directory, its .git file or the git
  // directory. With a work tree the refusal names its top, even when only .git is foreign; a bare
  // repository is named itself.
  const std::vector<Case> cases = {
      {"a sub-directory: the top is named",
       [](const std::string& top) {
         std::string repo = MakeRepository(top + "/w");
         GiveAway(repo, true);
         // No path is passed, so the binary has to climb from sub to the top, and the refusal
         // names the top rather than the starting directory.
         return Layout{repo + "/sub", {"scan"}, repo};
       }},
      {"only the work tree's directory belongs to another user",
       [](const std::string& top) {
         std::string repo = MakeRepository(top + "/w");
         // Not recursive: .git and the files inside stay ours.
         GiveAway(repo, false);
         return Layout{top, {"scan", repo}, repo};
       }},
      {"only .git belongs to another user",
       [](const std::string& top) {
         std::string repo = MakeRepository(top + "/w");
         GiveAway(repo + "/.git", true);
         return Layout{top, {"scan", repo}, repo};
       }},
      {"a bare repository",
       [](const std::string& top) {
         std::string bare = MakeRepository(top + "/b.git", true);
         GiveAway(bare, true);
         return Layout{top, {"scan", bare}, bare};
       }},
      {"a linked work tree of another user's repository",
       [](const std::string& top) {
         std::string repo = MakeRepository(top + "/w");
         GitRepo(repo).Git({"worktree", "add", "-q", top + "/linked"});
         // This takes w/.git/worktrees/linked along, while the linked directory and its .git file
         // stay ours; the git directory alone causes the refusal.
         GiveAway(repo, true);
         return Layout{top, {"scan", top + "/linked"}, top + "/linked"};
       }},
      {"a .git file of another user",
       [](const std::string& top) {
         std::string repo = MakeRepository(top + "/w");
         GitRepo(repo).Git({"worktree", "add", "-q", top + "/linked"});
         GiveAway(top + "/linked/.git", false);
         return Layout{top, {"scan", top + "/linked"}, top + "/linked"};
       }},
      {"GIT_DIR names it: trusted, as git trusts it",
       [](const std::string& top) {
         std::string repo = MakeRepository(top + "/w");
         GiveAway(repo, true);
         // The same ownership as in the first case, yet accepted without any safe.directory entry,
         // because GIT_DIR names the git directory outright.
         return Layout{repo, {"scan"}, "", {{"GIT_DIR", repo + "/.git"}}};
       }},
      {"our own repository in another user's directory",
       [](const std::string& top) {
         fs::create_directories(top + "/theirs");
         std::string repo = MakeRepository(top + "/theirs/w");
         // Only the parent changes hands. The climb from sub ends at the repository, so the
         // parent's owner does not count.
         GiveAway(top + "/theirs", false);
         return Layout{repo + "/sub", {"scan"}, ""};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each layout gets its own directory, since most of them build the same /w and change its
    // owner.
    TempDir tmp;
    const std::string top = fs::canonical(tmp.path()).string();
    const Layout l = c.make(top);
    if (l.named.empty()) {
      Expect(RunLimited(l.args, l.cwd, l.env), "", "");
      continue;
    }
    // The same command runs twice, first refused and then accepted once the named directory is
    // listed. That ties the name in the message to the entry that lifts the refusal.
    Expect(RunLimited(l.args, l.cwd, l.env), kRefused, l.named);
    WriteFile(top + "/global", "[safe]\n\tdirectory = " + ConfigPath(l.named) + "\n");
    // A copy of the layout's variables, so the listing is the only difference between the two
    // runs.
    EnvChanges env = l.env;
    env["GIT_CONFIG_GLOBAL"] = top + "/global";
    Expect(RunLimited(l.args, l.cwd, env), "", "");
  }
}

TEST(Ownership, PushIsRefusedBeforeAnyRequest) {
  REQUIRE_ROOT();
  TempDir tmp;
  const std::string repo = MakeRepository(fs::canonical(tmp.path()).string() + "/w");
  GiveAway(repo, true);
  qxtest::FakeService svc;
  EnvChanges env = qxtest::ServiceEnv(svc.url(), "t0k");
  Measured push = RunLimited({"push"}, repo, env);
  EXPECT_EQ(push.status, 1);
  const std::string shown = qxtest::ShownPath(repo);
  EXPECT_NE(FirstErrorMessage(push.err).find("detected dubious ownership in repository at '" + shown + "'"),
            std::string::npos)
      << push.err;
  // The ownership check has to come before any traffic, so not even a registration request may
  // arrive.
  EXPECT_TRUE(svc.Requests().empty());

  WriteFile(tmp / "global", "[safe]\n\tdirectory = " + ConfigPath(repo) + "\n");
  env["GIT_CONFIG_GLOBAL"] = tmp / "global";
  // Only the listing has changed, so success here shows that ownership, not the service settings,
  // stopped the first push.
  push = RunLimited({"push"}, repo, env);
  EXPECT_EQ(push.status, 0) << push.err;
  // Both commits of MakeRepository arrive, so the refused attempt left nothing that holds them
  // back.
  EXPECT_EQ(qxtest::SentCommits(svc).size(), 2u);
}

}  // namespace

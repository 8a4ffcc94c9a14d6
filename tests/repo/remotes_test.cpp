/*
 * Exercises ListRemotes against small configuration files written into temporary directories,
 * covering which urls a remote gets, how the syntax is parsed and which input fails the whole
 * listing. Tests that compare results go through RemotesOf, which flattens each remote to one line
 * of text. Tests that need the error itself call ListRemotes directly, because the flattening
 * drops it. The directory passed in stands for the repository's administrative directory, and the
 * file under test is the one named "config" inside it.
 */
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "repo/remotes.h"

namespace quorvix::repo {
namespace {

// "name: url url ..." per remote, or "error".
std::vector<std::string> RemotesOf(const std::string& admin) {
  // Order is kept from ListRemotes, for remotes and for urls, so the expected vectors check order
  // too. A remote without urls still gives a line, such as "bare:", and an empty vector means
  // success with no remotes, distinct from "error".
  auto remotes = ListRemotes(admin);
  if (!remotes) return {"error"};
  std::vector<std::string> out;
  for (const Remote& r : *remotes) {
    std::string line = r.name + ":";
    for (const std::string& u : r.urls) line += " " + u;
    out.push_back(line);
  }
  return out;
}

TEST(ListRemotes, UrlsPushUrlsAndInsteadOf) {
  struct Case {
    const char* config;
    std::vector<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {"[core]\n\tbare = false\n[remote \"origin\"]\n\turl = https://example.com/r.git\n"
            "\tfetch = +refs/heads/*:refs/remotes/origin/*\n",
            {"origin: https://example.com/r.git"}},
           // url values in file order (sections may repeat), then pushurl values.
           {"[remote \"origin\"]\n\tpushurl = p1\n\turl = u1\n[remote \"Up.Stream\"]\n\turl = s\n"
            "[remote \"origin\"]\n\turl = u2\n\tpushurl = p2\n",
            {"origin: u1 u2 p1 p2", "Up.Stream: s"}},
           {"[remote \"only-push\"]\n\tpushurl = ssh://host/r\n", {"only-push: ssh://host/r"}},
           {"[remote \"bare\"]\n\tfetch = +refs/heads/*:refs/remotes/bare/*\n[remote]\n\tpushDefault = x\n", {"bare:"}},
           // The longest matching insteadOf wins, whatever its place in the file.
           {"[url \"git@short:\"]\n\tinsteadOf = https://github.com/\n"
            "[url \"ssh://long/\"]\n\tinsteadOf = https://other/\n\tinsteadOf = https://github.com/org/\n"
            "[remote \"origin\"]\n\turl = https://github.com/org/repo\n\turl = https://github.com/x\n"
            "\tpushurl = https://gitlab.com/y\n",
            {"origin: ssh://long/repo git@short:x https://gitlab.com/y"}},
           {"", {}},
       }) {
    qxtest::TempDir admin;
    qxtest::WriteFile(admin / "config", c.config);
    EXPECT_EQ(RemotesOf(admin.path()), c.want) << c.config;
  }
}

TEST(ListRemotes, MissingAndBrokenConfiguration) {
  qxtest::TempDir admin;
  EXPECT_EQ(RemotesOf(admin.path()), std::vector<std::string>{});  // no config file: no remotes

  // In order: a section header without its bracket, a subsection name without its closing quote, a
  // key containing spaces, and a fetch refspec with two asterisks on one side. The valid url
  // before the last two must not yield a partial list.
  for (const char* broken : {"[remote \"origin\"\n\turl = x\n", "[remote \"origin]\n\turl = x\n",
                             "[remote \"origin\"]\n\turl = x\n\tname with space = 1\n",
                             "[remote \"origin\"]\n\turl = x\n\tfetch = refs/heads/*:refs/x/*/*\n"}) {
    qxtest::WriteFile(admin / "config", broken);
    auto r = ListRemotes(admin.path());
    ASSERT_FALSE(r) << broken;
    EXPECT_FALSE(r.error().message().empty());
  }

  // The file must go first, since a directory cannot be created over it. A config that exists but
  // cannot be read as a file is an error, unlike a missing one.
  std::filesystem::remove(admin / "config");
  std::filesystem::create_directory(admin / "config");
  EXPECT_EQ(RemotesOf(admin.path()), std::vector<std::string>{"error"});
}

// A `fetch` value is read as a refspec, as strictly as git reads one: a broken
// one fails the listing with its text.
TEST(ListRemotes, FetchRefspecs) {
  for (const char* valid : {"+refs/heads/*:refs/remotes/origin/*", "refs/heads/main:refs/remotes/origin/main", "main",
                            "", "refs/heads/main:", "+refs/pull/*/head:refs/remotes/origin/pr/*", "HEAD:refs/x",
                            "refs/tags/v1.0:refs/tags/v1.0", "a*b:c*d", "_A/x", "Ab/x", "refs/caf\xc3\xa9"}) {
    qxtest::TempDir admin;
    qxtest::WriteFile(admin / "config", std::string("[remote \"o\"]\n\turl = u\n\tfetch = ") + valid + "\n");
    EXPECT_EQ(RemotesOf(admin.path()), std::vector<std::string>{"o: u"}) << valid;
  }
  // An asterisk must stand on both sides or neither, at most once each. "AB/x" fails where "Ab/x"
  // and "_A/x" above pass.
  for (const char* invalid : {"refs/heads/*",
                              "refs/heads/main:refs/x/*",
                              "refs/heads/*:",
                              "refs/heads/*:refs/x/*/*",
                              "*:*/*",
                              "a:b:c",
                              "re..fs",
                              "refs/heads/.hidden:x",
                              "refs/heads/x.lock",
                              "refs//x",
                              "/refs/x",
                              "refs/x/",
                              "refs/x.",
                              "a~1",
                              "a^",
                              "a?",
                              "a[",
                              "a\\b",
                              "refs/@{x}",
                              "HEAD/x",
                              "FETCH_HEAD/x",
                              "AB/x",
                              "a\x01",
                              "+:x y"}) {
    qxtest::TempDir admin;
    std::string quoted;  // the value as the configuration file spells it
    // A backslash starts an escape in a configuration value, so a\b is written as a\\b and parsed
    // back to a\b, the text the message must quote.
    for (const char* c = invalid; *c != '\0'; ++c) quoted += *c == '\\' ? std::string("\\\\") : std::string(1, *c);
    qxtest::WriteFile(admin / "config", "[remote \"o\"]\n\turl = u\n\tfetch = " + quoted + "\n");
    auto r = ListRemotes(admin.path());
    ASSERT_FALSE(r) << invalid;
    EXPECT_EQ(r.error().message(), std::string("'") + invalid + "' is not a valid refspec.");
  }
}

// git's syntax: quoted values with escapes and inline comments, continuation
// lines, the old "[section.sub]" form, a header and an entry on one line.
TEST(ListRemotes, ConfigurationSyntax) {
  qxtest::TempDir admin;
  qxtest::WriteFile(admin / "config",
                    "\xef\xbb\xbf# comment\n[remote \"a\\\"b\"]\r\n\tURL = \" sp  \\\"q\\\" \" ; note\n"
                    "[remote \"c\"] url = one\\\n two # more\n[remote.D]\n\turl=x  y\t\n");
  // Spaces inside quotes survive, the continued line joins to "one two", and the unquoted "x  y"
  // keeps its inner spaces but loses the trailing tab. The old header form lowercases D to d.
  EXPECT_EQ(RemotesOf(admin.path()), (std::vector<std::string>{"a\"b:  sp  \"q\" ", "c: one two", "d: x  y"}));
}

// Only the repository's own file counts: what it includes is not taken over.
TEST(ListRemotes, IgnoresIncludedFiles) {
  qxtest::TempDir admin;
  qxtest::WriteFile(admin / "extra", "[remote \"included\"]\n\turl = from-include\n");
  qxtest::WriteFile(admin / "config",
                    "[include]\n\tpath = extra\n[remote \"own\"]\n\turl = mine\n"
                    "[includeIf \"gitdir:/\"]\n\tpath = extra\n");
  EXPECT_EQ(RemotesOf(admin.path()), std::vector<std::string>{"own: mine"});
  // Never opened, so a FIFO there cannot block the read.
  std::filesystem::remove(admin / "extra");
  // Asserted, because without the FIFO the last check would pass against a merely missing file.
  ASSERT_EQ(::mkfifo((admin / "extra").c_str(), 0600), 0);
  EXPECT_EQ(RemotesOf(admin.path()), std::vector<std::string>{"own: mine"});
}

}  // namespace
}  // namespace quorvix::repo

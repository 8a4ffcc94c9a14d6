#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <limits>

#include "common/testutil.h"
#include "support/checked.h"
#include "support/error.h"
#include "support/files.h"
#include "support/instant.h"
#include "support/paths.h"
#include "support/platform.h"
#include "support/url.h"
#include "support/uuid.h"

namespace quorvix {
namespace {

TEST(BaseName, WindowsRulesOnEveryPlatform) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{{"", "."},
                                                   {".", "."},
                                                   {"/home/u/app", "app"},
                                                   {"/home/u/app/", "app"},
                                                   {"C:\\src\\app\\", "app"},
                                                   {"C:\\", "\\"},
                                                   {"C:", "\\"},
                                                   {"/", "\\"},
                                                   {"//", "\\"},
                                                   {"\\\\host\\share", "\\"},
                                                   {"\\\\host\\share\\dir", "dir"},
                                                   {"\\\\?\\C:\\x\\y", "y"},
                                                   {"\\\\.\\pipe", "\\"},
                                                   {"\\??\\C:\\a", "a"},
                                                   {"~/work/app", "app"},
                                                   {"a\\b/c", "c"},
                                                   {"relative", "relative"}}) {
    EXPECT_EQ(BaseName(c.in), c.want) << c.in;
  }
}

TEST(Uuid, Version5InUrlNamespaceMatchesPublishedValue) {
  // Python: uuid.uuid5(uuid.NAMESPACE_URL, "http://python.org/")
  EXPECT_EQ(UuidV5Url("http://python.org/"), "4c565f0d-3f5a-5890-b41b-20cf47701c5e");
  // SHA-1's padding: 16 bytes of namespace and the name fill 55 bytes (one block
  // with the length), 56 (two), 63 and 64 (a whole block, the length in the next).
  struct Case {
    std::string name, want;
  };
  for (const Case& c : {Case{"", "1b4db7eb-4057-5ddf-91e0-36dec72071f5"},
                        Case{std::string(39, 'a'), "615eac0e-03db-567b-8580-916c1aca1cc2"},
                        Case{std::string(40, 'a'), "c5c985c8-6875-5a42-b6e3-2872703afed4"},
                        Case{std::string(47, 'a'), "60100e11-180f-59cb-911f-bdb3aa734c9d"},
                        Case{std::string(48, 'a'), "aa33c522-9edc-58a5-b5af-e2a12995886e"},
                        Case{std::string(112, 'a'), "237275f4-1121-5532-bfe3-f5091e4fce65"},
                        Case{"C:\\Users\\Jos\xc3\xa9\\repo", "6b5fc4b3-b85b-55ad-bb02-27d1460fa029"}}) {
    EXPECT_EQ(UuidV5Url(c.name), c.want) << c.name.size();
  }
}

// Every way of writing one remote's address gives one text, and so one ID.
TEST(RepositoryAddress, OneTextPerRemote) {
  struct Case {
    const char* url;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"git@github.com:org/repo.git", "github.com/org/repo"},
           {"ssh://git@github.com/org/repo", "github.com/org/repo"},
           {"https://user@github.com/org/repo.git/", "github.com/org/repo"},
           {"https://user:secret@GitHub.COM:443/org/repo?x=1#f", "github.com/org/repo"},
           {"HTTPS://github.com/org/repo/", "github.com/org/repo"},
           {"git+ssh://git@github.com:22/org/repo.git", "github.com/org/repo"},
           {"ssh://git@github.com:022/org/repo", "github.com/org/repo"},
           {"http://host:80/org/repo", "host/org/repo"},
           {"git://host:9418/org/repo", "host/org/repo"},
           // Path case is kept, but for hosts that ignore it; another port is another server.
           {"https://host.example/Org/Repo.git", "host.example/Org/Repo"},
           {"https://github.com/Org/Repo.git", "github.com/org/repo"},
           {"git@GitLab.com:Group/Sub/Repo.git", "gitlab.com/group/sub/repo"},
           {"https://user@bitbucket.org/Team/Repo.git", "bitbucket.org/team/repo"},
           {"https://gitlab.example/Group/Repo", "gitlab.example/Group/Repo"},
           {"https://github.com:8443/Org/Repo", "github.com:8443/Org/Repo"},
           // One Azure DevOps repository, however written.
           {"https://Org@dev.azure.com/Org/My%20Project/_git/Repo", "dev.azure.com/org/my%20project/_git/repo"},
           {"git@ssh.dev.azure.com:v3/Org/My%20Project/Repo", "dev.azure.com/org/my%20project/_git/repo"},
           {"ssh://git@ssh.dev.azure.com/v3/org/My%20Project/repo", "dev.azure.com/org/my%20project/_git/repo"},
           {"https://org.visualstudio.com/My%20Project/_git/Repo", "dev.azure.com/org/my%20project/_git/repo"},
           {"https://org.visualstudio.com/DefaultCollection/My%20Project/_git/Repo",
            "dev.azure.com/org/my%20project/_git/repo"},
           {"org@vs-ssh.visualstudio.com:v3/org/My%20Project/Repo", "dev.azure.com/org/my%20project/_git/repo"},
           {"git@ssh.dev.azure.com:v3/org/project", "ssh.dev.azure.com/v3/org/project"},
           {"ssh://git@host:2222/org/repo.git", "host:2222/org/repo"},
           {"https://host:8443/org/repo", "host:8443/org/repo"},
           {"https://[2001:DB8::1]:443/repo.git", "[2001:db8::1]/repo"},
           {"https://[2001:db8::1]:8443/repo", "[2001:db8::1]:8443/repo"},
           // scp-like paths are relative to the login's home, as on hosting services.
           {"host:/srv/git/repo.git", "host/srv/git/repo"},
           {"ssh://host/srv/git/repo", "host/srv/git/repo"},
           {"user@host:~user/repo", "host/~user/repo"},
           // Local paths stay paths.
           {"/srv/git/repo.git", "/srv/git/repo"},
           {"file:///srv/git/repo", "/srv/git/repo"},
           {"/home/u/app/.git", "/home/u/app"},
           {"/home/u/app", "/home/u/app"},
           {"C:/src/app.git", "C:/src/app"},
           {"../sibling/", "../sibling"},
           {"  https://github.com/org/repo.git\n", "github.com/org/repo"},
       }) {
    EXPECT_EQ(RepositoryAddress(c.url), c.want) << c.url;
  }
}

TEST(Instant, ZeroOrderingAndCivilFields) {
  Instant zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.InUtc().year, 1);
  // 2024-03-09 23:30 at -05:00 is 2024-03-10 04:30 UTC.
  Instant t = Instant::FromCivil({2024, 3, 9, 23, 30, 0, 0}, -5 * 3600);
  EXPECT_EQ(FormatDate(t), "2024-03-09");
  EXPECT_EQ(t.InUtc().day, 10);
  EXPECT_EQ(t.InUtc().hour, 4);
  Instant same_moment = Instant::FromUnix(t.unix_seconds(), 0, 3600, "");
  EXPECT_EQ(t, same_moment);
  EXPECT_FALSE(t.SameAs(same_moment));
  EXPECT_LT(zero, t);
  EXPECT_EQ(FormatDate(Instant::FromUnix(-86400 * 366)), "1968-12-31");
}

TEST(AddCount, RefusesASumPastEitherEnd) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t total, count;
    bool fits;
    int64_t after;
  } cases[] = {
      {40, 2, true, 42},          {kMax - 1, 1, true, kMax}, {kMax, 1, false, kMax},
      {kMin + 1, -1, true, kMin}, {kMin, -1, false, kMin},
  };
  for (const Case& c : cases) {
    int64_t total = c.total;
    EXPECT_EQ(AddCount(total, c.count), c.fits) << c.total << " + " << c.count;
    EXPECT_EQ(total, c.after) << c.total << " + " << c.count;
  }
}

TEST(ErrorValue, WrapKeepsCause) {
  Error inner("reference not found", ErrorCode::NotFound);
  Error outer = Error::Wrap("failed to get HEAD", inner);
  EXPECT_EQ(outer.message(), "failed to get HEAD: reference not found");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "reference not found");
  EXPECT_TRUE(outer.Has(ErrorCode::NotFound));
  EXPECT_FALSE(Error::Wrap("x", Error("y", ErrorCode::Http, 503)).Has(ErrorCode::NotFound));
  EXPECT_EQ(Error::Wrap("x", Error("y", ErrorCode::Http, 503)).http_status(), 503);
}

TEST(ExpandHome, TildeForms) {
#ifdef _WIN32
  EXPECT_EQ(*ExpandHome("~/work/app", "C:\\Users\\u"), "C:\\Users\\u\\work/app");
  EXPECT_EQ(*ExpandHome("~/work/app", "C:\\Users\\u\\"), "C:\\Users\\u\\work/app");
  // Only a forward slash ends the user name, as everywhere.
  EXPECT_EQ(*ExpandHome("~\\work", "C:\\Users\\u"), "~\\work");
  const char* unset = "%userprofile% is not defined";
#else
  EXPECT_EQ(*ExpandHome("~/work/app", "/home/u"), "/home/u/work/app");
  EXPECT_EQ(*ExpandHome("~/work/app", "/home/u/"), "/home/u/work/app");
  EXPECT_EQ(*ExpandHome("~root/x"), "/root/x");
  const char* unset = "$HOME is not defined";
#endif
  EXPECT_EQ(*ExpandHome("/abs/~/x", "/home/u"), "/abs/~/x");
  EXPECT_FALSE(ExpandHome("~no-such-user-qx/x", "/home/u").has_value());
  // An unknown home fails only the paths that need it, as an unset HOME did.
  auto unknown = ExpandHome("~/x", "");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), unset);
  EXPECT_EQ(*ExpandHome("rel/x", ""), "rel/x");
}

// Paths inside a repository are recorded with '/' on every system; a backslash
// is part of a name there.
TEST(JoinTreePath, AlwaysASlash) {
  EXPECT_EQ(JoinTreePath("", "a"), "a");
  EXPECT_EQ(JoinTreePath("d", "a"), "d/a");
  EXPECT_EQ(JoinTreePath("d/e", "a"), "d/e/a");
  EXPECT_EQ(JoinTreePath("d\\", "a"), "d\\/a");
}

TEST(JoinPath, OneSeparatorOfTheSystem) {
  const std::string sep(1, platform::kPathSeparator);
  EXPECT_EQ(JoinPath("", "a"), "a");
  EXPECT_EQ(JoinPath("d", "a"), "d" + sep + "a");
  EXPECT_EQ(JoinPath("d/", "a"), "d/a");
  EXPECT_EQ(JoinPath("/", "a"), "/a");
#ifdef _WIN32
  EXPECT_EQ(JoinPath("C:\\", "a"), "C:\\a");
#endif
}

TEST(ReadRegularFile, ContentOrTheStepThatFailed) {
  qxtest::TempDir d;
  qxtest::WriteFile(d / "f", "0123456789");
  EXPECT_EQ(*ReadRegularFile(d / "f"), "0123456789");
  EXPECT_EQ(*ReadRegularFile(d / "f", 10), "0123456789");  // exactly at the limit
  struct Case {
    std::string path;
    size_t limit;
    std::string step;
    int err;
  };
  std::vector<Case> cases = {Case{d / "missing", 100, "open", ENOENT}, Case{d.path(), 100, "read", EISDIR},
                             Case{d / "f", 9, "read", EFBIG}};
#ifdef _WIN32
  // Devices: the null device reads empty, and the console's input, which would
  // wait for a key, fails at once (refused where there is no console to open).
  cases.push_back(Case{"NUL", 100, "read", EINVAL});
  EXPECT_FALSE(ReadRegularFile("CONIN$", 100).has_value());
#else
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
  cases.push_back(Case{d / "fifo", 100, "read", EINVAL});
#endif
  for (const Case& c : cases) {
    auto r = ReadRegularFile(c.path, c.limit);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().step, c.step) << c.path;
    EXPECT_EQ(r.error().err, c.err) << c.path;
  }
}

}  // namespace
}  // namespace quorvix

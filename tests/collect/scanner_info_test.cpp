#include <filesystem>

#include <gtest/gtest.h>

#include "collect/scanner.h"
#include "common/testutil.h"
#include "repo/history.h"
#include "repo/reader_fixtures.h"
#include "support/uuid.h"

namespace quorvix::collect {
using namespace quorvix::repo;
namespace {

using qxtest::ScopedEnv;
using readertest::ScopedCwd;

std::string Describe(const Instant& t) {
  return std::to_string(t.unix_seconds()) + " " + std::to_string(t.offset_seconds()) + " \"" + t.zone_name() + "\"";
}

Result<models::Repository> InfoOf(const std::string& path, const std::string& home_dir = "") {
  auto scanner = Scanner::NewScanner(path, {.threads = 1, .progress = nullptr, .home_dir = home_dir});
  if (!scanner) return std::unexpected(scanner.error());
  return scanner->GetRepositoryInfo();
}

std::string ErrorOf(const std::string& path) {
  auto info = InfoOf(path);
  return info ? "no error" : info.error().message();
}

TEST(GetRepositoryInfo, LinearHistoryTakesAuthorTimesInTheirOwnOffsets) {
  qxtest::TempDir tmp;
  qxtest::GitRepo repo(tmp / "app");
  // Committer dates differ on purpose: only author times count.
  readertest::CommitAt(repo, "R", "2024-01-01T10:00:00 +0530", "2030-01-01T00:00:00 +0000");
  readertest::CommitAt(repo, "A", "2024-02-01T10:00:00 -0800", "2030-01-02T00:00:00 +0000");
  // HEAD authored before its parent: the dates are the earliest and the latest.
  readertest::CommitAt(repo, "B", "2023-06-01T10:00:00 -0030", "2030-01-03T00:00:00 +0000");
  repo.Git({"remote", "add", "origin", "https://example.com/app.git"});

  auto info = InfoOf(repo.dir());
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->ID, UuidV5Url("example.com/app"));  // the remote's address
  EXPECT_EQ(info->Name, "app");
  EXPECT_EQ(info->Path, repo.dir());
  EXPECT_EQ(info->URL, "https://example.com/app.git");
  // 2023-06-01T10:00:00 at -00:30 (stored as "-0030", which reads as 30 minutes
  // east: the minutes take the sign of the hours only) and 2024-01-01T10:00:00 at +05:30.
  EXPECT_EQ(Describe(info->FirstCommit), "1685615400 1800 \"\"");
  EXPECT_EQ(Describe(info->LastCommit), "1706810400 -28800 \"\"");
}

TEST(GetRepositoryInfo, MergeHistorySpansTheEarliestAndLatestCommits) {
  qxtest::TempDir tmp;
  qxtest::GitRepo repo(tmp / "r");
  readertest::BuildMergeExample(repo);
  auto info = InfoOf(repo.dir());
  ASSERT_TRUE(info) << info.error().message();
  // R: 2024-01-01T10:00:00 +0100 (the walk ends on F1); M: 2024-01-06T10:00:00 +0100.
  EXPECT_EQ(Describe(info->FirstCommit), "1704099600 3600 \"\"");
  EXPECT_EQ(Describe(info->LastCommit), "1704531600 3600 \"\"");
}

TEST(GetRepositoryInfo, NameAndPathAreTheRepositoryTop) {
  qxtest::TempDir tmp;
  qxtest::GitRepo work(tmp / "work/app");
  work.Commit("one");
  qxtest::GitRepo bare(tmp / "store.git", /*bare=*/true);
  work.Git({"push", "-q", bare.dir(), "main"});

  struct Case {
    std::string path, name;
  };
  for (const Case& c : std::vector<Case>{{tmp / "work/app/", "app"},
                                         {tmp / "work/app/.git", "app"},  // the work tree's, as the ID
                                         {tmp / "store.git", "store.git"},
                                         {tmp / "work/../work/app", "app"}}) {
    auto info = InfoOf(c.path);
    ASSERT_TRUE(info) << c.path << ": " << info.error().message();
    EXPECT_EQ(info->Name, c.name);
    EXPECT_EQ(info->Path, c.path == tmp / "work/app/.git" || c.path == tmp / "store.git" ? c.path : tmp / "work/app");
  }

  {
    ScopedCwd cwd(tmp / "work/app");
    // The path is the top of the work tree, whatever was typed.
    auto dot = InfoOf(".");
    ASSERT_TRUE(dot) << dot.error().message();
    EXPECT_EQ(dot->Name, "app");
    EXPECT_EQ(dot->Path, tmp / "work/app");
    auto empty = InfoOf("");
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(empty->Name, "app");
    EXPECT_EQ(empty->Path, tmp / "work/app");
  }

  // "~/" is the home the command read, never the environment's HOME.
  ScopedEnv home("HOME", tmp / "elsewhere");
  auto tilde = InfoOf("~/app", tmp / "work");
  ASSERT_TRUE(tilde) << tilde.error().message();
  EXPECT_EQ(tilde->Name, "app");
  EXPECT_EQ(tilde->Path, tmp / "work/app");
  EXPECT_EQ(ErrorOf("~/app"), "failed to open repository at '~/app': $HOME is not defined");
}

TEST(GetRepositoryInfo, RemoteUrlIsOptional) {
  qxtest::TempDir tmp;
  qxtest::GitRepo repo(tmp / "r");
  repo.Commit("one");
  std::string config = repo.dir() + "/.git/config";

  auto url_of = [&]() {
    auto info = InfoOf(repo.dir());
    return info ? info->URL : "error: " + info.error().message();
  };
  EXPECT_EQ(url_of(), "");
  repo.Git({"config", "remote.mirror.pushurl", "https://push.example/r"});
  repo.Git({"config", "url.ssh://git@example.com/.insteadOf", "https://push.example/"});
  EXPECT_EQ(url_of(), "ssh://git@example.com/r");

  qxtest::WriteFile(config, qxtest::ReadFile(config) + "[remote \"broken\"\n");
  EXPECT_EQ(url_of(), "");
  std::filesystem::remove(config);
  EXPECT_EQ(url_of(), "");
}

TEST(GetRepositoryInfo, FailurePhrases) {
  qxtest::TempDir tmp;
  qxtest::GitRepo empty(tmp / "empty");
  EXPECT_EQ(ErrorOf(empty.dir()), "failed to get HEAD: the current branch 'main' has no commits yet");
  // HEAD naming a branch that does not exist, beside others that do: the same.
  qxtest::GitRepo other(tmp / "other");
  other.Commit("one");
  qxtest::WriteFile(other.dir() + "/.git/HEAD", "ref: refs/heads/next\n");
  EXPECT_EQ(ErrorOf(other.dir()), "failed to get HEAD: the current branch 'next' has no commits yet");

  qxtest::GitRepo repo(tmp / "r");
  repo.Write("sub/f", "x\n");
  repo.Commit("one");
  EXPECT_EQ(ErrorOf(tmp / "missing"),
            "failed to open repository at '" + tmp / "missing" + "': no such file or directory");

  // HEAD naming a blob: the walk cannot start.
  std::string blob = readertest::Trimmed(repo.Git({"rev-parse", "HEAD:sub/f"}));
  std::string head = repo.Head();
  qxtest::WriteFile(repo.dir() + "/.git/HEAD", blob + "\n");
  EXPECT_EQ(ErrorOf(repo.dir()), "failed to get commit log: object not found");

  // HEAD leading out of the administrative directory is not followed.
  qxtest::WriteFile(tmp / "outside", head + "\n");
  qxtest::WriteFile(repo.dir() + "/.git/HEAD", "ref: ../../outside\n");
  EXPECT_EQ(ErrorOf(repo.dir()), "failed to get HEAD: reference not found");

  qxtest::GitRepo origin(tmp / "origin");
  for (const char* n : {"R", "A", "B"}) origin.Commit(n);
  readertest::Git(tmp.path(), {"clone", "-q", "--depth", "1", "file://" + origin.dir(), tmp / "shallow"});

  // A failed call leaves the scanner usable.
  auto scanner = Scanner::NewScanner(tmp / "shallow");
  ASSERT_TRUE(scanner);
  std::filesystem::rename(tmp / "shallow/.git/HEAD", tmp / "HEAD.saved");
  EXPECT_FALSE(scanner->GetRepositoryInfo());
  std::filesystem::rename(tmp / "HEAD.saved", tmp / "shallow/.git/HEAD");
  EXPECT_TRUE(scanner->GetRepositoryInfo());
}

TEST(NewScanner, WorkingDirectoryThatNoLongerExists) {
  qxtest::TempDir tmp;
  qxtest::MakeDirs(tmp / "gone");
  ScopedCwd cwd(tmp / "gone");
  std::filesystem::remove(tmp / "gone");
  auto scanner = Scanner::NewScanner("");
  ASSERT_FALSE(scanner);
  EXPECT_EQ(scanner.error().message(), "failed to get current directory: getcwd: no such file or directory");
}

// The reader never writes: a read-only fixture reads the same, and nothing in it
// changes (shown by a snapshot, which also holds when the tests run as root).
TEST(ReadOnlyRepository, EveryReadLeavesTheRepositoryUntouched) {
  qxtest::TempDir tmp;
  qxtest::GitRepo repo(tmp / "r");
  auto m = readertest::BuildMergeExample(repo);
  repo.Git({"tag", "v1"});
  repo.Git({"pack-refs", "--all"});
  repo.Git({"remote", "add", "origin", "https://example.com/r.git"});
  repo.Git({"gc", "-q"});
  readertest::MakeReadOnly(repo.dir());
  auto before = readertest::TakeSnapshot(repo.dir());

  auto scanner = Scanner::NewScanner(repo.dir());
  ASSERT_TRUE(scanner) << scanner.error().message();
  auto info = scanner->GetRepositoryInfo();
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->URL, "https://example.com/r.git");
  auto refs = scanner->repo().References();
  ASSERT_TRUE(refs) << refs.error().message();
  EXPECT_GE(refs->size(), 4u);
  auto walk = HistoryWalk::Prepare(scanner->repo(), ObjectId{});
  ASSERT_TRUE(walk);
  size_t commits = 0;
  EXPECT_TRUE(walk->Run([&](const ObjectId&, const CommitObject&) -> Result<WalkControl> {
    ++commits;
    return WalkControl::Continue;
  }));
  EXPECT_EQ(commits, m.ids.size());

  EXPECT_EQ(readertest::TakeSnapshot(repo.dir()), before);
}

}  // namespace
}  // namespace quorvix::collect

// Files of a repository's directories made too large: each is read up to its
// cap and refused past it, by its size on disk before a byte is read, so even
// a sparse file of gigabytes fails at once and within a memory limit.

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostile/hostile_util.h"

namespace {

namespace fs = std::filesystem;
using hostile::FirstErrorMessage;
using hostile::Measured;
using hostile::RunBinary;
using qxtest::GitRepo;
using qxtest::TempDir;

constexpr size_t kKiB = 1024, kMiB = 1024 * 1024;
constexpr size_t kMemoryLimitMb = 3072;

// A file written at a chosen size: `head`, then `fill` (a NUL fill is a hole,
// which takes no disk), then `tail`.
struct SizedFile {
  std::string path;
  size_t cap = 0;
  std::string head;
  char fill = '\0';
  std::string tail;
  std::string cwd;  // where the scan runs
  // What a scan of the file at exactly its cap says: empty for success, else
  // the end of the error message (the content, not the size, refused).
  std::string at_cap_error;
};

void WriteSized(const SizedFile& f, size_t size) {
  ASSERT_GE(size, f.head.size() + f.tail.size());
  std::string text = f.head;
  if (f.fill != '\0') text.append(size - f.head.size() - f.tail.size(), f.fill);
  if (fs::exists(f.path)) fs::permissions(f.path, fs::perms::owner_read | fs::perms::owner_write);
  qxtest::WriteFile(f.path, text);
  if (f.fill == '\0') fs::resize_file(f.path, size - f.tail.size());
  std::ofstream(f.path, std::ios::binary | std::ios::app) << f.tail;
  ASSERT_EQ(fs::file_size(f.path), size);
}

TEST(RepositoryFiles, EachIsReadUpToItsCapAndRefusedPastIt) {
  struct Case {
    std::string name;
    std::function<SizedFile(const GitRepo&, const TempDir&)> make;
    std::vector<size_t> more_sizes = {};  // refused too
  };
  auto linked = [](const GitRepo& repo, const TempDir& tmp) {
    repo.Git({"worktree", "add", "-q", tmp / "wt"});
    return tmp / "wt";
  };
  const std::vector<Case> cases = {
      {"config",
       [](const GitRepo& repo, const TempDir&) {
         std::string path = repo.dir() + "/.git/config";
         return SizedFile{path, 64 * kMiB, qxtest::ReadFile(path) + "#", '\0', "\n", repo.dir(), ""};
       },
       {size_t{3} << 30}},  // sparse: 4 KB on disk
      {"config.worktree",
       [](const GitRepo& repo, const TempDir&) {
         repo.Git({"config", "extensions.worktreeConfig", "true"});
         return SizedFile{repo.dir() + "/.git/config.worktree", 64 * kMiB, "#", '\0', "\n", repo.dir(), ""};
       }},
      {"HEAD",
       [](const GitRepo& repo, const TempDir&) {
         return SizedFile{repo.dir() + "/.git/HEAD", 64 * kKiB, "ref: refs/heads/main", '\n', "", repo.dir(), ""};
       }},
      {"a loose reference",
       [](const GitRepo& repo, const TempDir&) {
         return SizedFile{
             repo.dir() + "/.git/refs/heads/main", 64 * kKiB, repo.Head() + "\n", '\0', "", repo.dir(), ""};
       }},
      {"packed-refs",
       [](const GitRepo& repo, const TempDir&) {
         repo.Git({"pack-refs", "--all"});
         std::string path = repo.dir() + "/.git/packed-refs";
         return SizedFile{path, 512 * kMiB, qxtest::ReadFile(path) + "#", '\0', "\n", repo.dir(), ""};
       }},
      {"shallow",
       [](const GitRepo& repo, const TempDir&) {
         return SizedFile{repo.dir() + "/.git/shallow", 256 * kMiB, repo.Head() + "\n", '\0', "", repo.dir(),
                          "malformed shallow file"};
       }},
      {"commondir",
       [&](const GitRepo& repo, const TempDir& tmp) {
         std::string wt = linked(repo, tmp);
         return SizedFile{repo.dir() + "/.git/worktrees/wt/commondir", 64 * kKiB, "../..\n", '\0', "", wt, ""};
       }},
      {"the .git file",
       [&](const GitRepo& repo, const TempDir& tmp) {
         std::string wt = linked(repo, tmp);
         return SizedFile{wt + "/.git", 64 * kKiB, "gitdir: " + repo.dir() + "/.git/worktrees/wt\n", '\0', "", wt, ""};
       }},
      {"alternates",
       [](const GitRepo& repo, const TempDir&) {
         return SizedFile{repo.dir() + "/.git/objects/info/alternates", 1 * kMiB, "#", '\0', "\n", repo.dir(), ""};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    GitRepo repo(tmp / "w");
    repo.Write("a.txt", "alpha\n");
    repo.Commit("one");
    const SizedFile f = c.make(repo, tmp);

    WriteSized(f, f.cap);
    Measured at = RunBinary({"scan"}, f.cwd, {}, std::chrono::seconds(120), kMemoryLimitMb);
    EXPECT_FALSE(at.timed_out);
    if (f.at_cap_error.empty()) {
      EXPECT_EQ(at.status, 0) << at.err;
      EXPECT_NE(at.out.find("Total Commits: 1\n"), std::string::npos) << at.out;
    } else {
      EXPECT_EQ(at.status, 1);
      EXPECT_TRUE(FirstErrorMessage(at.err).ends_with(": " + f.at_cap_error)) << at.err;
    }

    std::vector<size_t> sizes = {f.cap + 1};
    sizes.insert(sizes.end(), c.more_sizes.begin(), c.more_sizes.end());
    for (size_t size : sizes) {
      SCOPED_TRACE(std::to_string(size) + " bytes");
      WriteSized(f, size);
      Measured past = RunBinary({"scan"}, f.cwd, {}, std::chrono::seconds(120), kMemoryLimitMb);
      EXPECT_FALSE(past.timed_out);
      EXPECT_EQ(past.status, 1);
      const std::string message = FirstErrorMessage(past.err);
      EXPECT_TRUE(message.ends_with(": read " + qxtest::ShownPath(f.path) + ": larger than " + std::to_string(f.cap) +
                                    " bytes"))
          << past.err;
      EXPECT_EQ(past.err, "Error: " + message + "\n");
    }
  }
}

}  // namespace

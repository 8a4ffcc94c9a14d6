// Hostile objects under a time and memory limit: a delta chain that loops, text
// files far past git's big-file threshold, a tiny delta that expands to a GiB,
// and memory running out. Each run ends within its limits with an error or with
// counts, never a hang or an abort.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/objects.h"
#include "hostile/hostile_util.h"

namespace {

using hostile::CommitText;
using hostile::Measured;
using hostile::RunBinary;
using hostile::TreeEntry;
using hostile::WriteObject;
using qxtest::FakeService;
using qxtest::GitRepo;
using qxtest::TempDir;

constexpr const char* kToken = "t0k";
constexpr auto kTime = std::chrono::seconds(60);  // "within seconds", with room for the sanitizer build
constexpr long kMemoryMb = 2048;

// A name for a forged object: nothing checks that it is the hash of the content.
std::string NameOf(const std::string& seed) { return qxtest::ToHex(qxtest::Sha1(seed)); }

std::string Summary(const std::string& out, const std::string& label) {
  const std::string key = "   " + label + ": ";
  const size_t at = out.find(key);
  return at == std::string::npos ? "" : out.substr(at + key.size(), out.find('\n', at) - at - key.size());
}

void ExpectFailure(const Measured& r, const std::string& message) {
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Error: " + message + "\n"), std::string::npos) << r.err;
}

// HEAD's history: `files` (path -> blob name) in a root commit, then each later
// tree in a commit of its own. Returns the commits' names, oldest first.
std::vector<std::string> History(const std::string& git,
                                 const std::vector<std::vector<std::pair<std::string, std::string>>>& trees) {
  std::vector<std::string> commits;
  for (const auto& files : trees) {
    std::string tree;
    for (const auto& [path, blob] : files) tree += TreeEntry("100644", path, blob);
    std::vector<std::string> parents;
    if (!commits.empty()) parents.push_back(commits.back());
    commits.push_back(
        WriteObject(git, "commit",
                    CommitText(WriteObject(git, "tree", tree), parents, "c" + std::to_string(commits.size()),
                               1704110400 + 86400 * static_cast<long long>(commits.size()))));
  }
  qxtest::WriteFile(git + "/refs/heads/main", commits.back() + "\n");
  return commits;
}

// A 64 KiB text and a delta of it made of copies of the whole of it, `size` bytes
// (a multiple of 64 KiB), in a pack of a few hundred bytes. Returns the names of
// the text and of the delta.
std::pair<std::string, std::string> WriteExpandingDelta(const std::string& git, uint64_t size) {
  std::string text;
  while (text.size() < 0x10000) text += "0123456789abcde\n";
  std::string expand = qxtest::DeltaHeader(text.size(), size);
  for (uint64_t done = 0; done < size; done += text.size()) expand += qxtest::DeltaCopy(0, text.size());
  const std::string base = NameOf("base"), delta = NameOf("expanded to " + std::to_string(size));
  const std::string pack =
      qxtest::WritePack(git + "/objects", {qxtest::WholeEntry(3, text, base), qxtest::OfsDeltaEntry(expand, delta, 0)});
  EXPECT_LT(qxtest::ReadFile(pack).size(), 1000u);
  return {base, delta};
}

// Two deltas by name of each other, in a pack of some hundred bytes whose index
// and checksum agree with it. Returns the name of one of them.
std::string WriteDeltaLoop(const std::string& git) {
  const std::string a = NameOf("loop a"), b = NameOf("loop b");
  const std::string delta = qxtest::DeltaHeader(4, 4) + qxtest::DeltaCopy(0, 4);
  qxtest::WritePack(git + "/objects", {qxtest::RefDeltaEntry(delta, a, b), qxtest::RefDeltaEntry(delta, b, a)});
  return a;
}

// The loop reached by the history (scan) and by a tag alone (push): an error
// naming the object, at once. It used to grow without end, or spin for ever.
TEST(HostileObjects, DeltaLoopIsACorruptObject) {
  const std::string why = ": delta chain returns to an entry already seen";
  {
    TempDir tmp;
    GitRepo repo(tmp / "w");
    const std::string git = repo.dir() + "/.git";
    const std::string loop = WriteDeltaLoop(git);
    std::string tree = WriteObject(git, "tree", TreeEntry("100644", "a.txt", WriteObject(git, "blob", "a\n")));
    qxtest::WriteFile(git + "/refs/heads/main", WriteObject(git, "commit", CommitText(tree, {loop}, "top")) + "\n");
    Measured scan = RunBinary({"scan"}, repo.dir(), {}, kTime, kMemoryMb);
    ExpectFailure(scan, "failed to scan repository: failed to iterate commits: corrupt object " + loop + why);
  }
  {
    TempDir tmp;
    GitRepo repo(tmp / "w");
    repo.Write("a.txt", "a\n");
    repo.Commit("one");
    const std::string loop = WriteDeltaLoop(repo.dir() + "/.git");
    qxtest::WriteFile(repo.dir() + "/.git/refs/tags/loop", loop + "\n");
    FakeService svc;
    Measured push = RunBinary({"push"}, repo.dir(), qxtest::ServiceEnv(svc.url(), kToken), kTime, kMemoryMb);
    ExpectFailure(push, "failed to extract commits: failed to read tag loop: corrupt object " + loop + why);
    EXPECT_TRUE(qxtest::SentCommits(svc).empty());
  }
}

// Two versions of a 600 MiB text file (over git's 512 MiB big-file threshold) in a
// pack of about a megabyte, the second moved to a new path: listed with 0 lines
// each, as binary, and inflated neither for line counts nor for rename pairing.
TEST(HostileObjects, HugeTextBlobsCountAsBinary) {
  constexpr uint64_t kSize = uint64_t{600} << 20;
  TempDir tmp;
  GitRepo repo(tmp / "w");
  const std::string git = repo.dir() + "/.git";
  const std::string v1 = NameOf("huge v1"), v2 = NameOf("huge v2");
  qxtest::PackEntry first = qxtest::WholeEntry(3, "", v1), second = qxtest::WholeEntry(3, "", v2);
  first.size = second.size = kSize;
  first.deflated = qxtest::DeflateRepeated("a line of text, one of many\n", kSize);
  second.deflated = qxtest::DeflateRepeated("another line of text, one of many more\n", kSize);
  qxtest::WritePack(git + "/objects", {first, second});
  const std::string small1 = WriteObject(git, "blob", "one\ntwo\n"),
                    small2 = WriteObject(git, "blob", "one\ntwo\nthree\n");
  const auto commits =
      History(git, {{{"big.txt", v1}, {"small.txt", small1}}, {{"moved.txt", v2}, {"small.txt", small2}}});

  Measured scan = RunBinary({"scan"}, repo.dir(), {}, kTime, kMemoryMb);
  EXPECT_FALSE(scan.timed_out);
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(Summary(scan.out, "Total Files"), "3");
  EXPECT_EQ(Summary(scan.out, "Lines Added"), "3");
  EXPECT_EQ(Summary(scan.out, "Lines Deleted"), "0");

  FakeService svc;
  Measured push = RunBinary({"push"}, repo.dir(), qxtest::ServiceEnv(svc.url(), kToken), kTime, kMemoryMb);
  ASSERT_EQ(push.status, 0) << push.err;
  auto sent = qxtest::SentCommits(svc);
  ASSERT_EQ(sent.size(), 2u);
  const qxtest::SentCommit* root = qxtest::FindSent(sent, commits[0]);
  const qxtest::SentCommit* change = qxtest::FindSent(sent, commits[1]);
  ASSERT_TRUE(root != nullptr && change != nullptr);
  EXPECT_EQ(root->Paths(), (std::vector<std::string>{"big.txt", "small.txt"}));
  EXPECT_EQ(root->lines_added, 2);
  EXPECT_EQ(change->Paths(), (std::vector<std::string>{"big.txt", "moved.txt", "small.txt"}));
  EXPECT_EQ(change->lines_added, 1);
  EXPECT_EQ(change->lines_deleted, 0);
}

// A pack of a few hundred bytes: a 64 KiB text, then a delta of it made of 16,384
// copies of it, one GiB. The delta's result counts as binary without being built.
TEST(HostileObjects, DeltaExpandingToOneGiBCountsAsBinary) {
  TempDir tmp;
  GitRepo repo(tmp / "w");
  const std::string git = repo.dir() + "/.git";
  const auto [base, huge] = WriteExpandingDelta(git, uint64_t{1} << 30);
  const auto commits = History(git, {{{"big.txt", base}}, {{"big.txt", huge}}});

  Measured scan = RunBinary({"scan"}, repo.dir(), {}, kTime, kMemoryMb);
  EXPECT_FALSE(scan.timed_out);
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(Summary(scan.out, "Lines Added"), "4096");  // the root's 64 KiB text
  EXPECT_EQ(Summary(scan.out, "Lines Deleted"), "0");

  FakeService svc;
  Measured push = RunBinary({"push"}, repo.dir(), qxtest::ServiceEnv(svc.url(), kToken), kTime, kMemoryMb);
  ASSERT_EQ(push.status, 0) << push.err;
  const auto sent = qxtest::SentCommits(svc);
  const qxtest::SentCommit* change = qxtest::FindSent(sent, commits[1]);
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(change->Paths(), std::vector<std::string>{"big.txt"});
  EXPECT_EQ(change->lines_added, 0);
  EXPECT_EQ(change->lines_deleted, 0);
}

// A chain whose middle object passes the big-file threshold (2 GiB) for a top of
// ten bytes, in a pack of a few hundred bytes: the top counts as binary, as the
// big file it is built through, and nothing large is built.
TEST(HostileObjects, DeltaThroughATwoGiBIntermediateCountsAsBinary) {
  TempDir tmp;
  GitRepo repo(tmp / "w");
  const std::string git = repo.dir() + "/.git";
  std::string text;
  while (text.size() < 0x10000) text += "0123456789abcde\n";
  constexpr uint64_t kMiddle = uint64_t{2} << 30;
  std::string expand = qxtest::DeltaHeader(text.size(), kMiddle);
  for (uint64_t done = 0; done < kMiddle; done += text.size()) expand += qxtest::DeltaCopy(0, text.size());
  const std::string top_delta = qxtest::DeltaHeader(kMiddle, 10) + qxtest::DeltaCopy(0, 10);
  const std::string base = NameOf("base"), middle = NameOf("middle"), top = NameOf("top");
  qxtest::WritePack(git + "/objects", {qxtest::WholeEntry(3, text, base), qxtest::OfsDeltaEntry(expand, middle, 0),
                                       qxtest::OfsDeltaEntry(top_delta, top, 1)});
  History(git, {{{"small.txt", top}}});

  Measured scan = RunBinary({"scan"}, repo.dir(), {}, kTime, 512);
  EXPECT_FALSE(scan.timed_out);
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(Summary(scan.out, "Lines Added"), "0");
  EXPECT_EQ(Summary(scan.out, "Total Files"), "1");
}

// A 480 MiB file (under the threshold, so it is read) where less memory than that
// is allowed: std::bad_alloc ends scan and push with an error, not an abort.
TEST(HostileObjects, RunningOutOfMemoryIsAnError) {
  QX_LINUX_ONLY("the limit is set on the address space, and wine reserves more of it than the limit");
  if (!hostile::PlainBinary()) {
    GTEST_SKIP() << "AddressSanitizer's allocator ends the process where a plain one throws std::bad_alloc; "
                    "./dev test runs this against the release build";
  }
  TempDir tmp;
  GitRepo repo(tmp / "w");
  const std::string git = repo.dir() + "/.git";
  const std::string large = WriteExpandingDelta(git, uint64_t{480} << 20).second;
  History(git, {{{"large.txt", large}}});
  constexpr long kTooLittleMb = 400;

  Measured scan = RunBinary({"scan"}, repo.dir(), {}, kTime, kTooLittleMb);
  ExpectFailure(scan, "out of memory");
  FakeService svc;
  Measured push = RunBinary({"push"}, repo.dir(), qxtest::ServiceEnv(svc.url(), kToken), kTime, kTooLittleMb);
  ExpectFailure(push, "out of memory");
  EXPECT_TRUE(qxtest::SentCommits(svc).empty());
}

}  // namespace

// SHA-256 repositories read through the same code as SHA-1 ones: the digest the
// commit-graph's checksum needs, and a repository of that format made by git.

#include <string>

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "repo/repository.h"
#include "support/sha256.h"

namespace {

using quorvix::Sha256;
using quorvix::repo::GitRepository;

std::string Hex(const Sha256::Digest& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) out += {kDigits[b >> 4], kDigits[b & 15]};
  return out;
}

std::string Digest(const std::string& text) {
  return Hex(Sha256::Of({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(Digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two blocks: the padding no longer fits after 56 bytes.
  EXPECT_EQ(Digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // Fed in pieces across block boundaries, the same as at once.
  const std::string text(1000, 'q');
  Sha256 s;
  for (size_t at = 0; at < text.size(); at += 37) {
    s.Update({reinterpret_cast<const uint8_t*>(text.data()) + at, std::min<size_t>(37, text.size() - at)});
  }
  EXPECT_EQ(Hex(s.Finish()), Digest(text));
}

TEST(Sha256, RepositoryReadsAsSha1Does) {
  qxtest::TempDir tmp;
  const std::string dir = tmp / "s256";
  ASSERT_EQ(
      qxtest::Run({"git", "init", "-q", "-b", "main", "--object-format=sha256", dir}, "", qxtest::GitRepo::BaseEnv())
          .status,
      0);
  qxtest::GitRepo repo(dir);
  for (int i = 0; i < 3; ++i) {
    repo.Write("f.txt", std::to_string(i) + "\n");
    repo.Commit("c" + std::to_string(i));
  }
  repo.Git({"tag", "-a", "v1", "-m", "one"});
  repo.Git({"gc", "-q"});  // one pack with a version 2 index, packed references
  repo.Git({"commit-graph", "write", "--reachable"});

  auto opened = GitRepository::Open(dir);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->hash_size(), 32u);
  auto head = opened->ResolveHead();
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(head->hash.Hex(), repo.Head());
  auto commit = opened->ReadCommit(head->hash);
  ASSERT_TRUE(commit) << commit.error().message();
  EXPECT_EQ(commit->tree.Hex(), repo.Git({"rev-parse", "HEAD^{tree}"}).substr(0, 64));
  ASSERT_EQ(commit->parents.size(), 1u);
  EXPECT_EQ(commit->parents[0].Hex(), repo.Git({"rev-parse", "HEAD~1"}).substr(0, 64));
  // The graph holds only when its SHA-256 checksum does.
  auto graph = opened->Graph();
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->size(), 3u);
  ASSERT_TRUE(graph->Find(head->hash));
  EXPECT_EQ(graph->Tree(*graph->Find(head->hash)), commit->tree);

  // A shallow clone's list of 64-digit boundaries.
  const std::string shallow = tmp / "shallow";
  ASSERT_EQ(
      qxtest::Run({"git", "clone", "-q", "--depth", "1", "file://" + dir, shallow}, "", qxtest::GitRepo::BaseEnv())
          .status,
      0);
  auto clone = GitRepository::Open(shallow);
  ASSERT_TRUE(clone) << clone.error().message();
  EXPECT_TRUE(clone->IsShallow());
  EXPECT_TRUE(clone->IsShallowBoundary(head->hash));
}

}  // namespace

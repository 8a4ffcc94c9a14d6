// git's commit-graph as the walks read it: files written by git itself, plain and
// split, a damaged one ignored, and the same history and ancestry with it as without.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collect/history.h"
#include "collect/scanner.h"
#include "common/graph_format.h"
#include "common/testutil.h"
#include "repo/commit_graph.h"

namespace quorvix::collect {
namespace {

using qxtest::GitRepo;
using qxtest::TempDir;

// main: R, A, then three topic branches from A merged at once (an octopus, whose
// third and fourth parents sit in the graph's extra edge list), then B and a merge
// of a branch from R.
void BuildHistory(const GitRepo& repo) {
  int n = 0;
  auto commit = [&](const std::string& name) {
    repo.Write(name, name + "\n");
    return repo.Commit(name, "2024-01-01T12:" + std::to_string(10 + n++) + ":00 +0000");
  };
  const std::string r = commit("R");
  commit("A");
  for (const std::string t : {"t1", "t2", "t3"}) {
    repo.Git({"checkout", "-q", "-b", t, "main"});
    commit(t);
  }
  repo.Git({"checkout", "-q", "main"});
  repo.Git({"merge", "-q", "--no-ff", "-m", "octopus", "t1", "t2", "t3"});
  commit("B");
  repo.Git({"checkout", "-q", "-b", "old", r});
  commit("old");
  repo.Git({"checkout", "-q", "main"});
  repo.Git({"merge", "-q", "--no-ff", "-m", "old", "old"});
}

void More(const GitRepo& repo, const std::string& prefix, int count) {
  for (int i = 0; i < count; ++i) {
    repo.Write(prefix + std::to_string(i), "x\n");
    repo.Commit(prefix + std::to_string(i), "2024-02-01T12:" + std::to_string(10 + i) + ":00 +0000");
  }
}

struct GitCommit {
  std::string tree;
  std::vector<std::string> parents;
  int64_t time = 0;
};

// Every commit of the repository as git reads it.
std::map<std::string, GitCommit> GitCommits(const GitRepo& repo) {
  std::map<std::string, GitCommit> out;
  std::istringstream lines(repo.Git({"log", "--all", "--format=%H %T %ct %P"}));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string id, p;
    GitCommit c;
    words >> id >> c.tree >> c.time;
    while (words >> p) c.parents.push_back(p);
    out[id] = c;
  }
  return out;
}

void ExpectGraphHolds(const repo::CommitGraph& graph, const std::map<std::string, GitCommit>& commits) {
  EXPECT_EQ(graph.size(), commits.size());
  for (const auto& [hex, c] : commits) {
    SCOPED_TRACE(hex);
    auto at = graph.Find(*repo::ObjectId::FromHex(hex));
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(graph.Id(*at).Hex(), hex);
    EXPECT_EQ(graph.Tree(*at).Hex(), c.tree);
    EXPECT_EQ(graph.CommitTime(*at), c.time);
    std::vector<uint32_t> positions;
    graph.Parents(*at, positions);
    std::vector<std::string> parents;
    for (uint32_t p : positions) parents.push_back(graph.Id(p).Hex());
    EXPECT_EQ(parents, c.parents);
  }
  EXPECT_FALSE(graph.Find(*repo::ObjectId::FromHex(std::string(40, 'f'))).has_value());
}

std::string ObjectsDir(const GitRepo& repo) { return repo.dir() + "/.git/objects"; }

void FlipByte(const std::string& path, std::streamoff at) {
  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(at, at < 0 ? std::ios::end : std::ios::beg);
  char c = 0;
  f.get(c);
  f.seekp(at, at < 0 ? std::ios::end : std::ios::beg);
  f.put(static_cast<char>(c ^ 0x01));
}

TEST(CommitGraph, ReadsTheFileGitWrites) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  BuildHistory(repo);
  EXPECT_EQ(repo::CommitGraph::Open({ObjectsDir(repo)}), nullptr);  // none written yet
  repo.Git({"commit-graph", "write", "--reachable"});
  auto graph = repo::CommitGraph::Open({ObjectsDir(repo)});
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->layers(), 1u);
  ExpectGraphHolds(*graph, GitCommits(repo));
}

TEST(CommitGraph, ReadsASplitChainAcrossItsLayers) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  BuildHistory(repo);
  repo.Git({"commit-graph", "write", "--reachable", "--split=no-merge"});
  More(repo, "second", 3);
  repo.Git({"commit-graph", "write", "--reachable", "--split=no-merge"});
  auto graph = repo::CommitGraph::Open({ObjectsDir(repo)});
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->layers(), 2u);
  ExpectGraphHolds(*graph, GitCommits(repo));
}

TEST(CommitGraph, ADamagedFileIsIgnored) {
  // A changed byte in the body, or in the checksum itself: the whole file is out.
  for (std::streamoff at : {std::streamoff{200}, std::streamoff{-1}}) {
    SCOPED_TRACE(at);
    TempDir tmp;
    GitRepo repo(tmp / "r");
    BuildHistory(repo);
    repo.Git({"commit-graph", "write", "--reachable"});
    FlipByte(ObjectsDir(repo) + "/info/commit-graph", at);
    EXPECT_EQ(repo::CommitGraph::Open({ObjectsDir(repo)}), nullptr);
  }

  // In a chain, the layers below a damaged one still hold.
  TempDir tmp;
  GitRepo repo(tmp / "r");
  BuildHistory(repo);
  repo.Git({"commit-graph", "write", "--reachable", "--split=no-merge"});
  const auto lower = GitCommits(repo);
  More(repo, "second", 2);
  repo.Git({"commit-graph", "write", "--reachable", "--split=no-merge"});
  std::istringstream chain(qxtest::ReadFile(ObjectsDir(repo) + "/info/commit-graphs/commit-graph-chain"));
  std::string bottom, top;
  chain >> bottom >> top;
  ASSERT_FALSE(top.empty());
  FlipByte(ObjectsDir(repo) + "/info/commit-graphs/graph-" + top + ".graph", 300);
  auto graph = repo::CommitGraph::Open({ObjectsDir(repo)});
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->layers(), 1u);
  ExpectGraphHolds(*graph, lower);
}

// A graph made up whole: `n` commits with sorted made-up ids, commit 0 a root.
std::vector<qxtest::GraphEntry> MadeUp(uint32_t n) {
  std::vector<qxtest::GraphEntry> entries(n);
  for (uint32_t i = 0; i < n; ++i) {
    entries[i].id = std::string(20, '\x33');
    for (int k = 0; k < 4; ++k) entries[i].id[k] = static_cast<char>(i >> (24 - 8 * k));
    entries[i].tree = std::string(20, '\x44');
    if (i > 0) entries[i].parents = {i - 1};
  }
  return entries;
}

std::shared_ptr<const repo::CommitGraph> OpenMadeUp(const TempDir& tmp, const std::vector<qxtest::GraphEntry>& entries,
                                                    bool shared_edges = false) {
  const std::string objects = tmp / "objects";
  std::filesystem::create_directories(objects + "/info");
  qxtest::WriteFile(objects + "/info/commit-graph", qxtest::CommitGraphFile(entries, shared_edges));
  return repo::CommitGraph::Open({objects});
}

TEST(CommitGraph, ShapesNoHistoryHoldsAreRefused) {
  TempDir tmp;
  // The made-up graph itself holds: what each case changes is what refuses it.
  ASSERT_NE(OpenMadeUp(tmp, MadeUp(6)), nullptr);
  struct Case {
    std::string name;
    std::function<void(std::vector<qxtest::GraphEntry>&)> change;
  };
  const std::vector<Case> cases = {
      {"its own parent", [](auto& g) { g[3].parents = {3}; }},
      {"its own second parent",
       [](auto& g) {
         g[3].parents = {2, 3};
       }},
      {"a root's parent is its descendant", [](auto& g) { g[0].parents = {5}; }},
      {"a cycle of two",
       [](auto& g) {
         g[2].parents = {1, 3};
       }},
      {"a cycle through an octopus",
       [](auto& g) {
         g[1].parents = {0, 2, 4};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = MadeUp(6);
    c.change(entries);
    EXPECT_EQ(OpenMadeUp(tmp, entries), nullptr);
  }
}

TEST(CommitGraph, ParentsPerCommitAreBounded) {
  TempDir tmp;
  // One octopus with 10,000 parents holds; one with 10,001 does not, and its
  // commit is then read from its object.
  for (uint32_t parents : {10000u, 10001u}) {
    SCOPED_TRACE(parents);
    auto entries = MadeUp(parents + 1);
    for (uint32_t i = 0; i < parents; ++i) entries[i].parents.clear();
    std::vector<uint32_t>& top = entries[parents].parents;
    top.clear();
    for (uint32_t i = 0; i < parents; ++i) top.push_back(i);
    auto graph = OpenMadeUp(tmp, entries);
    if (parents == 10000) {
      ASSERT_NE(graph, nullptr);
      std::vector<uint32_t> read;
      graph->Parents(parents, read);
      EXPECT_EQ(read, top);
    } else {
      EXPECT_EQ(graph, nullptr);
    }
  }
}

TEST(CommitGraph, AnEdgeRunSharedByTwoOctopusesIsRefused) {
  TempDir tmp;
  auto entries = MadeUp(8);
  entries[5].parents = {4, 1, 2};
  entries[7].parents = {6, 1, 2};
  ASSERT_NE(OpenMadeUp(tmp, entries), nullptr);
  EXPECT_EQ(OpenMadeUp(tmp, entries, /*shared_edges=*/true), nullptr);
}

struct Walked {
  std::vector<std::string> order;  // "id tree parents..." in walk order
  std::vector<size_t> ancestry;    // AncestryCount of each commit, in walk order
  std::vector<std::vector<size_t>> after;
};

Walked WalkLinks(const std::string& dir) {
  Walked w;
  auto scanner = Scanner::NewScanner(dir);
  EXPECT_TRUE(scanner.has_value()) << scanner.error().message();
  if (!scanner) return w;
  auto history = scanner->WalkLinksFromHead("walk");
  EXPECT_TRUE(history.has_value()) << history.error().message();
  if (!history) return w;
  // Ancestry asked of a walk whose commits were never listed: a walk over the
  // graph reads ids, trees and parents only when they are listed.
  auto counted = scanner->WalkLinksFromHead("walk");
  EXPECT_TRUE(counted.has_value());
  if (!counted) return w;
  for (const auto& c : history->commits()) {
    std::string line = c.id.Hex() + " " + c.tree.Hex();
    for (const auto& p : c.parents) line += " " + p.Hex();
    w.order.push_back(line);
    w.ancestry.push_back(counted->AncestryCount(scanner->repo(), c.id));
    w.after.push_back(counted->After(scanner->repo(), c.id));
  }
  // One commit at a time, before and after the whole list is read.
  EXPECT_EQ(counted->size(), history->size());
  for (int listed = 0; listed < 2; ++listed) {
    for (size_t i = 0; i < std::min(counted->size(), history->size()); ++i) {
      const WalkedCommit& want = history->commits()[i];
      const WalkedCommit got = counted->At(i);
      EXPECT_EQ(counted->Id(i), want.id);
      EXPECT_EQ(got.id, want.id);
      EXPECT_EQ(got.tree, want.tree);
      EXPECT_EQ(got.parents, want.parents);
    }
    EXPECT_EQ(counted->commits().size(), history->size());
  }
  // The other walk reads every commit whole: it must find the same.
  auto whole = scanner->WalkFromHead("walk");
  EXPECT_TRUE(whole.has_value());
  if (whole) {
    EXPECT_EQ(whole->size(), history->size());
    for (size_t i = 0; i < std::min(whole->size(), history->size()); ++i) {
      EXPECT_EQ(whole->commits()[i].id, history->commits()[i].id);
    }
  }
  return w;
}

TEST(CommitGraph, TheWalkAndTheAncestryAreTheSameWithAndWithoutIt) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  BuildHistory(repo);
  const Walked without = WalkLinks(repo.dir());
  ASSERT_EQ(without.order.size(), 9u);

  repo.Git({"commit-graph", "write", "--reachable"});
  EXPECT_EQ(WalkLinks(repo.dir()).order, without.order);
  const Walked with = WalkLinks(repo.dir());
  EXPECT_EQ(with.ancestry, without.ancestry);
  EXPECT_EQ(with.after, without.after);

  // Commits made after the graph was written: partly from the graph, partly from
  // the objects, as a repository between two `git gc` runs is read.
  More(repo, "later", 2);
  repo.Git({"checkout", "-q", "-b", "late", "HEAD~5"});
  More(repo, "side", 1);
  repo.Git({"checkout", "-q", "main"});
  repo.Git({"merge", "-q", "--no-ff", "-m", "late", "late"});
  const Walked mixed = WalkLinks(repo.dir());
  std::filesystem::remove(ObjectsDir(repo) + "/info/commit-graph");
  const Walked plain = WalkLinks(repo.dir());
  ASSERT_EQ(plain.order.size(), 13u);
  EXPECT_EQ(mixed.order, plain.order);
  EXPECT_EQ(mixed.ancestry, plain.ancestry);
  EXPECT_EQ(mixed.after, plain.after);
}

}  // namespace
}  // namespace quorvix::collect

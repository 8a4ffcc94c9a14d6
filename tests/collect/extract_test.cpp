#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "collect/parallel.h"
#include "collect/scanner.h"
#include "common/history.h"
#include "common/testutil.h"
#include "repo/history.h"

namespace quorvix::collect {
using namespace quorvix::repo;
namespace {

using qxtest::GitRepo;
using qxtest::TempDir;

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Runs git in the fixture's environment with `input` on standard input.
std::string GitIn(const GitRepo& repo, const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  qxtest::RunResult r = qxtest::Run(argv, repo.dir(), GitRepo::BaseEnv(), input);
  EXPECT_EQ(r.status, 0) << "git " << args[0] << ": " << r.err;
  return Trimmed(r.out);
}

// Writes an object as given, however malformed.
std::string WriteLiteral(const GitRepo& repo, const std::string& type, const std::string& content) {
  return GitIn(repo, {"hash-object", "-t", type, "-w", "--literally", "--stdin"}, content);
}

std::string Rev(const GitRepo& repo, const std::string& name) { return Trimmed(repo.Git({"rev-parse", name})); }

// Adds a line to packed-refs without touching the loose files.
void AddPackedRef(const GitRepo& repo, const std::string& hash, const std::string& name) {
  std::string path = repo.dir() + "/.git/packed-refs";
  std::string text = qxtest::ReadFile(path);
  if (text.empty()) text = "# pack-refs with: peeled fully-peeled sorted \n";
  qxtest::WriteFile(path, text + hash + " " + name + "\n");
}

// Commits in a row on the checked-out branch, each writing its name in lower case
// to `file`; returns their hashes in that order.
std::vector<std::string> CommitChain(const GitRepo& repo, const std::vector<std::string>& names,
                                     const std::string& file = "f") {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    std::string content = name;
    for (char& c : content) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    repo.Write(file, content + "\n");
    out.push_back(repo.Commit(name));
  }
  return out;
}

// main: `before` in a row, then `after`, then "M" merging (never fast-forward) the
// branch `side`, forked after the last of `before`, with `on_side`. Each commit
// writes its name in lower case to its line's file. Every hash by name.
std::map<std::string, std::string> ForkAndMerge(const GitRepo& repo, const std::vector<std::string>& before,
                                                const std::vector<std::string>& on_side,
                                                const std::vector<std::string>& after) {
  std::map<std::string, std::string> ids;
  auto keep = [&](const std::vector<std::string>& names, const std::vector<std::string>& hashes) {
    for (size_t i = 0; i < names.size(); ++i) ids[names[i]] = hashes[i];
  };
  keep(before, CommitChain(repo, before));
  repo.Git({"checkout", "-q", "-b", "side"});
  keep(on_side, CommitChain(repo, on_side, "s"));
  repo.Git({"checkout", "-q", "main"});
  keep(after, CommitChain(repo, after));
  repo.Git({"merge", "-q", "--no-ff", "-m", "M", "side"});
  ids["M"] = repo.Head();
  return ids;
}

// Worker threads of the extractions below: the machine's cores unless a test says.
size_t extract_threads = WorkerThreads();

Result<std::vector<models::Commit>> Extract(const std::string& dir, std::optional<std::string> after = std::nullopt) {
  auto scanner = Scanner::NewScanner(dir, {.threads = extract_threads, .progress = nullptr});
  if (!scanner) return std::unexpected(scanner.error());
  return after ? scanner->ExtractCommitsAfter(*after) : scanner->ExtractAllCommits();
}

std::vector<models::Commit> MustExtract(const std::string& dir, std::optional<std::string> after = std::nullopt) {
  auto commits = Extract(dir, after);
  EXPECT_TRUE(commits) << commits.error().message();
  return commits ? std::move(*commits) : std::vector<models::Commit>{};
}

std::string ErrorOf(const std::string& dir, std::optional<std::string> after = std::nullopt) {
  auto commits = Extract(dir, after);
  return commits ? "no error" : commits.error().message();
}

std::vector<std::string> Hashes(const std::vector<models::Commit>& commits) {
  std::vector<std::string> out;
  for (const auto& c : commits) out.push_back(c.Hash);
  return out;
}

// Branch per commit hash; every extracted commit appears.
std::map<std::string, std::string> BranchOf(const std::vector<models::Commit>& commits) {
  std::map<std::string, std::string> out;
  for (const auto& c : commits) out[c.Hash] = c.Branch;
  return out;
}

std::string Describe(const Instant& t) {
  return std::to_string(t.unix_seconds()) + "." + std::to_string(t.nanoseconds()) + "@" +
         std::to_string(t.offset_seconds()) + "\"" + t.zone_name() + "\"";
}

std::string Describe(const models::Author& a) { return a.Name + " <" + a.Email + "> \"" + a.Timezone + "\""; }

// Every field of a record, files included, as one text: equal texts mean equal records.
std::string Describe(const models::Commit& c) {
  std::string s = c.Hash + " " + c.ShortHash + "\n  author " + Describe(c.Author) + "\n  committer " +
                  Describe(c.Committer) + "\n  message [" + c.Message + "]\n  date " + Describe(c.Date) + "\n  parents";
  for (const auto& p : c.ParentHashes) s += " " + p;
  s += "\n  branch [" + c.Branch + "] tags";
  for (const auto& t : c.Tags) s += " [" + t + "]";
  s += "\n  totals " + std::to_string(c.FilesChanged) + " +" + std::to_string(c.LinesAdded) + " -" +
       std::to_string(c.LinesDeleted);
  for (const auto& f : c.Files) {
    s += "\n  file [" + f.Path + "] [" + f.OldPath + "] " + f.Status + " +" + std::to_string(f.LinesAdded) + " -" +
         std::to_string(f.LinesDeleted) + " [" + f.Language + "] [" + f.BlobHash + "]";
  }
  return s;
}

// --- Fixture histories -------------------------------------------------------

// A commit of the generated histories on `ref`: its parents by mark, authored by
// one of three developers, committed a minute later.
int GeneratedCommit(qxtest::FastImport& history, const std::string& ref, const std::vector<int>& parents,
                    const std::vector<qxtest::ImportedFile>& files, int64_t when, const std::string& zone = "+0000") {
  const std::string mark = std::to_string(history.NextMark()), dev = std::to_string(history.NextMark() % 3);
  return history.Commit(
      {.ref = ref,
       .message = "commit " + mark + "\n",
       .author = "Dev" + dev + " <dev" + dev + "@example.com>",
       .when = when,
       .committed = when + 60,
       .zone = zone,
       .from = parents.empty() ? "" : ":" + std::to_string(parents.front()),
       .merges = parents.empty() ? std::vector<int>{} : std::vector<int>(parents.begin() + 1, parents.end()),
       .files = files});
}

// Deterministic pseudo-random numbers for the generated histories.
struct Lcg {
  uint64_t state;
  uint32_t Next(uint32_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>((state >> 33) % bound);
  }
};

// File contents that make ordinary edits, renames, deletions and binary files.
std::string Lines(Lcg& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "line " + std::to_string(rng.Next(20)) + "\n";
  return s;
}

// A history of `count` commits over several branches that fork from and merge
// into each other. HEAD is main, which merges every other branch at the end, so
// the walk from HEAD meets every commit.
void BuildTangledHistory(const GitRepo& repo, uint64_t seed, int count) {
  Lcg rng{seed};
  qxtest::FastImport fi;
  const std::vector<std::string> names = {"main", "develop", "feature/login", "feature/a", "release", "zeta"};
  std::map<std::string, int> tip;
  std::vector<std::string> files = {"README", "src/a.c", "src/b.c", "doc/x.txt"};
  std::vector<qxtest::ImportedFile> root_files;
  for (const auto& f : files) root_files.emplace_back(f, Lines(rng, 5));
  tip["main"] = GeneratedCommit(fi, "refs/heads/main", {}, root_files, 1700000000);
  int64_t when = 1700000000;
  for (int i = 1; i < count; ++i) {
    when += 3600;
    const std::string& name = names[rng.Next(static_cast<uint32_t>(names.size()))];
    std::vector<int> parents;
    if (!tip.contains(name)) {
      // A new branch forks from a commit of some existing branch.
      auto it = tip.begin();
      std::advance(it, rng.Next(static_cast<uint32_t>(tip.size())));
      parents.push_back(it->second);
    } else {
      parents.push_back(tip[name]);
      if (rng.Next(4) == 0) {
        auto it = tip.begin();
        std::advance(it, rng.Next(static_cast<uint32_t>(tip.size())));
        if (it->second != tip[name]) parents.push_back(it->second);
      }
    }
    std::vector<qxtest::ImportedFile> changes;
    switch (rng.Next(5)) {
      case 0: {  // a new file, sometimes binary
        std::string f = "gen/f" + std::to_string(i) + (rng.Next(3) == 0 ? ".bin" : ".txt");
        std::string content = Lines(rng, 1 + static_cast<int>(rng.Next(6)));
        if (f.ends_with(".bin")) content[2] = '\0';
        files.push_back(f);
        changes.emplace_back(f, content);
        break;
      }
      case 1: {  // a rename with a light edit
        size_t k = rng.Next(static_cast<uint32_t>(files.size()));
        std::string to = "moved/m" + std::to_string(i) + ".txt";
        changes.emplace_back(files[k], std::nullopt);
        changes.emplace_back(
            to, "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nextra " + std::to_string(i) + "\n");
        files[k] = to;
        break;
      }
      default: {  // edits of one or two files
        for (uint32_t n = 0; n <= rng.Next(2); ++n) {
          changes.emplace_back(files[rng.Next(static_cast<uint32_t>(files.size()))],
                               Lines(rng, 2 + static_cast<int>(rng.Next(8))));
        }
      }
    }
    tip[name] = GeneratedCommit(fi, "refs/heads/" + name, parents, changes, when, rng.Next(2) ? "+0100" : "-0730");
  }
  // Main takes in every other branch, so that HEAD reaches all of them.
  std::vector<int> merge_parents{tip["main"]};
  for (const auto& [name, mark] : tip) {
    if (name != "main") merge_parents.push_back(mark);
  }
  if (merge_parents.size() > 1) GeneratedCommit(fi, "refs/heads/main", merge_parents, {{"MERGED", "yes\n"}}, when + 60);
  fi.Run(repo);
  repo.Git({"checkout", "-q", "-f", "main"});
}

// --- Branch attribution -------------------------------------------------------

// main:          R <- A <- B <- M(B, D1) <- N(M, L1)
// develop:       R <- A <- D1
// feature/login: R <- A <- L1
// HEAD detached on X, a child of N that only origin/topic also names.
struct BranchFixture {
  TempDir tmp;
  GitRepo repo{tmp / "r"};
  std::map<std::string, std::string> ids;

  BranchFixture() {
    repo.Write("f", "r\n");
    ids["R"] = repo.Commit("R", "2024-01-01T10:00:00 +0000");
    repo.Write("f", "a\n");
    ids["A"] = repo.Commit("A", "2024-01-02T10:00:00 +0000");
    repo.Git({"checkout", "-q", "-b", "develop"});
    repo.Write("d", "d1\n");
    ids["D1"] = repo.Commit("D1", "2024-01-03T10:00:00 +0000");
    repo.Git({"checkout", "-q", "-b", "feature/login", ids["A"]});
    repo.Write("l", "l1\n");
    ids["L1"] = repo.Commit("L1", "2024-01-04T10:00:00 +0000");
    repo.Git({"checkout", "-q", "main"});
    repo.Write("f", "b\n");
    ids["B"] = repo.Commit("B", "2024-01-05T10:00:00 +0000");
    repo.Git({"merge", "-q", "--no-ff", "-m", "M", "develop"});
    ids["M"] = repo.Head();
    repo.Git({"merge", "-q", "--no-ff", "-m", "N", "feature/login"});
    ids["N"] = repo.Head();
    repo.Git({"checkout", "-q", "--detach"});
    repo.Write("x", "x\n");
    ids["X"] = repo.Commit("X", "2024-01-07T10:00:00 +0000");
    repo.Git({"update-ref", "refs/remotes/origin/topic", ids["X"]});
  }

  std::map<std::string, std::string> Expect(std::map<std::string, std::string> by_name) {
    std::map<std::string, std::string> out;
    for (const auto& [name, branch] : by_name) out[ids[name]] = branch;
    return out;
  }
};

TEST(ExtractBranches, FirstLooseBranchInByteOrderWinsAndDetachedCommitsHaveNone) {
  BranchFixture fx;
  // develop sorts before main, feature/login keeps its slash, the remote-tracking
  // branch and the detached HEAD supply nothing.
  std::map<std::string, std::string> want = {
      {"X", ""},     {"N", "main"},     {"M", "main"},    {"L1", "feature/login"},
      {"B", "main"}, {"D1", "develop"}, {"A", "develop"}, {"R", "develop"}};
  EXPECT_EQ(BranchOf(MustExtract(fx.repo.dir())), fx.Expect(want));

  // A branch found only in packed-refs comes after every loose one, whatever its name:
  // it claims X, which no loose branch reaches, but not N.
  AddPackedRef(fx.repo, fx.ids["X"], "refs/heads/0packed");
  want["X"] = "0packed";
  EXPECT_EQ(BranchOf(MustExtract(fx.repo.dir())), fx.Expect(want));
}

TEST(ExtractBranches, SymbolicBranchWalksFromHead) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  std::map<std::string, std::string> ids = ForkAndMerge(repo, {"R"}, {"S"}, {"A"});
  const std::string &r = ids["R"], &s = ids["S"], &a = ids["A"], &m = ids["M"];
  // alias names side, but a symbolic reference is walked from HEAD's commit. HEAD is
  // detached, so no branch is attributed first as the checked-out one.
  repo.Git({"symbolic-ref", "refs/heads/alias", "refs/heads/side"});
  repo.Git({"checkout", "-q", "--detach"});
  EXPECT_EQ(BranchOf(MustExtract(repo.dir())),
            (std::map<std::string, std::string>{{r, "alias"}, {s, "alias"}, {a, "alias"}, {m, "alias"}}));
}

// --- Tags ----------------------------------------------------------------------

TEST(ExtractTags, InListingOrderAnnotatedOnesOnTheCommitTheyName) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  const std::vector<std::string> chain = CommitChain(repo, {"R", "A", "B"});
  const std::string &r = chain[0], &a = chain[1], &b = chain[2];
  repo.Git({"tag", "release", a});
  repo.Git({"tag", "beta", a});
  repo.Git({"tag", "-a", "-m", "alpha", "alpha", a});
  repo.Git({"tag", "-a", "-m", "v1", "v1", b});
  AddPackedRef(repo, a, "refs/tags/0packed");
  // A packed annotated tag with its peeled line still names the tag object only.
  repo.Git({"tag", "-a", "-m", "packed", "zz-annotated", a});
  std::string tag_object = Rev(repo, "refs/tags/zz-annotated");
  repo.Git({"update-ref", "-d", "refs/tags/zz-annotated"});
  AddPackedRef(repo, tag_object, "refs/tags/zz-annotated");
  qxtest::WriteFile(repo.dir() + "/.git/packed-refs",
                    qxtest::ReadFile(repo.dir() + "/.git/packed-refs") + "^" + a + "\n");
  // A packed entry that a loose file shadows is listed once, as the loose file.
  AddPackedRef(repo, r, "refs/tags/beta");
  // A tag of a tag names the commit at the end; a tag of a tree names no commit.
  repo.Git({"tag", "-a", "-m", "outer", "outer", "v1"});
  repo.Git({"tag", "tree-tag", b + "^{tree}"});

  auto commits = MustExtract(repo.dir());
  ASSERT_EQ(Hashes(commits), (std::vector<std::string>{b, a, r}));
  EXPECT_EQ(commits[0].Tags, (std::vector<std::string>{"outer", "v1"}));
  EXPECT_EQ(commits[1].Tags, (std::vector<std::string>{"alpha", "beta", "release", "0packed", "zz-annotated"}));
  EXPECT_EQ(commits[2].Tags, std::vector<std::string>{});
}

// --- Incremental extraction by ancestry ----------------------------------------------

TEST(ExtractCommitsAfter, LeavesOutOnlyTheExactFullHashAndItsAncestors) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  const std::vector<std::string> chain = CommitChain(repo, {"R", "A", "B"});
  const std::string &r = chain[0], &a = chain[1], &b = chain[2];
  const std::vector<std::string> all{b, a, r};
  ASSERT_EQ(Hashes(MustExtract(repo.dir())), all);

  std::string upper = a;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string after;
    std::vector<std::string> want;
  } cases[] = {
      {b, {}},
      {a, {b}},
      {r, {b, a}},
      {"", all},
      {std::string(40, '0'), all},
      {"0123456789abcdef0123456789abcdef01234567", all},
      {a.substr(0, 7), all},
      {a.substr(0, 39), all},
      {upper, all},
      {a + "\n", all},
  };
  for (const auto& c : cases) {
    auto got = Extract(repo.dir(), c.after);
    ASSERT_TRUE(got) << c.after << ": " << got.error().message();
    EXPECT_EQ(Hashes(*got), c.want) << "after [" << c.after << "]";
  }
}

TEST(ExtractCommitsAfter, AncestorsOfTheLastSyncedCommitAreLeftOutWhereverTheWalkMeetsThem) {
  // R <- A <- B <- M (HEAD), M's parents B and F2, side line A <- F1 <- F2.
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.Write("f", "r\n");
  std::string r = repo.Commit("R", "2024-01-01T10:00:00 +0100");
  repo.Write("f", "a\n");
  std::string a = repo.Commit("A", "2024-01-02T10:00:00 +0100");
  repo.Git({"checkout", "-q", "-b", "side"});
  repo.Write("g", "f1\n");
  std::string f1 = repo.Commit("F1", "2024-01-03T10:00:00 -0700");
  repo.Write("g", "f2\n");
  std::string f2 = repo.Commit("F2", "2024-01-04T10:00:00 -0700");
  repo.Git({"checkout", "-q", "main"});
  repo.Write("f", "b\n");
  std::string b = repo.Commit("B", "2024-01-05T10:00:00 +0100");
  repo.Git({"merge", "-q", "--no-ff", "-m", "M", "side"});
  std::string m = repo.Head();

  const struct {
    std::optional<std::string> after;
    std::vector<std::string> want;
  } cases[] = {
      {std::nullopt, {m, b, a, r, f2, f1}}, {f2, {m, b}}, {f1, {m, b, f2}}, {b, {m, f2, f1}}, {m, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hashes(MustExtract(repo.dir(), c.after)), c.want) << "after " << c.after.value_or("nothing");
  }
}

TEST(ExtractCommitsAfter, SideBranchBegunBeforeTheSyncAndMergedAfterIsSent) {
  // P <- C (last synced) <- N <- M (HEAD); M's second parent S2, side line P <- S1 <- S2.
  TempDir tmp;
  GitRepo repo(tmp / "r");
  std::map<std::string, std::string> ids = ForkAndMerge(repo, {"P"}, {"S1", "S2"}, {"C", "N"});
  EXPECT_EQ(Hashes(MustExtract(repo.dir(), ids["C"])),
            (std::vector<std::string>{ids["M"], ids["N"], ids["S2"], ids["S1"]}));
}

TEST(ExtractCommitsAfter, LastSyncedCommitOutsideTheHistoryFromHead) {
  // A commit of another branch: its ancestors shared with HEAD's history are left
  // out; one that no longer exists leaves everything in.
  TempDir tmp;
  GitRepo repo(tmp / "r");
  const std::vector<std::string> chain = CommitChain(repo, {"R", "A"});
  const std::string &r = chain[0], &a = chain[1];
  repo.Git({"checkout", "-q", "-b", "other"});
  repo.Write("o", "o\n");
  std::string o = repo.Commit("O");
  repo.Git({"checkout", "-q", "main"});
  repo.Write("f", "b\n");
  std::string b = repo.Commit("B");
  EXPECT_EQ(Hashes(MustExtract(repo.dir(), o)), std::vector<std::string>{b});
  repo.Git({"branch", "-q", "-D", "other"});
  repo.Git({"reflog", "expire", "--expire=now", "--all"});
  repo.Git({"gc", "-q", "--prune=now"});
  EXPECT_EQ(Hashes(MustExtract(repo.dir(), o)), (std::vector<std::string>{b, a, r}));
}

TEST(ExtractCommitsAfter, MergeOfADescendantOfAnAncestorYieldsTheMergeAndTheDescendant) {
  // P <- C (last synced) <- M (HEAD); M's second parent D descends from P.
  TempDir tmp;
  GitRepo repo(tmp / "r");
  std::map<std::string, std::string> ids = ForkAndMerge(repo, {"P"}, {"D"}, {"C"});
  EXPECT_EQ(Hashes(MustExtract(repo.dir(), ids["C"])), (std::vector<std::string>{ids["M"], ids["D"]}));
  EXPECT_EQ(Hashes(MustExtract(repo.dir())), (std::vector<std::string>{ids["M"], ids["C"], ids["P"], ids["D"]}));
}

// --- Record fields -------------------------------------------------------------------

TEST(ExtractRecords, LinearHistoryNewestFirstWithEveryField) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.Write("a.txt", "1\n2\n");
  repo.Write("dir/b.txt", "x");
  repo.Write("empty", "");
  std::string r = repo.Commit("Root\n\nwith a body", "2024-03-01T23:30:00 -0200", "Bob Builder <bob@example.com>");
  repo.Write("a.txt", "1\n2\n3\n");
  repo.Remove("dir/b.txt");
  std::string a = repo.Commit("Second", "2024-03-02T08:15:00 +0530");

  auto commits = MustExtract(repo.dir());
  ASSERT_EQ(commits.size(), 2u);
  const models::Commit& head = commits[0];
  EXPECT_EQ(head.Hash, a);
  EXPECT_EQ(head.ShortHash, a.substr(0, 7));
  EXPECT_EQ(head.Author, (models::Author{"Alice", "alice@example.com", ""}));
  EXPECT_EQ(head.Committer, (models::Author{"Carol Committer", "carol@example.com", ""}));
  EXPECT_EQ(head.Message, "Second\n");
  // 2024-03-02T08:15:00 +05:30 = 02:45 UTC.
  EXPECT_EQ(Describe(head.Date), "1709347500.0@19800\"\"");
  EXPECT_EQ(head.ParentHashes, std::vector<std::string>{r});
  EXPECT_EQ(head.Branch, "main");
  EXPECT_EQ(head.Files, (std::vector<models::File>{{"a.txt", "", "modified", 1, 0, "", ""},
                                                   {"dir/b.txt", "", "deleted", 0, 1, "", ""}}));
  EXPECT_EQ(head.FilesChanged, 2);
  EXPECT_EQ(head.LinesAdded, 1);
  EXPECT_EQ(head.LinesDeleted, 1);

  const models::Commit& root = commits[1];
  EXPECT_EQ(root.Hash, r);
  EXPECT_EQ(root.Author, (models::Author{"Bob Builder", "bob@example.com", ""}));
  EXPECT_EQ(root.Message, "Root\n\nwith a body\n");
  // 2024-03-01T23:30:00 -02:00 = 2024-03-02T01:30:00Z.
  EXPECT_EQ(Describe(root.Date), "1709343000.0@-7200\"\"");
  EXPECT_TRUE(root.ParentHashes.empty());
  // Every file of the root's tree is added, the empty one with 0 lines.
  EXPECT_EQ(root.Files, (std::vector<models::File>{{"a.txt", "", "added", 2, 0, "", ""},
                                                   {"dir/b.txt", "", "added", 1, 0, "", ""},
                                                   {"empty", "", "added", 0, 0, "", ""}}));
  EXPECT_EQ(root.FilesChanged, 3);
  EXPECT_EQ(root.LinesAdded, 3);
  EXPECT_EQ(root.LinesDeleted, 0);
}

TEST(ExtractRecords, ZoneNamesOfSignatures) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  std::string tree = WriteLiteral(repo, "tree", "");
  // Author without a zone; committer with a numeric one.
  std::string c1 = WriteLiteral(repo, "commit",
                                "tree " + tree +
                                    "\nauthor Zed <zed@example.com> 1700000000\n"
                                    "committer Cy <cy@example.com> 1700000100 -0230\n\nno zone\n");
  // Unreadable author; committer whose time is unreadable.
  std::string c2 = WriteLiteral(repo, "commit",
                                "tree " + tree + "\nparent " + c1 +
                                    "\nauthor nobody at all\n"
                                    "committer Cy <cy@example.com> soon +0100\n\nunreadable\n");
  repo.Git({"update-ref", "refs/heads/main", c2});

  auto commits = MustExtract(repo.dir());
  ASSERT_EQ(Hashes(commits), (std::vector<std::string>{c2, c1}));
  EXPECT_EQ(commits[0].Author, (models::Author{"", "", "UTC"}));
  EXPECT_TRUE(commits[0].Date.IsZero());
  EXPECT_EQ(commits[0].Date.zone_name(), "UTC");
  EXPECT_EQ(commits[0].Committer, (models::Author{"Cy", "cy@example.com", "UTC"}));
  EXPECT_EQ(commits[1].Author, (models::Author{"Zed", "zed@example.com", "UTC"}));
  EXPECT_EQ(Describe(commits[1].Date), "1700000000.0@0\"UTC\"");
  EXPECT_EQ(commits[1].Committer, (models::Author{"Cy", "cy@example.com", ""}));
}

// --- Errors ---------------------------------------------------------------------------

TEST(ExtractErrors, NoCommitsAndShallowClone) {
  TempDir tmp;
  GitRepo empty(tmp / "empty");
  EXPECT_EQ(ErrorOf(empty.dir()), "failed to get HEAD: the current branch 'main' has no commits yet");
  EXPECT_EQ(ErrorOf(empty.dir(), "abc"), "failed to get HEAD: the current branch 'main' has no commits yet");

  GitRepo origin(tmp / "origin");
  for (int i = 0; i < 3; ++i) {
    origin.Write("f", std::to_string(i) + "\n");
    origin.Commit("c" + std::to_string(i));
  }
  qxtest::RunResult r = qxtest::Run({"git", "clone", "-q", "--depth", "1", "file://" + origin.dir(), tmp / "shallow"},
                                    "", GitRepo::BaseEnv());
  ASSERT_EQ(r.status, 0) << r.err;
  // The walks stop at the shallow boundary, which keeps its stored parent and,
  // its parent being absent, has no file statistics.
  std::vector<models::Commit> shallow = MustExtract(tmp / "shallow");
  ASSERT_EQ(shallow.size(), 1u);
  EXPECT_EQ(shallow[0].Hash, origin.Head());
  EXPECT_EQ(shallow[0].ParentHashes, std::vector<std::string>{Rev(origin, "HEAD~1")});
  EXPECT_EQ(shallow[0].Branch, "main");
  EXPECT_TRUE(shallow[0].Files.empty());
  EXPECT_EQ(shallow[0].LinesAdded, 0);
}

TEST(ExtractErrors, PhrasesInTheOrderTheyAreMet) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.Write("f", "r\n");
  repo.Commit("R");
  std::string tree = Rev(repo, "HEAD^{tree}");
  GitRepo empty(tmp / "empty");
  // An empty reference file fails the listing; HEAD is resolved before it.
  qxtest::WriteFile(repo.dir() + "/.git/refs/heads/broken", "");
  qxtest::WriteFile(empty.dir() + "/.git/refs/heads/broken", "");
  EXPECT_EQ(ErrorOf(repo.dir()), "failed to get references: ref file is empty");
  EXPECT_EQ(ErrorOf(repo.dir(), "x"), "failed to get references: ref file is empty");
  EXPECT_EQ(ErrorOf(empty.dir()), "failed to get HEAD: the current branch 'main' has no commits yet");

  // HEAD on a tree: the branch walk is passed over, the walk from HEAD cannot start.
  std::remove((repo.dir() + "/.git/refs/heads/broken").c_str());
  qxtest::WriteFile(repo.dir() + "/.git/refs/heads/main", tree + "\n");
  EXPECT_EQ(ErrorOf(repo.dir()), "failed to get commit log: object not found");
}

// --- Parallel extraction and pruned branch walks ------------------------------------

class ScopedThreads {
 public:
  explicit ScopedThreads(const char* value) : old_(extract_threads) {
    extract_threads = WorkerThreads(value != nullptr ? value : "");
  }
  ~ScopedThreads() { extract_threads = old_; }

 private:
  size_t old_;
};

std::vector<std::string> DescribeAll(const std::string& dir, const char* threads,
                                     std::optional<std::string> after = std::nullopt) {
  ScopedThreads scoped(threads);
  std::vector<std::string> out;
  for (const auto& c : MustExtract(dir, after)) out.push_back(Describe(c));
  return out;
}

TEST(ExtractParallel, SameRecordsAsSequential) {
  TempDir tmp;
  for (uint64_t seed : {1u, 2u, 3u}) {
    GitRepo repo(tmp / ("r" + std::to_string(seed)));
    BuildTangledHistory(repo, seed, 90);
    repo.Git({"tag", "t1", "HEAD~2"});
    std::vector<std::string> sequential = DescribeAll(repo.dir(), "1");
    ASSERT_GE(sequential.size(), 90u);
    EXPECT_EQ(DescribeAll(repo.dir(), nullptr), sequential) << "seed " << seed;
    EXPECT_EQ(DescribeAll(repo.dir(), "7"), sequential) << "seed " << seed;
    std::string stop = Rev(repo, "HEAD^2");
    EXPECT_EQ(DescribeAll(repo.dir(), nullptr, stop), DescribeAll(repo.dir(), "1", stop)) << "seed " << seed;
  }
}

// The plain rule: every local branch walked whole, in listing order, each commit
// taking the first branch whose walk reached it; a walk that fails part way keeps
// what it handed over.
std::unordered_map<std::string, std::string> ReferenceBranches(const std::string& dir) {
  auto scanner = Scanner::NewScanner(dir);
  EXPECT_TRUE(scanner);
  std::unordered_map<std::string, std::string> first;
  auto refs = scanner->repo().References();
  EXPECT_TRUE(refs);
  // The checked-out branch first (as git names it), then the others in listing order.
  qxtest::RunResult head = qxtest::Run({"git", "symbolic-ref", "-q", "HEAD"}, dir, GitRepo::BaseEnv());
  const std::string checked_out = Trimmed(head.out);
  std::stable_partition(refs->begin(), refs->end(), [&](const Reference& r) { return r.name == checked_out; });
  for (const Reference& ref : *refs) {
    if (!ref.name.starts_with("refs/heads/")) continue;
    auto walk = HistoryWalk::Prepare(scanner->repo(), ref.kind == ReferenceKind::Hash ? ref.hash : ObjectId{});
    if (!walk) continue;
    (void)walk->Run([&](const ObjectId& id, const CommitObject&) -> Result<WalkControl> {
      first.emplace(id.Hex(), ShortName(ref.name));
      return WalkControl::Continue;
    });
  }
  return first;
}

void ExpectBranchesMatchReference(const std::string& dir, const std::string& label) {
  auto reference = ReferenceBranches(dir);
  auto commits = MustExtract(dir);
  ASSERT_FALSE(commits.empty());
  for (const auto& c : commits) {
    auto it = reference.find(c.Hash);
    EXPECT_EQ(c.Branch, it == reference.end() ? "" : it->second) << label << " " << c.Hash;
  }
}

TEST(ExtractParallel, PrunedBranchWalksMatchWholeWalks) {
  TempDir tmp;
  for (uint64_t seed : {11u, 12u, 13u, 14u}) {
    GitRepo repo(tmp / ("r" + std::to_string(seed)));
    BuildTangledHistory(repo, seed, 70);
    // Branches whose tips lie inside other branches' histories, one packed-only,
    // one symbolic, one on a commit that is not a commit.
    repo.Git({"branch", "aaa", "HEAD~3"});
    repo.Git({"branch", "mid", "HEAD^3"});
    AddPackedRef(repo, Rev(repo, "HEAD~5"), "refs/heads/0packed");
    repo.Git({"symbolic-ref", "refs/heads/sym", "refs/heads/develop"});
    qxtest::WriteFile(repo.dir() + "/.git/refs/heads/tree-tip", Rev(repo, "HEAD^{tree}") + "\n");
    ExpectBranchesMatchReference(repo.dir(), "seed " + std::to_string(seed));
    // Detached, the branches are attributed in listing order alone.
    repo.Git({"checkout", "-q", "--detach"});
    ExpectBranchesMatchReference(repo.dir(), "detached, seed " + std::to_string(seed));
    // The fixture is only a test when the branches really overlap.
    std::set<std::string> seen;
    for (const auto& c : MustExtract(repo.dir())) seen.insert(c.Branch);
    EXPECT_GE(seen.size(), 4u) << "seed " << seed;
  }
}

TEST(ExtractParallel, BranchWalksThatFailPartWayKeepWhatTheyReached) {
  // Two branches listed before main end in a commit with a missing parent: "a-first"
  // meets it first and never reaches P; "b-second" meets it after P's line.
  TempDir tmp;
  GitRepo repo(tmp / "r");
  const std::vector<std::string> chain = CommitChain(repo, {"R", "P", "H"});
  const std::string &r = chain[0], &p = chain[1], &h = chain[2];
  // Detached: no branch is attributed first as the checked-out one.
  repo.Git({"checkout", "-q", "--detach"});
  std::string tree = Rev(repo, "HEAD^{tree}");
  std::string missing(40, 'e');
  auto commit_with = [&](const std::string& first, const std::string& second, const std::string& msg) {
    return WriteLiteral(repo, "commit",
                        "tree " + tree + "\nparent " + first + "\nparent " + second +
                            "\nauthor A <a@example.com> 1700000000 +0000\n"
                            "committer A <a@example.com> 1700000000 +0000\n\n" +
                            msg + "\n");
  };
  repo.Git({"update-ref", "refs/heads/a-first", commit_with(missing, p, "x")});
  ExpectBranchesMatchReference(repo.dir(), "missing first");
  EXPECT_EQ(BranchOf(MustExtract(repo.dir())),
            (std::map<std::string, std::string>{{h, "main"}, {p, "main"}, {r, "main"}}));

  repo.Git({"update-ref", "-d", "refs/heads/a-first"});
  repo.Git({"update-ref", "refs/heads/b-second", commit_with(p, missing, "y")});
  ExpectBranchesMatchReference(repo.dir(), "missing second");
  EXPECT_EQ(BranchOf(MustExtract(repo.dir())),
            (std::map<std::string, std::string>{{h, "main"}, {p, "b-second"}, {r, "b-second"}}));
}

}  // namespace
}  // namespace quorvix::collect

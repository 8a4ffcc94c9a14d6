// Broken and hostile repositories: the binary fails with the walk's or the
// reference's phrase, or with the commit whose objects cannot be read; it never
// sends such a commit as one without files, crashes, hangs or reads outside the
// repository.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/history.h"
#include "hostile/hostile_util.h"
#include "support/uuid.h"

namespace {

namespace fs = std::filesystem;
using hostile::CommitText;
using hostile::FirstErrorMessage;
using hostile::LooseObjectPath;
using hostile::Measured;
using hostile::Overwrite;
using hostile::RunBinary;
using hostile::TreeEntry;
using hostile::WriteObject;
using qxtest::FakeService;
using qxtest::FindSent;
using qxtest::GitRepo;
using qxtest::ReadFile;
using qxtest::SentCommit;
using qxtest::TempDir;
using qxtest::WriteFile;

constexpr const char* kToken = "t0k";

// A finished run: no crash (sanitizer reports end in another status), no hang.
void ExpectFinished(const Measured& r) {
  EXPECT_FALSE(r.timed_out) << "hung";
  EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.err;
}

// A failed command: the message, once, and nothing else on standard error.
void ExpectError(const Measured& r, const std::string& message) {
  ExpectFinished(r);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: " + message + "\n");
}

void ExpectErrorPrefix(const Measured& r, const std::string& prefix) {
  ExpectFinished(r);
  EXPECT_EQ(r.status, 1);
  std::string message = FirstErrorMessage(r.err);
  EXPECT_TRUE(message.starts_with(prefix) && message.size() > prefix.size()) << r.err;
  EXPECT_EQ(r.err, "Error: " + message + "\n");
}

std::string SummaryLine(const std::string& out, const std::string& label) {
  size_t at = out.find("   " + label + ": ");
  if (at == std::string::npos) return "";
  at += label.size() + 5;
  return out.substr(at, out.find('\n', at) - at);
}

std::vector<std::string> Files(const SentCommit* c) { return c == nullptr ? std::vector<std::string>{} : c->Paths(); }

struct Linear {
  std::vector<std::string> commits;  // oldest first
};

// Three commits: a.txt, then b.txt, then c.txt.
Linear LinearHistory(const GitRepo& repo) {
  Linear l;
  repo.Write("a.txt", "alpha\n");
  l.commits.push_back(repo.Commit("one", "2024-01-01T10:00:00 +0000"));
  repo.Write("b.txt", "beta\n");
  l.commits.push_back(repo.Commit("two", "2024-01-02T10:00:00 +0000"));
  repo.Write("c.txt", "gamma\n");
  l.commits.push_back(repo.Commit("three", "2024-01-03T10:00:00 +0000"));
  return l;
}

std::string TreeOf(const GitRepo& repo, const std::string& commit) {
  std::string t = repo.Git({"rev-parse", commit + "^{tree}"});
  return t.substr(0, 40);
}

void SetMain(const std::string& git_dir, const std::string& hash) {
  WriteFile(git_dir + "/refs/heads/main", hash + "\n");
}

TEST(HostileRepository, DamagedCommitsInTheWalkFailItWithTheWalksPhrase) {
  struct Case {
    std::string name;
    // Damages the repository; returns the expected message, or its prefix when it ends in ": ".
    std::function<std::string(const GitRepo&, const std::string&, const Linear&)> damage;
  };
  const std::vector<Case> cases = {
      {"garbage in place of a commit in the middle",
       [](const GitRepo&, const std::string& git, const Linear& l) {
         Overwrite(LooseObjectPath(git, l.commits[1]), "this is not a deflated object");
         return std::string("failed to scan repository: failed to iterate commits: ");
       }},
      {"garbage in place of HEAD's commit",
       [](const GitRepo&, const std::string& git, const Linear& l) {
         Overwrite(LooseObjectPath(git, l.commits[2]), std::string(64, '\xff'));
         return std::string("failed to scan repository: failed to get commit log: ");
       }},
      {"an empty object file",
       [](const GitRepo&, const std::string& git, const Linear& l) {
         Overwrite(LooseObjectPath(git, l.commits[0]), "");
         return std::string("failed to scan repository: failed to iterate commits: ");
       }},
      {"a parent without a tree header",
       [](const GitRepo& repo, const std::string& git, const Linear& l) {
         std::string bad = WriteObject(git, "commit", "author Alice <a@b> 1 +0000\n\nno tree here\n");
         SetMain(git, WriteObject(git, "commit", CommitText(TreeOf(repo, l.commits[2]), {bad}, "top")));
         return std::string(
             "failed to scan repository: failed to iterate commits: invalid commit: missing tree header");
       }},
      {"a parent that names a blob",
       [](const GitRepo& repo, const std::string& git, const Linear& l) {
         std::string blob = WriteObject(git, "blob", "not a commit\n");
         SetMain(git, WriteObject(git, "commit", CommitText(TreeOf(repo, l.commits[2]), {blob}, "top")));
         return std::string("failed to scan repository: failed to iterate commits: object not found");
       }},
      {"a malformed parent header",
       [](const GitRepo& repo, const std::string& git, const Linear& l) {
         std::string text = CommitText(TreeOf(repo, l.commits[2]), {l.commits[2]}, "top");
         text.replace(text.find("parent ") + 7, 40, "zz" + l.commits[2].substr(2));
         SetMain(git, WriteObject(git, "commit", text));
         return std::string(
             "failed to scan repository: failed to get commit log: invalid commit: malformed parent header");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    GitRepo repo(tmp / "w");
    Linear l = LinearHistory(repo);
    std::string git = repo.dir() + "/.git";
    std::string want = c.damage(repo, git, l);
    Measured scan = RunBinary({"scan"}, repo.dir());
    if (want.ends_with(": ")) {
      ExpectErrorPrefix(scan, want);
    } else {
      ExpectError(scan, want);
    }
    EXPECT_EQ(scan.out, "🔍 Scanning repository...\n");

    // push meets the same walk first, in the repository identity, before any request.
    FakeService svc;
    Measured push = RunBinary({"push"}, repo.dir(), qxtest::ServiceEnv(svc.url(), kToken));
    std::string cause = want.substr(std::string("failed to scan repository: ").size());
    if (want.ends_with(": ")) {
      ExpectErrorPrefix(push, "failed to get repository info: " + cause);
    } else {
      ExpectError(push, "failed to get repository info: " + cause);
    }
    EXPECT_TRUE(svc.Requests().empty());
  }
}

// The message of a commit whose statistics meet an object that cannot be read,
// after the command's phrase; the reader's own words for the damage are in between.
void ExpectUnreadable(const Measured& r, const std::string& phrase, const std::string& commit,
                      const std::string& object, bool missing) {
  const std::string prefix = phrase + ": commit " + commit + ": cannot read object " + object + ": ";
  const std::string advice = "; check the repository with 'git fsck'";
  if (missing) {
    ExpectError(r, prefix + "object not found" + advice);
    return;
  }
  ExpectErrorPrefix(r, prefix);
  EXPECT_TRUE(FirstErrorMessage(r.err).ends_with(advice)) << r.err;
}

TEST(HostileRepository, UnreadableObjectsStopScanAndPushAtTheirCommit) {
  struct Case {
    std::string name;
    std::string path;  // the object: the blob or tree at this path in the damaged commit
    bool in_root;      // the root's, else the second commit's
    bool missing;      // removed, else overwritten with garbage
  };
  for (const Case& c : std::vector<Case>{
           {"a removed blob", "a.txt", false, true},
           {"a removed tree", "dir", false, true},
           {"a corrupt loose blob", "a.txt", false, false},
           {"a removed blob of the root", "m.txt", true, true},
           {"a corrupt loose tree of the root", "keep", true, false},
       }) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    GitRepo repo(tmp / "w");
    std::string git = repo.dir() + "/.git";
    repo.Write("a.txt", "root a\n");
    repo.Write("m.txt", "root m, unique\n");
    repo.Write("dir/x.txt", "x\n");
    repo.Write("keep/k.txt", "k\n");  // read for the root alone, like m.txt
    std::string root = repo.Commit("root", "2024-01-01T10:00:00 +0000");
    repo.Write("a.txt", "root a\nmore\n");
    repo.Write("dir/x.txt", "x\ny\n");
    std::string second = repo.Commit("second", "2024-01-02T10:00:00 +0000");
    // Neither object is read for the last commit.
    repo.Write("new.txt", "n1\nn2\n");
    repo.Commit("clean", "2024-01-03T10:00:00 +0000");

    const std::string damaged = c.in_root ? root : second;
    const std::string object = repo.Git({"rev-parse", damaged + ":" + c.path}).substr(0, 40);
    if (c.missing) {
      fs::remove(LooseObjectPath(git, object));
    } else {
      Overwrite(LooseObjectPath(git, object), "garbage");
    }

    Measured scan = RunBinary({"scan"}, repo.dir());
    ExpectUnreadable(scan, "failed to scan repository", damaged, object, c.missing);
    EXPECT_EQ(scan.out, "🔍 Scanning repository...\n");

    FakeService svc;
    Measured push = RunBinary({"push"}, repo.dir(), qxtest::ServiceEnv(svc.url(), kToken));
    ExpectUnreadable(push, "failed to extract commits", damaged, object, c.missing);
    // The batch holding the commit is not sent, so nothing is: no commit as one
    // without files, none of the others in its batch.
    EXPECT_TRUE(qxtest::SentCommits(svc).empty());
    EXPECT_EQ(push.out.find("accepted before this failure"), std::string::npos) << push.out;
  }
}

// Batches sent before the one holding the damaged commit stand, and the command says
// how many commits they held; nothing of that batch or after it is sent.
TEST(HostileRepository, UnreadableObjectInTheSecondBatchKeepsTheFirst) {
  TempDir tmp;
  GitRepo repo(tmp / "w");
  qxtest::FastImport history;
  for (int k = 1; k <= 150; ++k) {
    history.Commit({.committer = "C <c@example.com>",
                    .when = 1704067200 + k * 60,
                    .files = {{"f.txt", "version " + std::to_string(k) + "\n"}}});
  }
  history.Run(repo);
  // Loose objects, so that one can go.
  std::string pack;
  for (const auto& e : fs::directory_iterator(repo.dir() + "/.git/objects/pack")) {
    if (e.path().extension() == ".pack") pack = ReadFile(e.path().string());
    fs::remove(e.path());
  }
  qxtest::RunResult unpacked = qxtest::Run({"git", "unpack-objects", "-q"}, repo.dir(), GitRepo::BaseEnv(), pack);
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  std::vector<std::string> walk;
  std::string listed = repo.Git({"rev-list", "main"});
  for (size_t at = 0; at + 40 <= listed.size(); at += 41) walk.push_back(listed.substr(at, 40));
  ASSERT_EQ(walk.size(), 150u);
  // The 120th commit's blob, read by it and by its child: both in the second batch
  // of 100, the 120th first, as parents go first.
  const std::string blob = repo.Git({"rev-parse", walk[30] + ":f.txt"}).substr(0, 40);
  const std::string damaged = walk[30];
  fs::remove(LooseObjectPath(repo.dir() + "/.git", blob));

  FakeService svc;
  Measured push = RunBinary({"push"}, repo.dir(), qxtest::ServiceEnv(svc.url(), kToken));
  ExpectUnreadable(push, "failed to extract commits", damaged, blob, true);
  EXPECT_NE(push.out.find("\n⚠️  100 of 150 commits were accepted before this failure;"), std::string::npos)
      << push.out;
  auto sent = qxtest::SentCommits(svc);
  ASSERT_EQ(sent.size(), 100u);
  for (size_t k = 0; k < sent.size(); ++k) EXPECT_EQ(sent[k].hash, walk[149 - k]);
}

TEST(HostileRepository, TruncatedPackFile) {
  TempDir tmp;
  GitRepo repo(tmp / "w");
  Linear l = LinearHistory(repo);
  repo.Git({"repack", "-a", "-d", "-q"});
  repo.Git({"prune-packed"});
  std::string pack;
  for (const auto& e : fs::directory_iterator(repo.dir() + "/.git/objects/pack")) {
    if (e.path().extension() == ".pack") pack = e.path().string();
  }
  ASSERT_FALSE(pack.empty());
  for (uintmax_t keep : {fs::file_size(pack) / 2, uintmax_t{12}, uintmax_t{0}}) {
    SCOPED_TRACE("pack cut to " + std::to_string(keep) + " bytes");
    fs::permissions(pack, fs::perms::owner_read | fs::perms::owner_write);
    fs::resize_file(pack, keep);
    Measured scan = RunBinary({"scan"}, repo.dir());
    ExpectErrorPrefix(scan, "failed to scan repository: failed to get commit log: ");
  }
}

// Directories nested `levels` deep below the root, the innermost holding a file.
std::string DeepTree(const std::string& git, int levels, const std::string& content) {
  std::string inner = WriteObject(git, "tree", TreeEntry("100644", "f", WriteObject(git, "blob", content)));
  for (int i = 1; i < levels; ++i) inner = WriteObject(git, "tree", TreeEntry("40000", "d", inner));
  return inner;  // the tree of the outermost directory
}

// A tree nested past the limit stops scan and push at the first commit that meets
// it: neither a record without files nor the files met before it are sent.
TEST(HostileRepository, TreesNestedDeeperThan1024LevelsStopTheRun) {
  for (int levels : {1024, 1025}) {
    SCOPED_TRACE(std::to_string(levels) + " levels");
    TempDir tmp;
    GitRepo repo(tmp / "w");
    std::string git = repo.dir() + "/.git";
    auto root_tree = [&](const std::string& deep) {
      return WriteObject(git, "tree",
                         TreeEntry("100644", "a.txt", WriteObject(git, "blob", "a\n")) + TreeEntry("40000", "d", deep) +
                             TreeEntry("100644", "z.txt", WriteObject(git, "blob", "z\n")));
    };
    std::string root = WriteObject(git, "commit", CommitText(root_tree(DeepTree(git, levels, "one\n")), {}, "root"));
    std::string child = WriteObject(
        git, "commit", CommitText(root_tree(DeepTree(git, levels, "one\ntwo\n")), {root}, "deeper", 1704196800));
    SetMain(git, child);

    std::string deep_path = "d";
    for (int i = 1; i < levels; ++i) deep_path += "/d";
    deep_path += "/f";

    FakeService svc;
    Measured push = RunBinary({"push"}, repo.dir(), qxtest::ServiceEnv(svc.url(), kToken));
    Measured scan = RunBinary({"scan"}, repo.dir());
    if (levels == 1024) {
      ExpectFinished(push);
      ASSERT_EQ(push.status, 0) << push.err;
      auto sent = qxtest::SentCommits(svc);
      ASSERT_EQ(sent.size(), 2u);
      EXPECT_EQ(Files(FindSent(sent, root)), std::vector<std::string>({"a.txt", deep_path, "z.txt"}));
      EXPECT_EQ(Files(FindSent(sent, child)), std::vector<std::string>({deep_path}));
      ExpectFinished(scan);
      EXPECT_EQ(scan.status, 0) << scan.err;
    } else {
      // Each names the first commit that meets it: push sends parents first, scan
      // walks from HEAD.
      const std::string cause = ": trees nested more than 1024 levels deep";
      ExpectError(push, "failed to extract commits: commit " + root + cause);
      EXPECT_TRUE(qxtest::SentCommits(svc).empty());
      ExpectError(scan, "failed to scan repository: commit " + child + cause);
    }
  }
}

TEST(HostileRepository, HugeBlobIsScannedInBoundedMemory) {
  // Big enough that holding a few copies of it shows, small enough for the
  // sanitizer build: the bound is for safety, not a measure of speed.
  constexpr size_t kSize = 200u << 20;
  TempDir tmp;
  GitRepo repo(tmp / "w");
  std::string line = "0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ\n";
  std::string big;
  big.reserve(kSize + line.size());
  while (big.size() < kSize) big += line;
  repo.Write("big.txt", big);
  repo.Write("small.txt", "s\n");
  const size_t root_lines = big.size() / line.size() + 1;  // big.txt's and small.txt's
  repo.Commit("big", "2024-01-01T10:00:00 +0000");
  big += "one more line\n";
  repo.Write("big.txt", big);
  big.clear();
  big.shrink_to_fit();
  repo.Commit("bigger", "2024-01-02T10:00:00 +0000");

  Measured scan = RunBinary({"scan"}, repo.dir(), {}, std::chrono::seconds(300));
  ExpectFinished(scan);
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(SummaryLine(scan.out, "Total Files"), "2");
  EXPECT_EQ(SummaryLine(scan.out, "Lines Added"), std::to_string(root_lines + 1));
  EXPECT_EQ(SummaryLine(scan.out, "Lines Deleted"), "0");
  EXPECT_LT(scan.max_rss_kb, 2L << 20) << "peak RSS in KiB";
  std::cerr << "peak RSS of the scan: " << scan.max_rss_kb / 1024 << " MiB\n";
}

TEST(HostileReferences, CyclesAndEscapingNamesAreNotFollowed) {
  struct Case {
    std::string name;
    std::function<void(const std::string& git, const std::string& outside, const std::string& head)> arrange;
    std::string want;  // of scan; empty: scan succeeds
  };
  const std::vector<Case> cases = {
      {"a cycle of symbolic references",
       [](const std::string& git, const std::string&, const std::string&) {
         WriteFile(git + "/HEAD", "ref: refs/heads/a\n");
         WriteFile(git + "/refs/heads/a", "ref: refs/heads/b\n");
         WriteFile(git + "/refs/heads/b", "ref: refs/heads/a\n");
       },
       "failed to scan repository: failed to get HEAD: max. recursion level reached"},
      {"HEAD naming itself",
       [](const std::string& git, const std::string&, const std::string&) { WriteFile(git + "/HEAD", "ref: HEAD\n"); },
       "failed to scan repository: failed to get HEAD: max. recursion level reached"},
      {"HEAD naming a path above the repository",
       [](const std::string& git, const std::string&, const std::string&) {
         WriteFile(git + "/HEAD", "ref: ../../outside\n");
       },
       "failed to scan repository: failed to get HEAD: reference not found"},
      {"HEAD naming a path under refs/ that climbs out",
       [](const std::string& git, const std::string&, const std::string&) {
         WriteFile(git + "/HEAD", "ref: refs/heads/../../../outside\n");
       },
       "failed to scan repository: failed to get HEAD: reference not found"},
      {"HEAD naming an absolute path",
       [](const std::string& git, const std::string& outside, const std::string&) {
         WriteFile(git + "/HEAD", "ref: " + outside + "\n");
       },
       "failed to scan repository: failed to get HEAD: reference not found"},
      {"a branch naming a path above the repository",
       [](const std::string& git, const std::string&, const std::string&) {
         WriteFile(git + "/refs/heads/main", "ref: ../../outside\n");
       },
       "failed to scan repository: failed to get HEAD: reference not found"},
      {"packed-refs lines naming paths outside refs/",
       [](const std::string& git, const std::string& outside, const std::string& head) {
         fs::remove(git + "/refs/heads/main");
         WriteFile(git + "/packed-refs", "# pack-refs with: peeled\n" + head + " ../../outside\n" + head +
                                             " refs/heads/../../../outside\n" + head + " " + outside + "\n" + head +
                                             " refs/heads/main\n" + head + " refs/heads/ok\n");
       },
       ""},
      {"a FIFO and a device among the branches",
       [](const std::string& git, const std::string&, const std::string&) {
         ASSERT_EQ(mkfifo((git + "/refs/heads/fifo").c_str(), 0600), 0);
         fs::create_symlink("/dev/zero", git + "/refs/heads/zero");
         fs::create_symlink("/nonexistent/ref", git + "/refs/heads/dangling");
         // wine shows a link to a directory as the directory itself, where Windows
         // shows a reparse point: the loop it makes is one of wine's.
         if (!qxtest::WindowsBuild()) fs::create_directory_symlink(git + "/refs", git + "/refs/heads/loop");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    GitRepo repo(tmp / "w");
    repo.Write("a.txt", "a\n");
    std::string head = repo.Commit("one");
    std::string git = repo.dir() + "/.git";
    // What an escaping name would reach: a valid hash that would make HEAD resolve.
    const std::string outside = tmp / "outside";
    WriteFile(outside, head + "\n");
    c.arrange(git, outside, head);

    Measured scan = RunBinary({"scan", "-v"}, repo.dir());
    if (!c.want.empty()) {
      ExpectError(scan, c.want);
      FakeService svc;
      Measured push = RunBinary({"push"}, repo.dir(), qxtest::ServiceEnv(svc.url(), kToken));
      ExpectError(push,
                  "failed to get repository info: " + c.want.substr(std::string("failed to scan repository: ").size()));
      EXPECT_TRUE(svc.Requests().empty());
      continue;
    }
    ExpectFinished(scan);
    ASSERT_EQ(scan.status, 0) << scan.err;
    std::set<std::string> branches;
    for (size_t at = scan.out.find("      - "); at != std::string::npos; at = scan.out.find("      - ", at + 1)) {
      branches.insert(scan.out.substr(at + 8, scan.out.find('\n', at) - at - 8));
    }
    if (c.name.starts_with("packed")) {
      EXPECT_EQ(branches, std::set<std::string>({"main", "ok"}));
    } else {
      EXPECT_EQ(branches, std::set<std::string>({"main"}));
    }
  }
}

TEST(HostileReferences, HeadThatIsNotARegularFileFailsTheOpen) {
  TempDir tmp;
  GitRepo repo(tmp / "w");
  repo.Write("a.txt", "a\n");
  repo.Commit("one");
  std::string git = repo.dir() + "/.git";
  fs::remove(git + "/HEAD");
  ASSERT_EQ(mkfifo((git + "/HEAD").c_str(), 0600), 0);
  Measured scan = RunBinary({"scan"}, repo.dir());
  const std::string refused = "failed to create scanner: failed to open repository at '" +
                              qxtest::ShownPath(repo.dir()) + "': open " + qxtest::ShownPath(git + "/HEAD") +
                              ": invalid argument";
  ExpectError(scan, refused);
  fs::remove(git + "/HEAD");
  fs::create_symlink("/dev/zero", git + "/HEAD");
  scan = RunBinary({"scan"}, repo.dir());
  ExpectError(scan, refused);
}

// FIFOs where the reader would open a file: an include of the configuration, the
// alternates, a loose object, a pack and its index, the shallow list, a work
// tree's commondir. Never opened, or refused when opened: never a hang.
TEST(HostileRepository, FifosNeverBlock) {
  struct Case {
    std::string name;
    std::string fifo;     // relative to .git
    std::string message;  // empty: the scan succeeds
  };
  const std::string at_open = "failed to create scanner: failed to open repository at '%WORK%': ";
  for (const Case& c : std::vector<Case>{
           {"include.path", "fifo-include", ""},
           {"alternates", "objects/info/alternates", at_open + "open %FIFO%: invalid argument"},
           {"loose object", "objects/%LOOSE%",
            "failed to scan repository: failed to iterate commits: corrupt object %ROOT%: %FIFO% is not a regular "
            "file"},
           // A pack without its index, and an index without its pack, are no packs.
           {"pack index", "objects/pack/pack-1.idx", ""},
           {"pack", "objects/pack/pack-1.pack", ""},
           {"multi-pack index", "objects/pack/multi-pack-index", ""},
           {"shallow", "shallow", at_open + "open %FIFO%: invalid argument"},
           {"commondir", "commondir", at_open + "open %FIFO%: invalid argument"},
       }) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    GitRepo repo(tmp / "w");
    Linear l = LinearHistory(repo);
    repo.Git({"remote", "add", "origin", "https://example.com/w.git"});
    const std::string git = repo.dir() + "/.git";
    std::string loose = LooseObjectPath(git, l.commits[0]).substr(git.size() + 9);
    std::string fifo;
    auto fill = [&](std::string text) {
      for (auto [key, value] : {std::pair<std::string, std::string>{"%FIFO%", qxtest::ShownPath(fifo)},
                                {"%WORK%", qxtest::ShownPath(repo.dir())},
                                {"%LOOSE%", loose},
                                {"%ROOT%", l.commits[0]}}) {
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
      }
      return text;
    };
    fifo = git + "/" + fill(c.fifo);
    fs::remove(fifo);
    fs::create_directories(fs::path(fifo).parent_path());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    if (c.name == "include.path") {
      WriteFile(git + "/config", ReadFile(git + "/config") + "[include]\n\tpath = fifo-include\n");
    }
    Measured scan = RunBinary({"scan"}, repo.dir(), {}, std::chrono::seconds(30));
    if (c.message.empty()) {
      ExpectFinished(scan);
      EXPECT_EQ(scan.status, 0) << scan.err;
      EXPECT_EQ(SummaryLine(scan.out, "URL"), "https://example.com/w.git");
    } else {
      ExpectError(scan, fill(c.message));
    }
  }
}

TEST(HostileReferences, TwentyThousandReferences) {
  TempDir tmp;
  GitRepo repo(tmp / "w");
  repo.Write("a.txt", "a\n");
  std::string first = repo.Commit("one", "2024-01-01T10:00:00 +0000");
  repo.Write("b.txt", "b\n");
  std::string head = repo.Commit("two", "2024-01-02T10:00:00 +0000");
  std::string git = repo.dir() + "/.git";
  constexpr int kEach = 10000;
  std::set<std::string> want_branches{"main"}, want_tags;
  std::string packed = "# pack-refs with: peeled fully-peeled sorted\n";
  for (int i = 0; i < kEach; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d", i);
    WriteFile(git + "/refs/heads/b" + name, (i % 2 ? head : first) + "\n");
    want_branches.insert(std::string("b") + name);
    packed += head + " refs/tags/t" + name + "\n";
    want_tags.insert(std::string("t") + name);
  }
  WriteFile(git + "/packed-refs", packed);
  // Detached, so that no branch is attributed first as the checked-out one.
  WriteFile(git + "/HEAD", head + "\n");

  Measured scan = RunBinary({"scan", "-v"}, repo.dir());
  ExpectFinished(scan);
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_NE(scan.out.find("\n   Branches (10001):\n"), std::string::npos);
  EXPECT_NE(scan.out.find("\n   Tags (10000):\n"), std::string::npos);
  std::set<std::string> branches, tags;
  std::set<std::string>* into = nullptr;
  size_t pos = 0;
  while (pos < scan.out.size()) {
    size_t nl = scan.out.find('\n', pos);
    std::string l = scan.out.substr(pos, nl - pos);
    pos = nl == std::string::npos ? scan.out.size() : nl + 1;
    if (l.starts_with("   Branches ("))
      into = &branches;
    else if (l.starts_with("   Tags ("))
      into = &tags;
    else if (l.starts_with("      - ") && into != nullptr)
      into->insert(l.substr(8));
  }
  EXPECT_EQ(branches, want_branches);
  EXPECT_EQ(tags, want_tags);

  FakeService svc;
  Measured push = RunBinary({"push"}, repo.dir(), qxtest::ServiceEnv(svc.url(), kToken));
  ExpectFinished(push);
  ASSERT_EQ(push.status, 0) << push.err;
  auto sent = qxtest::SentCommits(svc);
  ASSERT_EQ(sent.size(), 2u);
  // Loose branches in byte order: b00000 names the first commit, b00001 the second.
  EXPECT_EQ(FindSent(sent, first)->branch, "b00000");
  EXPECT_EQ(FindSent(sent, head)->branch, "b00001");
  EXPECT_EQ(FindSent(sent, head)->tags.size(), static_cast<size_t>(kEach));
  EXPECT_EQ(FindSent(sent, head)->tags.front(), "t00000");
}

TEST(HostileRepository, GarbageSignaturesAreSentEmptyAtTheZeroInstant) {
  struct Case {
    std::string line;                   // after "author " and "committer "
    std::string name, email, timezone;  // timezone empty: omitted
    std::string date;                   // empty: any
  };
  const std::vector<Case> cases = {
      {"garbage without brackets", "", "", "UTC", "0001-01-01T00:00:00"},
      {"Mallory >evil@example.com< 1700000000 +0000", "", "", "UTC", "0001-01-01T00:00:00"},
      {"", "", "", "UTC", "0001-01-01T00:00:00"},
      {"Eve <eve@example.com> notanumber +0200", "Eve", "eve@example.com", "UTC", "0001-01-01T00:00:00"},
      {"Eve <eve@example.com> 99999999999999999999 +0000", "Eve", "eve@example.com", "UTC", "0001-01-01T00:00:00"},
      {"Eve <eve@example.com> 1700000000 +zz00", "Eve", "eve@example.com", "UTC", "2023-11-14T22:13:20"},
      {"Eve <eve@example.com> 1700000000", "Eve", "eve@example.com", "UTC", "2023-11-14T22:13:20"},
      // The ends of the 64-bit range, on the proleptic Gregorian calendar.
      {"Eve <eve@example.com> 9223372036854775807 +1400", "Eve", "eve@example.com", "", "292277026596-12-04T15:30:07"},
      {"Eve <eve@example.com> -9223372036854775808 -1400", "Eve", "eve@example.com", "",
       "-292277022657-01-27T08:29:52"},
      {"Eve <eve@example.com> 1700000000 -9999", "Eve", "eve@example.com", "", "2023-11-14T22:13:20"},
      {std::string("N\x01ul\xff <\xfe@x> 1700000000 +0000"), "N\x01ul\xef\xbf\xbd", "\xef\xbf\xbd@x", "",
       "2023-11-14T22:13:20"},
  };
  TempDir tmp;
  GitRepo repo(tmp / "w");
  std::string git = repo.dir() + "/.git";
  std::string tree = WriteObject(git, "tree", TreeEntry("100644", "a.txt", WriteObject(git, "blob", "a\n")));
  std::vector<std::string> hashes;
  std::string parent;
  for (const Case& c : cases) {
    std::string text = "tree " + tree + "\n";
    if (!parent.empty()) text += "parent " + parent + "\n";
    text += "author " + c.line + "\ncommitter " + c.line + "\n\nmessage\n";
    parent = WriteObject(git, "commit", text);
    hashes.push_back(parent);
  }
  // And a commit without any signature line at all.
  hashes.push_back(WriteObject(git, "commit", "tree " + tree + "\nparent " + parent + "\n\nbare\n"));
  SetMain(git, hashes.back());

  // Registered already: the registration would carry the earliest of these dates,
  // which no service can read back; the commits are what is under test here.
  FakeService svc({.seed_repos = {{quorvix::UuidV5Url(qxtest::ShownPath(repo.dir())), ""}}});
  Measured push = RunBinary({"push"}, repo.dir(), qxtest::ServiceEnv(svc.url(), kToken));
  ExpectFinished(push);
  ASSERT_EQ(push.status, 0) << push.err;
  auto sent = qxtest::SentCommits(svc);
  ASSERT_EQ(sent.size(), cases.size() + 1);
  for (size_t i = 0; i <= cases.size(); ++i) {
    const Case c = i < cases.size() ? cases[i] : Case{"(none)", "", "", "UTC", "0001-01-01T00:00:00"};
    SCOPED_TRACE(c.line);
    const SentCommit* s = FindSent(sent, hashes[i]);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->author_name, c.name);
    EXPECT_EQ(s->author_email, c.email);
    EXPECT_EQ(s->has_author_timezone, !c.timezone.empty());
    EXPECT_EQ(s->author_timezone, c.timezone);
    EXPECT_EQ(s->has_committer_name, !c.name.empty());
    EXPECT_EQ(s->has_committer_email, !c.email.empty());
    EXPECT_EQ(s->commit_date, c.date);
  }
  // The earliest and latest author dates, each on its own offset's calendar.
  Measured scan = RunBinary({"scan"}, repo.dir());
  ExpectFinished(scan);
  EXPECT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(SummaryLine(scan.out, "Date Range"), "-292277022657-01-26 to 292277026596-12-05");
}

}  // namespace

/*
 * Checks how references are listed, looked up, resolved and named, mostly against repositories
 * that git creates and whose files are then altered by hand. TwoCommits supplies the repository; a
 * test changes HEAD, the files below refs or packed-refs, then reads the result through ListOf or
 * ResolveReference. Both take the administrative directory on each call, so a test can rewrite a
 * file and read again with nothing to reopen. Two tests need no repository: one runs the shared
 * Resolve over an in-memory backend, the other feeds plain strings to the name rules.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string_view>

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "reader_fixtures.h"
#include "repo/refs.h"
#include "repo/repository.h"

namespace quorvix::repo {
namespace {

namespace fs = std::filesystem;

// "name hash" or "name -> target", one per reference, in listing order.
std::vector<std::string> Describe(const std::vector<Reference>& refs) {
  std::vector<std::string> out;
  for (const Reference& r : refs) {
    out.push_back(r.name + (r.kind == ReferenceKind::Hash ? " " + r.hash.Hex() : " -> " + r.target));
  }
  return out;
}

// A failed listing becomes a list of one "error: ..." string, so success and failure are compared
// with the same EXPECT_EQ, and an unexpected error shows its message in the test output.
std::vector<std::string> ListOf(const std::string& admin) {
  auto refs = ListReferences(admin);
  if (!refs) return {"error: " + refs.error().message()};
  return Describe(*refs);
}

// A repository whose HEAD points to main, with main at c2 and c1 as its parent. The member order
// matters: repo is built inside tmp, so tmp must be constructed first and destroyed last.
struct TwoCommits {
  qxtest::TempDir tmp;
  qxtest::GitRepo repo{tmp / "r"};
  std::string c1, c2, admin;
  TwoCommits() {
    c1 = repo.Commit("one", "2024-01-01T00:00:00 +0000");
    c2 = repo.Commit("two", "2024-01-02T00:00:00 +0000");
    admin = repo.dir() + "/.git";
  }
};

TEST(ListReferences, LooseFilesDepthFirstInByteOrder) {
  TwoCommits f;
  // The names are picked so that wrong orders show. Compared as whole paths, "a-b" (0x2d) and
  // "a.b" (0x2e) would come before "a/z" (0x2f); walking by entry name puts the directory "a"
  // first. "Zed" precedes the lower-case names because 'Z' is 0x5a and 'a' is 0x61. These branches
  // point to c1, so they can't be mistaken for main at c2.
  for (const char* b : {"a-b", "a.b", "a/z", "Zed", "\xc3\xa9t\xc3\xa9"}) f.repo.Git({"branch", b, f.c1});
  f.repo.Git({"tag", "v1", f.c1});
  f.repo.Git({"tag", "-a", "t2", "-m", "annotated", f.c2});
  f.repo.Git({"update-ref", "refs/remotes/origin/main", f.c1});
  f.repo.Git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  std::string tag_object = readertest::Trimmed(f.repo.Git({"rev-parse", "t2"}));
  // Without two different hashes, the t2 line below could not tell a tag object from the commit it
  // points to.
  ASSERT_NE(tag_object, f.c2);

  EXPECT_EQ(ListOf(f.admin), (std::vector<std::string>{
                                 "HEAD -> refs/heads/main",
                                 "refs/heads/Zed " + f.c1,
                                 "refs/heads/a/z " + f.c1,  // the directory "a" sorts before "a-b"
                                 "refs/heads/a-b " + f.c1,
                                 "refs/heads/a.b " + f.c1,
                                 "refs/heads/main " + f.c2,
                                 "refs/heads/\xc3\xa9t\xc3\xa9 " + f.c1,  // bytes compare unsigned
                                 "refs/remotes/origin/HEAD -> refs/remotes/origin/main",
                                 "refs/remotes/origin/main " + f.c1,
                                 "refs/tags/t2 " + tag_object,  // the tag object's hash, not the commit's
                                 "refs/tags/v1 " + f.c1,
                             }));
}

// Lock files left by an interrupted git command and names that break the rules
// (control characters) are no references, loose or packed; lookups ignore them too.
TEST(ListReferences, InvalidLooseNamesArePassedOver) {
  TwoCommits f;
  // Each file holds a valid hash, so its name is the sole reason to leave it out: a ".lock"
  // ending, control characters, a leading dot, a space.
  for (const std::string name : {"main.lock", "evil\x1b]0;x\x07", ".hidden", "sp ace"}) {
    qxtest::WriteFile(f.admin + "/refs/heads/" + name, f.c1 + "\n");
  }
  // Here the last component, "x", is fine and the directory above it is not: the ".lock" rule
  // covers the components in the middle of a name too.
  qxtest::MakeDirs(f.admin + "/refs/heads/dir.lock");
  qxtest::WriteFile(f.admin + "/refs/heads/dir.lock/x", f.c1 + "\n");
  EXPECT_EQ(ListOf(f.admin), (std::vector<std::string>{"HEAD -> refs/heads/main", "refs/heads/main " + f.c2}));
  EXPECT_FALSE(LookupReference(f.admin, "refs/heads/main.lock"));
}

TEST(ListReferences, PackedEntriesFollowInFileOrderOnceEach) {
  TwoCommits f;
  f.repo.Git({"branch", "a-b", f.c2});
  f.repo.Git({"tag", "-a", "t2", "-m", "annotated", f.c2});
  f.repo.Git({"pack-refs", "--all"});
  // Packing must have removed the loose file, or main would be read from there and the packed path
  // would go untested.
  ASSERT_FALSE(fs::exists(f.admin + "/refs/heads/main"));
  // A loose file overrides its packed entry and is listed at its loose place.
  f.repo.Git({"update-ref", "refs/heads/a-b", f.c1});
  std::string tag_object = readertest::Trimmed(f.repo.Git({"rev-parse", "t2"}));
  // Unsorted additions show that file order, not name order, is kept.
  std::string packed = qxtest::ReadFile(f.admin + "/packed-refs");
  ASSERT_NE(packed.find("\n^" + f.c2 + "\n"), std::string::npos) << packed;  // a peel line is skipped
  // The added text also holds a blank line and a peel line, which must not break the parse, and
  // names packed-b twice: first with c1, then with c2. The listing expects one packed-b with c1,
  // so the first entry wins.
  qxtest::WriteFile(f.admin + "/packed-refs", packed + "\n" + f.c2 + " refs/tags/zeta\n" + f.c1 +
                                                  " refs/heads/packed-b\n^" + f.c1 + "\n" + f.c1 +
                                                  " refs/heads/packed-a\n" + f.c2 + " refs/heads/packed-b\n");

  EXPECT_EQ(ListOf(f.admin), (std::vector<std::string>{
                                 "HEAD -> refs/heads/main",
                                 "refs/heads/a-b " + f.c1,
                                 "refs/heads/main " + f.c2,
                                 "refs/tags/t2 " + tag_object,
                                 "refs/tags/zeta " + f.c2,
                                 "refs/heads/packed-b " + f.c1,
                                 "refs/heads/packed-a " + f.c1,
                             }));

  // HEAD is a file, but main now exists in packed-refs alone, so this resolution crosses from one
  // store to the other.
  auto head = ResolveReference(f.admin, "HEAD");
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(head->name, "refs/heads/main");
  EXPECT_EQ(head->hash.Hex(), f.c2);
}

TEST(ListReferences, BrokenReferenceFilesFailTheListing) {
  TwoCommits f;
  qxtest::WriteFile(f.admin + "/refs/heads/broken", "");
  // One unreadable file replaces the whole listing with its error; the good references are not
  // returned as a partial result.
  EXPECT_EQ(ListOf(f.admin), std::vector<std::string>{"error: ref file is empty"});
  // HEAD itself still resolves.
  EXPECT_TRUE(ResolveReference(f.admin, "HEAD"));

  qxtest::WriteFile(f.admin + "/refs/heads/broken", "not a hash\n");
  EXPECT_EQ(ListOf(f.admin), std::vector<std::string>{"error: malformed ref file"});

  // A hash followed by white space and more is read as git reads it.
  qxtest::WriteFile(f.admin + "/refs/heads/broken", f.c1 + " trailing\n");
  // Entry 0 is HEAD, and "broken" sorts before "main", hence index 1.
  EXPECT_EQ(ListOf(f.admin).at(1), "refs/heads/broken " + f.c1);
}

TEST(ListReferences, MalformedPackedRefsLines) {
  TwoCommits f;
  const std::string h(40, 'a');
  // The lines vary one detail at a time: a short hash, two spaces, an empty name, no separator, a
  // digit that is not hexadecimal, a tab, a third field, a leading space.
  for (const std::string& line :
       {std::string("abc refs/heads/x"), h + "  refs/heads/x", h + " ", h, std::string(40, 'g') + " refs/heads/x",
        h + "\trefs/heads/x", h + " refs/heads/x extra", " " + h + " refs/heads/x"}) {
    // The comment, the blank line and the entry for "ok" are well formed, so the error must come
    // from the last line, and it discards the good entry as well.
    qxtest::WriteFile(f.admin + "/packed-refs", "# pack-refs with: peeled\n\n" + h + " refs/heads/ok\n" + line + "\n");
    EXPECT_EQ(ListOf(f.admin), std::vector<std::string>{"error: malformed packed-ref"}) << line;
  }
  // Resolution reads packed-refs only when a name has no file.
  EXPECT_TRUE(ResolveReference(f.admin, "HEAD"));
  // With its loose file gone, main has to be sought in packed-refs, which still holds the
  // malformed line of the loop's last round.
  fs::remove(f.admin + "/refs/heads/main");
  EXPECT_EQ(ResolveReference(f.admin, "HEAD").error().message(), "malformed packed-ref");
}

// Names from packed-refs are outside input: one that is no valid reference name
// is ignored rather than handed on.
TEST(ListReferences, PackedRefsNamesOutsideRefsAreIgnored) {
  TwoCommits f;
  // These lines have the right shape, a hash and one space before the name, so they are skipped
  // one by one instead of failing the listing as a malformed line does. The good entry comes last
  // to show that reading goes on after the bad ones.
  qxtest::WriteFile(f.admin + "/packed-refs", f.c1 + " ../../etc/passwd\n" + f.c1 + " refs/heads/x..y\n" + f.c1 +
                                                  " refs/heads/new.lock\n" + f.c1 + " /abs/path\n" + f.c1 +
                                                  " refs/heads/kept\n");
  EXPECT_EQ(ListOf(f.admin), (std::vector<std::string>{"HEAD -> refs/heads/main", "refs/heads/main " + f.c2,
                                                       "refs/heads/kept " + f.c1}));
}

TEST(ListReferences, OddDirectoryEntriesNeitherHangNorLoop) {
  TwoCommits f;
  std::string heads = f.admin + "/refs/heads";
  // Opening a FIFO for reading normally blocks until a writer appears, so a listing that opened it
  // like a regular file would hang here.
  ASSERT_EQ(::mkfifo((heads + "/fifo").c_str(), 0644), 0);
  // The link leads from refs/heads back to refs. Following it would find heads/loop again and
  // again.
  fs::create_directory_symlink("..", heads + "/loop");
  // A link without a target is passed over; it does not fail the listing as an empty file does.
  fs::create_symlink("nowhere", heads + "/dangling");
  fs::create_symlink("main", heads + "/alias");  // a symlinked file is read through
  EXPECT_EQ(ListOf(f.admin), (std::vector<std::string>{"HEAD -> refs/heads/main", "refs/heads/alias " + f.c2,
                                                       "refs/heads/main " + f.c2}));
}

TEST(ResolveReference, FollowsChainsAndReportsBrokenOnes) {
  TwoCommits f;
  auto set_head = [&](const std::string& content) { qxtest::WriteFile(f.admin + "/HEAD", content); };
  // Gives the final name and hash, or the bare error message, so that both outcomes compare as one
  // string.
  auto resolve = [&]() -> std::string {
    auto r = ResolveReference(f.admin, "HEAD");
    return r ? r->name + " " + r->hash.Hex() : r.error().message();
  };
  EXPECT_EQ(resolve(), "refs/heads/main " + f.c2);

  // HEAD holds a hash itself, so there is nothing to follow and the resulting name stays "HEAD".
  set_head(f.c1 + "\n");  // detached
  EXPECT_EQ(resolve(), "HEAD " + f.c1);

  set_head("ref: refs/heads/unborn\n");
  EXPECT_EQ(resolve(), "reference not found");

  // A cycle of two files and, further down, one of a single file both end at the same depth limit.
  set_head("ref: refs/heads/a\n");
  qxtest::WriteFile(f.admin + "/refs/heads/a", "ref: refs/heads/b\n");
  qxtest::WriteFile(f.admin + "/refs/heads/b", "ref: refs/heads/a\n");
  EXPECT_EQ(resolve(), "max. recursion level reached");
  qxtest::WriteFile(f.admin + "/refs/heads/self", "ref: refs/heads/self\n");
  set_head("ref: refs/heads/self\n");
  EXPECT_EQ(resolve(), "max. recursion level reached");

  // HEAD plus 1024 more symbolic references are followed; one more is too many.
  set_head("ref: refs/s/1\n");
  // refs/s/1 to refs/s/1024 each name the next one, and refs/s/1025 ends the chain with a hash.
  for (int i = 1; i <= 1024; ++i) {
    qxtest::WriteFile(f.admin + "/refs/s/" + std::to_string(i), "ref: refs/s/" + std::to_string(i + 1) + "\n");
  }
  qxtest::WriteFile(f.admin + "/refs/s/1025", f.c1 + "\n");
  EXPECT_EQ(resolve(), "refs/s/1025 " + f.c1);
  // The chain still ends at a real hash, in main, so its length alone causes the failure.
  qxtest::WriteFile(f.admin + "/refs/s/1025", "ref: refs/heads/main\n");
  EXPECT_EQ(resolve(), "max. recursion level reached");
}

// Resolve belongs to the interface: a backend supplies only List and Lookup.
TEST(ReferenceStore, ResolveFollowsAnyBackendsLookups) {
  class MapStore final : public ReferenceStore {
   public:
    // std::less<> lets find take the string_view of Lookup without building a std::string.
    std::map<std::string, Reference, std::less<>> refs;
    // Empty on purpose: Resolve has to succeed through Lookup alone.
    Result<std::vector<Reference>> List() const override { return std::vector<Reference>{}; }
    Result<Reference> Lookup(std::string_view name) const override {
      auto it = refs.find(name);
      if (it == refs.end()) return Fail("reference not found", ErrorCode::NotFound);
      return it->second;
    }
  } store;
  const ObjectId id = *ObjectId::FromHex(std::string(40, 'a'));
  store.refs["HEAD"] = {"HEAD", ReferenceKind::Symbolic, {}, "refs/heads/main"};
  store.refs["refs/heads/main"] = {"refs/heads/main", ReferenceKind::Hash, id, {}};
  store.refs["refs/heads/loop"] = {"refs/heads/loop", ReferenceKind::Symbolic, {}, "refs/heads/loop"};

  auto head = store.Resolve("HEAD");
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(head->name, "refs/heads/main");
  EXPECT_EQ(head->hash, id);
  // The backend's own NotFound must come through Resolve, while a loop counts as Corrupt.
  EXPECT_TRUE(store.Resolve("refs/heads/gone").error().Has(ErrorCode::NotFound));
  EXPECT_TRUE(store.Resolve("refs/heads/loop").error().Has(ErrorCode::Corrupt));
}

// Names read from HEAD and from symbolic references never become a path outside
// the administrative directory, even when a file with a hash waits there.
TEST(ResolveReference, InvalidTargetNamesAreNotFound) {
  TwoCommits f;
  // The file lies beside the repository r in the temporary directory. From r/.git, "../../outside"
  // climbs to r, then to that directory, and would find a valid hash if the name were used as a
  // path.
  qxtest::WriteFile(f.tmp / "outside", f.c1 + "\n");
  qxtest::WriteFile(f.admin + "/FETCH_HEAD", f.c1 + "\n");
  qxtest::WriteFile(f.admin + "/refs/heads/x.lock", f.c1 + "\n");
  for (const std::string& target :
       {std::string("../../outside"), std::string("refs/heads/../../../outside"), f.tmp / "outside",
        std::string("FETCH_HEAD"), std::string("refs/heads/x.lock"), std::string("refs//heads/main"),
        std::string("refs/heads/main/"), std::string("refs/heads/.hidden"), std::string("refs/heads/a b")}) {
    qxtest::WriteFile(f.admin + "/HEAD", "ref: " + target + "\n");
    auto r = ResolveReference(f.admin, "HEAD");
    ASSERT_FALSE(r) << target << " resolved to " << r->hash.Hex();
    // An invalid name gives the same message as an absent reference, as for the unborn branch
    // above.
    EXPECT_EQ(r.error().message(), "reference not found") << target;
  }
  // The listing shows HEAD as stored, unresolved.
  EXPECT_EQ(ListOf(f.admin).at(0), "HEAD -> refs/heads/a b");
}

TEST(ReferenceNames, ValidityAndShortNames) {
  // Near misses of the rules: "a.lock.b" has ".lock" in the middle of a component, and "@" stands
  // without the "{" that makes "a@{1}" invalid.
  for (const char* ok : {"HEAD", "refs/heads/main", "refs/heads/feature/login", "refs/tags/v1.0", "refs/x",
                         "refs/heads/a-b_c+d", "refs/heads/\xc3\xa9", "refs/heads/a.lock.b", "refs/heads/@"}) {
    EXPECT_TRUE(IsValidReferenceName(ok)) << ok;
  }
  // Outside refs/ the name HEAD is accepted but "head" and "FETCH_HEAD" are not, and "refs" needs
  // a component after it.
  for (const char* bad : {"",
                          "refs",
                          "refs/",
                          "head",
                          "FETCH_HEAD",
                          "../refs/heads/x",
                          "/refs/heads/x",
                          "refs/heads/../x",
                          "refs/heads/a..b",
                          "refs/heads//x",
                          "refs/heads/x/",
                          "refs/heads/x.",
                          "refs/heads/.x",
                          "refs/.heads/x",
                          "refs/heads/x.lock",
                          "refs/heads/a@{1}",
                          "refs/heads/a b",
                          "refs/heads/a~1",
                          "refs/heads/a^",
                          "refs/heads/a:b",
                          "refs/heads/a?",
                          "refs/heads/a*",
                          "refs/heads/a[",
                          "refs/heads/a\\b",
                          "refs/heads/a\tb",
                          "refs/heads/a\x7f",
                          "refs/heads/a\nb"}) {
    EXPECT_FALSE(IsValidReferenceName(bad)) << bad;
  }
  // One prefix is removed, once: "refs/heads/refs/tags/x" becomes "refs/tags/x", not "x". Remote
  // names keep their full form.
  for (auto [in, want] : std::initializer_list<std::pair<const char*, const char*>>{
           {"refs/heads/main", "main"},
           {"refs/heads/feature/login", "feature/login"},
           {"refs/tags/v1", "v1"},
           {"refs/remotes/origin/main", "refs/remotes/origin/main"},
           {"HEAD", "HEAD"},
           {"refs/heads/refs/tags/x", "refs/tags/x"}}) {
    EXPECT_EQ(ShortName(in), want) << in;
  }
}

}  // namespace
}  // namespace quorvix::repo

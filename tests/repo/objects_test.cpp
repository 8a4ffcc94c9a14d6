#include <gtest/gtest.h>

#include "common/testutil.h"
#include "reader_fixtures.h"
#include "repo/commit.h"
#include "repo/encoding.h"
#include "repo/repository.h"
#include "repo/tag.h"

namespace quorvix::repo {
namespace {

// Tags of tags are followed kMaxTagDepth times and no further; anything but a
// commit at the end is nothing.
TEST(PeelToCommit, NestedTagsUpToTheLimitTreesAndBlobs) {
  qxtest::TempDir tmp;
  qxtest::GitRepo repo(tmp / "r");
  repo.Write("a.txt", "alpha\n");
  const std::string commit = repo.Commit("first");
  std::vector<std::string> tags{commit};  // tags[n]: the n-th tag of the chain
  for (int n = 1; n <= kMaxTagDepth + 1; ++n) {
    const std::string name = "t" + std::to_string(n);
    repo.Git({"tag", "-a", "-m", name, name, tags.back()});
    tags.push_back(readertest::Trimmed(repo.Git({"rev-parse", name})));
  }
  auto store = ObjectStore::Open(repo.dir() + "/.git/objects");
  ASSERT_TRUE(store) << store.error().message();
  auto peel = [&](const std::string& hex) {
    auto got = PeelToCommit(**store, *ObjectId::FromHex(hex));
    EXPECT_TRUE(got) << got.error().message();
    return got && *got ? (*got)->Hex() : std::string("none");
  };
  EXPECT_EQ(peel(commit), commit);
  EXPECT_EQ(peel(tags[1]), commit);
  EXPECT_EQ(peel(tags[kMaxTagDepth]), commit);
  EXPECT_EQ(peel(tags[kMaxTagDepth + 1]), "none");
  EXPECT_EQ(peel(readertest::Trimmed(repo.Git({"rev-parse", "HEAD^{tree}"}))), "none");
  EXPECT_EQ(peel(readertest::Trimmed(repo.Git({"rev-parse", "HEAD:a.txt"}))), "none");
}

TEST(ParseSignature, LenientRules) {
  struct Case {
    const char* text;
    const char* name;
    const char* email;
    int64_t unix_seconds;  // Instant::kZeroUnixSeconds for the zero instant
    int32_t offset;
    const char* zone;
  };
  constexpr int64_t kZero = Instant::kZeroUnixSeconds;
  for (const Case& c : std::initializer_list<Case>{
           {"Alice <alice@example.com> 1700000000 +0200", "Alice", "alice@example.com", 1700000000, 7200, ""},
           {"  Ann  Lee   <a@x> 1700000000 -0130", "Ann  Lee", "a@x", 1700000000, -5400, ""},
           // Minutes take the sign of the hours only: "-0030" is 30 minutes east.
           {"A <a@x> 1700000000 -0030", "A", "a@x", 1700000000, 1800, ""},
           {"A <a@x> 1700000000 +1400", "A", "a@x", 1700000000, 50400, ""},
           // No usable zone: the instant stays in UTC, named "UTC".
           {"A <a@x> 1700000000", "A", "a@x", 1700000000, 0, "UTC"},
           {"A <a@x> 1700000000 +01", "A", "a@x", 1700000000, 0, "UTC"},
           {"A <a@x> 1700000000 +01x0", "A", "a@x", 1700000000, 0, "UTC"},
           // Unreadable time: the zero instant, but name and e-mail stay.
           {"A <a@x> soon +0100", "A", "a@x", kZero, 0, "UTC"},
           {"A <a@x> ", "A", "a@x", kZero, 0, "UTC"},
           {"A <a@x>", "A", "a@x", kZero, 0, "UTC"},
           // Missing or reversed brackets: empty name and e-mail, zero instant.
           {"A a@x 1700000000 +0100", "", "", kZero, 0, "UTC"},
           {"A <a@x 1700000000 +0100", "", "", kZero, 0, "UTC"},
           {"A >a@x< 1700000000 +0100", "", "", kZero, 0, "UTC"},
           // The last '<' and the last '>' delimit the e-mail.
           {"A <b> <c@x> 5 +0000", "A <b>", "c@x", 5, 0, ""},
           {"<> 0 +0000", "", "", 0, 0, ""},
       }) {
    SCOPED_TRACE(c.text);
    Signature s = ParseSignature(c.text);
    EXPECT_EQ(s.name, c.name);
    EXPECT_EQ(s.email, c.email);
    EXPECT_EQ(s.when.unix_seconds(), c.unix_seconds);
    EXPECT_EQ(s.when.offset_seconds(), c.offset);
    EXPECT_EQ(s.when.zone_name(), c.zone);
    EXPECT_EQ(s.when.IsZero(), c.unix_seconds == kZero);
  }
}

TEST(ParseCommit, FieldsAndErrors) {
  const std::string tree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
  const std::string p1(40, 'a'), p2(40, 'b');
  auto c = ParseCommit("tree " + tree + "\nparent " + p1 + "\nparent " + p2 +
                       "\nauthor A <a@x> 10 +0100\ncommitter C <c@x> 20 -0200\nencoding ISO-8859-1\n\n"
                       "subject\n\nbody\n");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->tree.Hex(), tree);
  ASSERT_EQ(c->parents.size(), 2u);
  EXPECT_EQ(c->parents[0].Hex(), p1);
  EXPECT_EQ(c->parents[1].Hex(), p2);
  EXPECT_EQ(c->author.name, "A");
  EXPECT_EQ(c->committer.when.offset_seconds(), -7200);
  EXPECT_EQ(c->message, "subject\n\nbody\n");
  EXPECT_EQ(c->encoding, "ISO-8859-1");

  // The first encoding header counts; without one there is none.
  EXPECT_EQ(ParseCommit("tree " + tree + "\nencoding KOI8-R\nencoding UTF-8\n\nm")->encoding, "KOI8-R");
  EXPECT_EQ(ParseCommit("tree " + tree + "\n\nencoding KOI8-R\n")->encoding, "");

  // A message without a final line feed keeps that; no message at all is empty.
  EXPECT_EQ(ParseCommit("tree " + tree + "\n\nno newline")->message, "no newline");
  EXPECT_EQ(ParseCommit("tree " + tree + "\n")->message, "");

  EXPECT_FALSE(ParseCommit("author A <a@x> 1 +0000\n\nmsg"));
  EXPECT_FALSE(ParseCommit("tree nothex\n\nmsg"));
  EXPECT_FALSE(ParseCommit("tree " + tree + "\nparent short\n\nmsg"));
  // git reads the tree from the first line only.
  EXPECT_FALSE(ParseCommit("author A <a@x> 1 +0000\ntree " + tree + "\n\nmsg"));
  EXPECT_FALSE(ParseCommit(" continued\ntree " + tree + "\n\nmsg"));
}

// Parents are the lines right after the tree, as git reads them; a "parent" line
// anywhere else is an ordinary header, even a malformed one.
TEST(ParseCommit, ParentsOnlyRightAfterTheTree) {
  const std::string tree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
  const std::string p1(40, 'a'), p2(40, 'b');
  struct Case {
    std::string headers;  // after the tree line
    std::vector<std::string> parents;
  };
  for (const Case& c : std::vector<Case>{
           {"parent " + p1 + "\nauthor A <a@x> 1 +0000\nparent " + p2 + "\n", {p1}},
           {"author A <a@x> 1 +0000\ncommitter C <c@x> 2 +0000\nparent " + p2 + "\n", {}},
           {"parent " + p1 + "\nmergetag object x\n parent " + p2 + "\nparent " + p2 + "\n", {p1}},
           {"committer C <c@x> 2 +0000\nparent not-hex\n", {}},
           {"parent " + p1 + "\nparent " + p2 + "\n", {p1, p2}},
       }) {
    SCOPED_TRACE(c.headers);
    auto parsed = ParseCommit("tree " + tree + "\n" + c.headers + "\nmessage\n");
    ASSERT_TRUE(parsed) << parsed.error().message();
    std::vector<std::string> parents;
    for (const ObjectId& p : parsed->parents) parents.push_back(p.Hex());
    EXPECT_EQ(parents, c.parents);
    EXPECT_EQ(parsed->message, "message\n");
    // The header-only reader that push's walk uses reads the same parents.
    ObjectId links_tree;
    std::vector<ObjectId> links;
    ASSERT_TRUE(ParseCommitLinks("tree " + tree + "\n" + c.headers + "\nmessage\n", links_tree, links));
    EXPECT_EQ(links_tree.Hex(), tree);
    parents.clear();
    for (const ObjectId& p : links) parents.push_back(p.Hex());
    EXPECT_EQ(parents, c.parents);
  }
}

// A signed commit as git writes it: the signature block is a multi-line header
// whose continuation lines begin with a space, one of them holding nothing else.
TEST(ParseCommit, SignedCommitMessageStartsAfterFirstEmptyLine) {
  qxtest::TempDir tmp;
  qxtest::GitRepo repo(tmp / "repo");
  const std::string body =
      "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n"
      "author Alice <alice@example.com> 1700000000 +0100\n"
      "committer Carol <carol@example.com> 1700000100 +0100\n"
      "gpgsig -----BEGIN PGP SIGNATURE-----\n"
      " \n"
      " iQEzBAABCAAdFiEEexampleexampleexampleexample\n"
      " =abcd\n"
      " -----END PGP SIGNATURE-----\n"
      "\n"
      "Signed subject\n"
      "\n"
      "Body line\n";
  qxtest::WriteFile(tmp / "commit.txt", body);
  std::string id =
      readertest::Trimmed(repo.Git({"hash-object", "-t", "commit", "-w", "--literally", tmp / "commit.txt"}));

  auto opened = GitRepository::Open(repo.dir());
  ASSERT_TRUE(opened) << opened.error().message();
  auto commit = opened->ReadCommit(*ObjectId::FromHex(id));
  ASSERT_TRUE(commit) << commit.error().message();
  EXPECT_EQ(commit->message, "Signed subject\n\nBody line\n");
  EXPECT_EQ(commit->author.name, "Alice");
  EXPECT_EQ(commit->committer.when.unix_seconds(), 1700000100);
  EXPECT_TRUE(commit->parents.empty());
}

TEST(Encoding, ToUtf8) {
  struct Case {
    std::string text, encoding, want;
  } cases[] = {
      {"Jos\xe9 M\xfcller", "ISO-8859-1", "Jos\u00e9 M\u00fcller"},
      {"Jos\xe9", "iso-8859-1", "Jos\u00e9"},
      {"\xef\xf0\xe8\xe2\xe5\xf2", "WINDOWS-1251", "\u043f\u0440\u0438\u0432\u0435\u0442"},
      // A stateful encoding ends back in its initial state.
      {"\x1b$B$3$s\x1b(B!", "ISO-2022-JP", "\u3053\u3093!"},
      {"", "ISO-8859-1", ""},
      // UTF-8 in any spelling, or none declared: the bytes as they are, valid or not.
      {"Jos\xe9", "UTF-8", "Jos\xe9"},
      {"Jos\xe9", "utf8", "Jos\xe9"},
      {"Jos\xe9", "Utf-8", "Jos\xe9"},
      {"Jos\xe9", "", "Jos\xe9"},
      // Unknown, refused or failing: the bytes as they are.
      {"Jos\xe9", "NO-SUCH-ENCODING", "Jos\xe9"},
      {"Jos\xe9", "US-ASCII", "Jos\xe9"},
      {"Jos\xe9", "ISO-8859-1//TRANSLIT", "Jos\xe9"},
      {"a\xa4", "EUC-JP", "a\xa4"},  // cut inside a character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToUtf8(c.text, c.encoding), c.want) << c.encoding << " " << testing::PrintToString(c.text);
  }
  EXPECT_EQ(ToUtf8(std::string(100000, '\xe9'), "ISO-8859-1").size(), 200000u);
}

TEST(Encoding, ConvertToUtf8ConvertsNamesEmailsAndMessage) {
  CommitObject c;
  c.encoding = "ISO-8859-1";
  c.author.name = "Jos\xe9";
  c.author.email = "jos\xe9@example.com";
  c.committer.name =
      "Ren\xe9"
      "e";
  c.committer.email = "r\xe9@example.com";
  c.message = "Caf\xe9\n";
  ConvertToUtf8(c);
  EXPECT_EQ(c.author.name, "Jos\u00e9");
  EXPECT_EQ(c.author.email, "jos\u00e9@example.com");
  EXPECT_EQ(c.committer.name, "Ren\u00e9e");
  EXPECT_EQ(c.committer.email, "r\u00e9@example.com");
  EXPECT_EQ(c.message, "Caf\u00e9\n");

  // Each field on its own: one that is not valid in the encoding stays as it is.
  CommitObject mixed;
  mixed.encoding = "EUC-JP";
  mixed.author.name = "\xa4\xa2";
  mixed.message = "cut \xa4";
  ConvertToUtf8(mixed);
  EXPECT_EQ(mixed.author.name, "\u3042");
  EXPECT_EQ(mixed.message, "cut \xa4");
}

}  // namespace
}  // namespace quorvix::repo

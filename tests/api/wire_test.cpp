/*
 * Checks the JSON bodies of push and registration requests byte for byte. Commits go two ways,
 * straight through MarshalPushCommits and through ToCommitData with MarshalPushCommitsRequest, and
 * the two texts must agree. Literal expectations pin the shape for a full and a bare commit; the
 * comparison then covers odd bytes, extreme numbers and an unset date without spelling out the
 * whole text. The string escaping underneath is tested on its own through AppendJsonString.
 */
#include "api/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/json_writer.h"
#include "wire_test_util.h"

namespace quorvix::api {
namespace {

// The offset is in seconds east of UTC and comes before the nanoseconds here, while CivilTime
// takes the nanoseconds as its last field.
Instant At(int64_t y, int mo, int d, int h, int mi, int s, int32_t offset, int32_t nanos = 0) {
  return Instant::FromCivil(CivilTime{y, mo, d, h, mi, s, nanos}, offset);
}

models::Commit FullCommit() {
  models::Commit c;
  c.Hash = "0123456789abcdef0123456789abcdef01234567";
  c.ShortHash = "0123456";
  c.Author = {"Ann <ann>", "ann@example.com", "CET"};
  c.Committer = {"Bob", "bob@example.com", "PST"};
  c.Message = "Fix <b> & co\nsecond line\t\"quoted\"";
  // 23:30 two hours west of UTC is 01:30 UTC on the next day, so the expected text shows 2 March.
  c.Date = At(2024, 3, 1, 23, 30, 0, -2 * 3600);
  c.ParentHashes = {"1111111111111111111111111111111111111111", "2222222222222222222222222222222222222222"};
  c.Branch = "main";
  c.Tags = {"v1", "v1.0"};
  c.FilesChanged = 5;  // deliberately not the number of entries in Files
  c.LinesAdded = 10;
  c.LinesDeleted = 3;
  // The first entry leaves the old path, language and blob hash empty and the second fills them,
  // so one commit shows both the omitted and the written form.
  c.Files = {
      {"a.txt", "", models::kStatusModified, 7, 2, "", ""},
      {"old.c => new.c", "old.c", models::kStatusModified, 3, 1, "C", "abcdef"},
  };
  return c;
}

TEST(WireTest, FullCommitRecordIsWrittenExactly) {
  const std::string expected =
      R"({"repositoryId":"repo-1","commits":[{"hash":"0123456789abcdef0123456789abcdef01234567",)"
      R"("shortHash":"0123456","authorName":"Ann \u003cann\u003e","authorEmail":"ann@example.com",)"
      R"("authorTimezone":"CET","committerName":"Bob","committerEmail":"bob@example.com",)"
      R"("message":"Fix \u003cb\u003e \u0026 co\nsecond line\t\"quoted\"","commitDate":"2024-03-02T01:30:00",)"
      R"("parentHashes":["1111111111111111111111111111111111111111","2222222222222222222222222222222222222222"],)"
      R"("branch":"main","tags":["v1","v1.0"],"filesChanged":5,"linesAdded":10,"linesDeleted":3,)"
      R"("files":[{"path":"a.txt","status":"modified","linesAdded":7,"linesDeleted":2},)"
      R"({"path":"old.c =\u003e new.c","oldPath":"old.c","status":"modified","linesAdded":3,"linesDeleted":1,)"
      R"("language":"C","blobHash":"abcdef"}]}]})";
  const std::vector<models::Commit> commits = {FullCommit()};
  EXPECT_EQ(MarshalPushCommits("repo-1", commits), expected);
  PushCommitsRequest req{"repo-1", {ToCommitData(commits[0])}};
  EXPECT_EQ(MarshalPushCommitsRequest(req), expected);
}

TEST(WireTest, RootCommitWithoutOptionalFields) {
  models::Commit c;
  c.Hash = "h";
  c.ShortHash = "s";
  c.Author = {"A", "a@x", ""};
  c.Committer = {"", "", "UTC"};  // the committer's zone is never sent
  c.Message = "";
  // The 750 milliseconds are cut off, not rounded: the expected time stays at 10:00:00.
  c.Date = At(2024, 1, 1, 10, 0, 0, 0, 750'000'000);
  // An empty message and an empty file list are still written, while the zone, committer, parents,
  // branch and tags lose their keys.
  EXPECT_EQ(MarshalPushCommits("r", std::vector<models::Commit>{c}),
            R"({"repositoryId":"r","commits":[{"hash":"h","shortHash":"s","authorName":"A","authorEmail":"a@x",)"
            R"("message":"","commitDate":"2024-01-01T10:00:00","filesChanged":0,"linesAdded":0,"linesDeleted":0,)"
            R"("files":[]}]})");
  EXPECT_EQ(MarshalPushCommits("r", {}), R"({"repositoryId":"r","commits":[]})");
}

TEST(WireTest, ConversionCopiesFieldsAndDropsCommitterZone) {
  models::Commit c = FullCommit();
  CommitData d = ToCommitData(c);
  EXPECT_EQ(d.AuthorName, "Ann <ann>");
  EXPECT_EQ(d.AuthorTimezone, "CET");
  EXPECT_EQ(d.CommitterName, "Bob");
  EXPECT_EQ(d.CommitterEmail, "bob@example.com");
  EXPECT_EQ(d.FilesChanged, 5);
  EXPECT_TRUE(d.CommitDate.time.SameAs(c.Date));
  ASSERT_EQ(d.Files.size(), 2u);
  EXPECT_EQ(d.Files[1].Path, "old.c => new.c");
  EXPECT_EQ(d.Files[1].OldPath, "old.c");
  EXPECT_EQ(d.Files[1].Language, "C");
  EXPECT_EQ(d.Files[1].BlobHash, "abcdef");
  EXPECT_EQ(d.Files[0].LinesAdded, 7);
  EXPECT_EQ(d.Files[0].LinesDeleted, 2);
  // PST occurs in FullCommit only as the committer's zone, so its absence from the text shows that
  // the zone was dropped.
  EXPECT_EQ(MarshalPushCommitsRequest({"r", {d}}).find("PST"), std::string::npos);
}

TEST(WireTest, DirectBatchEqualsConvertedRecords) {
  std::vector<models::Commit> commits;
  commits.push_back(FullCommit());
  models::Commit root;
  root.Hash = "r00t";
  root.ShortHash = "r00";
  root.Author = {"Zoë \xE2\x80\xA8 line", "z@example.com", ""};
  root.Committer = {"Zoë", "", "+0100"};
  root.Message = "bad \xFF byte\x01 \xF0\x9F\x98\x80 emoji";
  root.Date = At(1999, 12, 31, 23, 59, 59, 3600 + 1800);
  root.FilesChanged = 1;
  root.Files = {{"dir/ü.txt", "", models::kStatusAdded, 1, 0, "Text", ""}};
  commits.push_back(root);
  // A copy of the full commit pushed to its edges: lists and branch emptied, a negative count,
  // both ends of the 64-bit range and an Instant never set, which prints as year 1.
  models::Commit merge = FullCommit();
  merge.Tags.clear();
  merge.Branch.clear();
  merge.Files.clear();
  merge.FilesChanged = -1;
  merge.LinesAdded = INT64_MAX;
  merge.LinesDeleted = INT64_MIN;
  merge.Date = Instant();
  commits.push_back(merge);

  PushCommitsRequest req;
  req.RepositoryID = "id <&>";
  for (const auto& c : commits) req.Commits.push_back(ToCommitData(c));
  const std::string direct = MarshalPushCommits(req.RepositoryID, commits);
  EXPECT_EQ(direct, MarshalPushCommitsRequest(req));
  EXPECT_NE(direct.find(R"("commitDate":"0001-01-01T00:00:00")"), std::string::npos);
  EXPECT_NE(direct.find(R"("linesAdded":9223372036854775807,"linesDeleted":-9223372036854775808)"), std::string::npos);
  EXPECT_NE(direct.find(R"("message":"bad \ufffd byte\u0001 )"
                        "\xF0\x9F\x98\x80"
                        R"( emoji")"),
            std::string::npos);
}

TEST(WireTest, RegisterRequest) {
  models::Repository repo;
  repo.ID = "6ba7b810-9dad-51d1-80b4-00c04fd430c8";
  repo.Name = "proj";
  repo.URL = "https://example.com/a?b=1&c=2";
  repo.Path = "C:\\src\\proj";
  // 00:15 at +05:30 is 18:45 UTC on the day before. LastCommit is left unset and is still written,
  // as the year 1 date.
  repo.FirstCommit = At(2020, 2, 29, 0, 15, 0, 5 * 3600 + 1800);
  RegisterRepositoryRequest req = ToRegisterRequest(repo);
  EXPECT_EQ(MarshalRegisterRepositoryRequest(req),
            R"({"id":"6ba7b810-9dad-51d1-80b4-00c04fd430c8","name":"proj",)"
            R"("url":"https://example.com/a?b=1\u0026c=2","path":"C:\\src\\proj",)"
            R"("firstCommitDate":"2020-02-28T18:45:00","lastCommitDate":"0001-01-01T00:00:00"})");
}

TEST(JsonWriterTest, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;  // without the surrounding quotes
  };
  const std::vector<Case> cases = {
      {"plain text", "plain text"},
      {"q\"b\\s/", "q\\\"b\\\\s/"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string("\x00\x01\x1f\x7f", 4), "\\u0000\\u0001\\u001f\x7f"},
      {"<a>&", "\\u003ca\\u003e\\u0026"},
      {"x\xE2\x80\xA8y\xE2\x80\xA9z\xE2\x80\xAA", "x\\u2028y\\u2029z\xE2\x80\xAA"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD"},
      {"a\xFF", "a\\ufffd"},
      {"\xC3", "\\ufffd"},                                   // truncated at the end
      {"\xE2\x82z", "\\ufffd\\ufffdz"},                      // truncated, each byte replaced
      {"\xC0\xAF", "\\ufffd\\ufffd"},                        // overlong
      {"\xE0\x80\xAF", "\\ufffd\\ufffd\\ufffd"},             // overlong
      {"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},             // surrogate
      {"\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // above U+10FFFF
      {"\xF5\x80", "\\ufffd\\ufffd"},
      {"\x80ok", "\\ufffdok"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF itself
  };
  for (const Case& tc : cases) {
    std::string out;
    AppendJsonString(out, tc.in);
    EXPECT_EQ(out, "\"" + tc.out + "\"") << tc.in;
  }
}

}  // namespace
}  // namespace quorvix::api

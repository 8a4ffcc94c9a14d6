#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/wire.h"

namespace quorvix::api {
namespace {

Instant Utc(int64_t y, int mo, int d, int h, int mi, int s, int32_t nanos = 0) {
  return Instant::FromCivil(CivilTime{y, mo, d, h, mi, s, nanos}, 0, "UTC");
}

RepositoryResponse MustRead(const std::string& body) {
  auto r = ParseRepositoryResponse(body);
  EXPECT_TRUE(r.has_value()) << body << ": " << (r ? "" : r.error().message());
  return r ? *r : RepositoryResponse{};
}

TEST(ResponseReaderTest, ReadsEveryRepositoryField) {
  RepositoryResponse r = MustRead(R"({
    "id": "id-1", "name": "proj", "url": "https://x", "path": "C:\\p",
    "firstCommitDate": "2020-01-02T03:04:05Z", "lastCommitDate": "2024-05-01T10:00:00.5+02:00",
    "totalCommits": 9223372036854775807, "totalAuthors": -3,
    "lastSyncCommit": "abc\u00e9\n", "lastSyncDate": "2024-05-01T10:00:00", "active": true
  })");
  EXPECT_EQ(r.ID, "id-1");
  EXPECT_EQ(r.Name, "proj");
  EXPECT_EQ(r.URL, "https://x");
  EXPECT_EQ(r.Path, "C:\\p");
  EXPECT_EQ(r.FirstCommitDate.time, Utc(2020, 1, 2, 3, 4, 5));
  EXPECT_EQ(r.LastCommitDate.time, Utc(2024, 5, 1, 8, 0, 0, 500'000'000));
  EXPECT_EQ(r.TotalCommits, INT64_MAX);
  EXPECT_EQ(r.TotalAuthors, -3);
  EXPECT_EQ(r.LastSyncCommit, "abc\xC3\xA9\n");
  EXPECT_EQ(r.LastSyncDate.time, Utc(2024, 5, 1, 10, 0, 0));
  EXPECT_TRUE(r.Active);
}

TEST(ResponseReaderTest, MissingAndNullLeaveZeroValues) {
  RepositoryResponse r = MustRead(R"({"lastSyncDate": null, "name": null, "totalCommits": null, "active": null})");
  EXPECT_TRUE(r.LastSyncDate.time.IsZero());
  EXPECT_TRUE(r.FirstCommitDate.time.IsZero());
  EXPECT_EQ(r.Name, "");
  EXPECT_EQ(r.TotalCommits, 0);
  EXPECT_FALSE(r.Active);

  // A later null leaves an earlier value; for a time it is the zero instant.
  r = MustRead(R"({"totalCommits": 5, "totalCommits": null,
                   "lastSyncDate": "2024-05-01T10:00:00Z", "lastSyncDate": null})");
  EXPECT_EQ(r.TotalCommits, 5);
  EXPECT_TRUE(r.LastSyncDate.time.IsZero());

  // A body that is null reads as an all-zero record.
  r = MustRead(" null ");
  EXPECT_EQ(r.LastSyncCommit, "");
}

TEST(ResponseReaderTest, KeyMatching) {
  struct Case {
    std::string body;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"({"LastSyncCommit": "a"})", "a"},
      {R"({"LASTSYNCCOMMIT": "a"})", "a"},
      {R"({"last\u0053yncCommit": "a"})", "a"},
      {R"({"la\u017FtSyncCommit": "a"})", "a"},  // long s folds to s
      {R"({"lastSyncCommit": "a", "LastSyncCommit": "b"})", "b"},
      {R"({"LastSyncCommit": "b", "lastSyncCommit": "a"})", "a"},
      {R"({"last_sync_commit": "a"})", ""},
      {R"({"lastSyncCommit ": "a"})", ""},
  };
  for (const Case& tc : cases) EXPECT_EQ(MustRead(tc.body).LastSyncCommit, tc.want) << tc.body;

  auto p = ParsePushCommitsResponse(
      R"({"repositoryId":"r","commitsReceived":3,"CommitsProcessed":2,"commitsS\u212Aipped":1,)"
      R"("lastCommitHash":"h","message":"ok"})");
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(p->RepositoryID, "r");
  EXPECT_EQ(p->CommitsReceived, 3);
  EXPECT_EQ(p->CommitsProcessed, 2);
  EXPECT_EQ(p->CommitsSkipped, 1);  // Kelvin sign folds to k
  EXPECT_EQ(p->LastCommitHash, "h");
  EXPECT_EQ(p->Message, "ok");
}

TEST(ResponseReaderTest, IgnoresUnknownKeysAndTrailingText) {
  RepositoryResponse r =
      MustRead(R"({"extra": {"deep": [1, 2.5e400, 123456789012345678901234567890, {"x": null}]}, "other": "\ud800",)"
               R"( "lastSyncCommit": "abc"} trailing {{{ )"
               "\xFF");
  EXPECT_EQ(r.LastSyncCommit, "abc");

  // Invalid UTF-8 and lone surrogates in a text become U+FFFD rather than failing.
  r = MustRead(
      "{\"name\": \"a\xFF"
      "b\\udc00\"}");
  EXPECT_EQ(r.Name,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(ResponseReaderTest, Failures) {
  const std::vector<std::string> bad = {
      "",
      "   \n",
      "[]",
      R"("text")",
      "12",
      "true",
      "nul",
      R"({"id": "a")",
      R"({"id":)",
      R"({"id": "abc)",
      R"({"id" "x"})",
      R"({"extra": [1, 2 3], "id": "a"})",
      R"({"extra": tru})",
      R"({"id": "a",})",
      R"({"totalCommits": 12.0})",
      R"({"totalCommits": 1e2})",
      R"({"totalCommits": "12"})",
      R"({"totalCommits": 9223372036854775808})",
      R"({"totalCommits": -9223372036854775809})",
      R"({"totalCommits": true})",
      R"({"totalCommits": [1]})",
      R"({"lastSyncCommit": 5})",
      R"({"lastSyncCommit": false})",
      R"({"lastSyncCommit": {}})",
      R"({"active": 1})",
      R"({"active": "true"})",
      R"({"lastSyncDate": ""})",
      R"({"lastSyncDate": 20240501})",
      R"({"lastSyncDate": "2024-05-01T10:00:00\u005a"})",
      R"({"lastSyncDate": "yesterday"})",
      R"({"lastSyncDate": {"t": 1}})",
      R"({"lastSyncDate": true})",
      R"({"LastSyncDate": "2024-02-30T00:00:00Z"})",
  };
  for (const std::string& body : bad) {
    EXPECT_FALSE(ParseRepositoryResponse(body).has_value()) << body;
  }
  EXPECT_FALSE(ParsePushCommitsResponse(R"({"commitsSkipped": 1.5})").has_value());
  EXPECT_FALSE(ParsePushCommitsResponse("[1]").has_value());
}

TEST(ResponseReaderTest, IntegerEdges) {
  EXPECT_EQ(MustRead(R"({"totalCommits": -9223372036854775808})").TotalCommits, INT64_MIN);
  EXPECT_EQ(MustRead(R"({"totalCommits": -0})").TotalCommits, 0);
  EXPECT_EQ(MustRead(R"({"totalCommits":0})").TotalCommits, 0);
}

TEST(ResponseReaderTest, TimeErrorComesThrough) {
  auto r = ParseRepositoryResponse(R"({"lastSyncDate": "2024-05-01T10:00:00x"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find(R"(cannot parse "x" as "Z07:00")"), std::string::npos) << r.error().message();
}

}  // namespace
}  // namespace quorvix::api

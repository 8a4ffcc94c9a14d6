#pragma once

// Wire records of the service's JSON API, and the request bodies written from the
// domain records.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "models/records.h"
#include "support/error.h"
#include "support/instant.h"

namespace quorvix::api {

// Request-side time: written in UTC as YYYY-MM-DDTHH:MM:SS.
struct CustomTime {
  Instant time;
};

// Response-side time: read leniently from the raw JSON value text.
struct FlexibleTime {
  Instant time;
};

struct RegisterRepositoryRequest {
  std::string ID;
  std::string Name;
  std::string URL;
  std::string Path;
  CustomTime FirstCommitDate;
  CustomTime LastCommitDate;
};

struct RepositoryResponse {
  std::string ID;
  std::string Name;
  std::string URL;
  std::string Path;
  FlexibleTime FirstCommitDate;
  FlexibleTime LastCommitDate;
  int64_t TotalCommits = 0;
  int64_t TotalAuthors = 0;
  std::string LastSyncCommit;
  FlexibleTime LastSyncDate;
  bool Active = false;
};

struct PushCommitsResponse {
  std::string RepositoryID;
  int64_t CommitsReceived = 0;
  int64_t CommitsProcessed = 0;
  int64_t CommitsSkipped = 0;
  std::string LastCommitHash;
  std::string Message;
};

// Conversion from the domain record.
RegisterRepositoryRequest ToRegisterRequest(const models::Repository& repo);

// Compact JSON bodies. The push body is written straight from the domain commits into
// one buffer: {"repositoryId":...,"commits":[...]}, each commit with the keys hash,
// shortHash, authorName, authorEmail, authorTimezone*, committerName*, committerEmail*,
// message, commitDate, parentHashes*, branch*, tags*, filesChanged, linesAdded,
// linesDeleted, files (always, [] when empty), each file with path, oldPath*, status,
// linesAdded, linesDeleted, language*, blobHash*; * omitted when empty. The
// committer's time zone is never sent.
std::string MarshalRegisterRepositoryRequest(const RegisterRepositoryRequest& req);
std::string MarshalPushCommits(std::string_view repository_id, std::span<const models::Commit> commits);

// Response readers: the first JSON value of the body; errors carry the reader's or
// the time parser's message (the client wraps them in "failed to decode response").
Result<RepositoryResponse> ParseRepositoryResponse(std::string_view body);
Result<PushCommitsResponse> ParsePushCommitsResponse(std::string_view body);

// Time encodings.
std::string FormatCustomTime(const Instant& t);              // without quotes
Result<Instant> ParseCustomTimeJson(std::string_view json);  // a JSON value
Result<Instant> ParseFlexibleTime(std::string_view raw);     // raw value text
Result<std::string> FormatFlexibleTime(const Instant& t);    // with quotes

}  // namespace quorvix::api

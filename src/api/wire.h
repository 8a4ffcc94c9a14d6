#pragma once

// Wire records of the service's JSON API, and the conversions from the domain records.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

struct FileData {
  std::string Path;
  std::string OldPath;    // omitted when empty
  std::string Status;
  int64_t LinesAdded = 0;
  int64_t LinesDeleted = 0;
  std::string Language;   // omitted when empty
  std::string BlobHash;   // omitted when empty
};

struct CommitData {
  std::string Hash;
  std::string ShortHash;
  std::string AuthorName;
  std::string AuthorEmail;
  std::string AuthorTimezone;  // omitted when empty
  std::string CommitterName;   // omitted when empty
  std::string CommitterEmail;  // omitted when empty
  std::string Message;
  CustomTime CommitDate;
  std::vector<std::string> ParentHashes;  // omitted when empty
  std::string Branch;                     // omitted when empty
  std::vector<std::string> Tags;          // omitted when empty
  int64_t FilesChanged = 0;
  int64_t LinesAdded = 0;
  int64_t LinesDeleted = 0;
  std::vector<FileData> Files;  // always written, [] when empty
};

struct PushCommitsRequest {
  std::string RepositoryID;
  std::vector<CommitData> Commits;
};

struct PushCommitsResponse {
  std::string RepositoryID;
  int64_t CommitsReceived = 0;
  int64_t CommitsProcessed = 0;
  int64_t CommitsSkipped = 0;
  std::string LastCommitHash;
  std::string Message;
};

// Conversions from the domain records.
RegisterRepositoryRequest ToRegisterRequest(const models::Repository& repo);
FileData ToFileData(const models::File& file);
CommitData ToCommitData(const models::Commit& commit);

// Compact JSON bodies. The push body is written straight from the commits into one
// buffer; it is byte for byte what converting to CommitData and writing would give.
std::string MarshalRegisterRepositoryRequest(const RegisterRepositoryRequest& req);
std::string MarshalPushCommitsRequest(const PushCommitsRequest& req);
std::string MarshalPushCommits(std::string_view repository_id, std::span<const models::Commit> commits);

// Response readers: the first JSON value of the body; errors carry the reader's or
// the time parser's message (the client wraps them in "failed to decode response").
Result<RepositoryResponse> ParseRepositoryResponse(std::string_view body);
Result<PushCommitsResponse> ParsePushCommitsResponse(std::string_view body);

// Time encodings.
std::string FormatCustomTime(const Instant& t);             // without quotes
Result<Instant> ParseCustomTimeJson(std::string_view json);  // a JSON value
Result<Instant> ParseFlexibleTime(std::string_view raw);     // raw value text
Result<std::string> FormatFlexibleTime(const Instant& t);    // with quotes

}  // namespace quorvix::api

/*
 * Builds the push body in two steps: ToCommitData flattens a domain commit into plain records, and
 * MarshalPushCommitsRequest walks those records and emits the keys in a fixed order through a
 * JsonWriter. The records own their data, so a test can change or keep them apart from the commit.
 * Key order and the choice of which empty fields to leave out decide the bytes, so a new field has
 * to be added to the record, the conversion and the writer, at the same place as in
 * MarshalPushCommits.
 */
#pragma once

// The push body as records, for tests: a commit converted field by field and written
// by a writer of its own, independent of MarshalPushCommits, which writes straight
// from the domain commits and must give the same bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/json_writer.h"
#include "api/wire.h"
#include "models/records.h"

namespace quorvix::api {

// ToFileData fills this with designated initialisers, which must follow the order of declaration;
// moving a member means moving it there too.
struct FileData {
  std::string Path;
  std::string OldPath;  // omitted when empty
  std::string Status;
  int64_t LinesAdded = 0;
  int64_t LinesDeleted = 0;
  std::string Language;  // omitted when empty
  std::string BlobHash;  // omitted when empty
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

// Tests build this by position, as in {"r", {d}}, so the two members must keep their order.
struct PushCommitsRequest {
  std::string RepositoryID;
  std::vector<CommitData> Commits;
};

inline FileData ToFileData(const models::File& file) {
  return FileData{
      .Path = file.Path,
      .OldPath = file.OldPath,
      .Status = file.Status,
      .LinesAdded = file.LinesAdded,
      .LinesDeleted = file.LinesDeleted,
      .Language = file.Language,
      .BlobHash = file.BlobHash,
  };
}

// The committer's time zone has no field.
inline CommitData ToCommitData(const models::Commit& commit) {
  // The designators have to follow CommitData's declaration order. Files starts empty because each
  // entry needs its own conversion below.
  CommitData d{
      .Hash = commit.Hash,
      .ShortHash = commit.ShortHash,
      .AuthorName = commit.Author.Name,
      .AuthorEmail = commit.Author.Email,
      .AuthorTimezone = commit.Author.Timezone,
      .CommitterName = commit.Committer.Name,
      .CommitterEmail = commit.Committer.Email,
      .Message = commit.Message,
      .CommitDate = CustomTime{commit.Date},
      .ParentHashes = commit.ParentHashes,
      .Branch = commit.Branch,
      .Tags = commit.Tags,
      .FilesChanged = commit.FilesChanged,  // as held, not recounted
      .LinesAdded = commit.LinesAdded,
      .LinesDeleted = commit.LinesDeleted,
      .Files = {},
  };
  d.Files.reserve(commit.Files.size());
  for (const models::File& f : commit.Files) d.Files.push_back(ToFileData(f));
  return d;
}

inline std::string MarshalPushCommitsRequest(const PushCommitsRequest& req) {
  std::string out;
  // The writer puts its text into out, so out must outlive it and is complete only after the last
  // EndObject.
  JsonWriter w(out);
  // Key and value are skipped together, since a key without a value would break the JSON. With an
  // empty Branch, tags follows parentHashes directly.
  auto optional_string = [&w](std::string_view key, const std::string& value) {
    if (value.empty()) return;
    w.Key(key);
    w.String(value);
  };
  // An empty list loses its key here, unlike files and commits, which come out as [] because their
  // arrays are opened and closed even when the loop between does nothing.
  auto optional_list = [&w](std::string_view key, const std::vector<std::string>& items) {
    if (items.empty()) return;
    w.Key(key);
    w.StringArray(items);
  };
  w.BeginObject();
  w.Key("repositoryId");
  w.String(req.RepositoryID);
  w.Key("commits");
  w.BeginArray();
  for (const CommitData& c : req.Commits) {
    w.BeginObject();
    w.Key("hash");
    w.String(c.Hash);
    w.Key("shortHash");
    w.String(c.ShortHash);
    w.Key("authorName");
    w.String(c.AuthorName);
    w.Key("authorEmail");
    w.String(c.AuthorEmail);
    optional_string("authorTimezone", c.AuthorTimezone);
    optional_string("committerName", c.CommitterName);
    optional_string("committerEmail", c.CommitterEmail);
    w.Key("message");
    w.String(c.Message);
    w.Key("commitDate");
    // Raw adds no quotes, so they are put around the formatted time by hand; a time such as
    // 2024-03-02T01:30:00 holds nothing that needs escaping.
    w.Raw("\"" + FormatCustomTime(c.CommitDate.time) + "\"");
    optional_list("parentHashes", c.ParentHashes);
    optional_string("branch", c.Branch);
    optional_list("tags", c.Tags);
    w.Key("filesChanged");
    w.Int(c.FilesChanged);
    w.Key("linesAdded");
    w.Int(c.LinesAdded);
    w.Key("linesDeleted");
    w.Int(c.LinesDeleted);
    w.Key("files");
    w.BeginArray();
    for (const FileData& f : c.Files) {
      w.BeginObject();
      w.Key("path");
      w.String(f.Path);
      optional_string("oldPath", f.OldPath);
      w.Key("status");
      w.String(f.Status);
      w.Key("linesAdded");
      w.Int(f.LinesAdded);
      w.Key("linesDeleted");
      w.Int(f.LinesDeleted);
      optional_string("language", f.Language);
      optional_string("blobHash", f.BlobHash);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return out;
}

}  // namespace quorvix::api

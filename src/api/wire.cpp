#include "api/wire.h"

#include <span>

#include "api/json_writer.h"

namespace quorvix::api {

namespace {

// The fields of one commit as they are written, borrowed from either a domain
// commit or a CommitData, so that both bodies come from one writer.
struct CommitFields {
  std::string_view Hash;
  std::string_view ShortHash;
  std::string_view AuthorName;
  std::string_view AuthorEmail;
  std::string_view AuthorTimezone;
  std::string_view CommitterName;
  std::string_view CommitterEmail;
  std::string_view Message;
  const Instant& CommitDate;
  const std::vector<std::string>& ParentHashes;
  std::string_view Branch;
  const std::vector<std::string>& Tags;
  int64_t FilesChanged;
  int64_t LinesAdded;
  int64_t LinesDeleted;
};

CommitFields FieldsOf(const CommitData& c) {
  return {c.Hash,          c.ShortHash,     c.AuthorName,     c.AuthorEmail,   c.AuthorTimezone,
          c.CommitterName, c.CommitterEmail, c.Message,       c.CommitDate.time, c.ParentHashes,
          c.Branch,        c.Tags,          c.FilesChanged,   c.LinesAdded,    c.LinesDeleted};
}

// The committer's time zone has no place on the wire.
CommitFields FieldsOf(const models::Commit& c) {
  return {c.Hash,           c.ShortHash,       c.Author.Name, c.Author.Email, c.Author.Timezone,
          c.Committer.Name, c.Committer.Email, c.Message,     c.Date,         c.ParentHashes,
          c.Branch,         c.Tags,            c.FilesChanged, c.LinesAdded,  c.LinesDeleted};
}

void WriteTime(JsonWriter& w, const Instant& t) {
  std::string quoted = "\"" + FormatCustomTime(t) + "\"";
  w.Raw(quoted);
}

void OptionalString(JsonWriter& w, std::string_view key, std::string_view value) {
  if (value.empty()) return;
  w.Key(key);
  w.String(value);
}

void OptionalList(JsonWriter& w, std::string_view key, const std::vector<std::string>& items) {
  if (items.empty()) return;
  w.Key(key);
  w.StringArray(items);
}

// File and FileData have the same field names.
template <typename FileT>
void WriteFile(JsonWriter& w, const FileT& f) {
  w.BeginObject();
  w.Key("path");
  w.String(f.Path);
  OptionalString(w, "oldPath", f.OldPath);
  w.Key("status");
  w.String(f.Status);
  w.Key("linesAdded");
  w.Int(f.LinesAdded);
  w.Key("linesDeleted");
  w.Int(f.LinesDeleted);
  OptionalString(w, "language", f.Language);
  OptionalString(w, "blobHash", f.BlobHash);
  w.EndObject();
}

template <typename FileT>
void WriteCommit(JsonWriter& w, const CommitFields& c, const std::vector<FileT>& files) {
  w.BeginObject();
  w.Key("hash");
  w.String(c.Hash);
  w.Key("shortHash");
  w.String(c.ShortHash);
  w.Key("authorName");
  w.String(c.AuthorName);
  w.Key("authorEmail");
  w.String(c.AuthorEmail);
  OptionalString(w, "authorTimezone", c.AuthorTimezone);
  OptionalString(w, "committerName", c.CommitterName);
  OptionalString(w, "committerEmail", c.CommitterEmail);
  w.Key("message");
  w.String(c.Message);
  w.Key("commitDate");
  WriteTime(w, c.CommitDate);
  OptionalList(w, "parentHashes", c.ParentHashes);
  OptionalString(w, "branch", c.Branch);
  OptionalList(w, "tags", c.Tags);
  w.Key("filesChanged");
  w.Int(c.FilesChanged);
  w.Key("linesAdded");
  w.Int(c.LinesAdded);
  w.Key("linesDeleted");
  w.Int(c.LinesDeleted);
  w.Key("files");
  w.BeginArray();
  for (const FileT& f : files) WriteFile(w, f);
  w.EndArray();
  w.EndObject();
}

// A rough size of a commit's JSON, so that a batch is written without regrowing.
size_t EstimateSize(const models::Commit& c) {
  size_t n = 400 + c.Message.size() + c.Author.Name.size() + c.Committer.Name.size() + c.Branch.size() +
             45 * c.ParentHashes.size();
  for (const auto& t : c.Tags) n += t.size() + 3;
  for (const auto& f : c.Files) n += 120 + f.Path.size() + f.OldPath.size() + f.Language.size() + f.BlobHash.size();
  return n;
}

}  // namespace

RegisterRepositoryRequest ToRegisterRequest(const models::Repository& repo) {
  return RegisterRepositoryRequest{
      .ID = repo.ID,
      .Name = repo.Name,
      .URL = repo.URL,
      .Path = repo.Path,
      .FirstCommitDate = CustomTime{repo.FirstCommit},
      .LastCommitDate = CustomTime{repo.LastCommit},
  };
}

FileData ToFileData(const models::File& file) {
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

CommitData ToCommitData(const models::Commit& commit) {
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

std::string MarshalRegisterRepositoryRequest(const RegisterRepositoryRequest& req) {
  std::string out;
  JsonWriter w(out);
  w.BeginObject();
  w.Key("id");
  w.String(req.ID);
  w.Key("name");
  w.String(req.Name);
  w.Key("url");
  w.String(req.URL);
  w.Key("path");
  w.String(req.Path);
  w.Key("firstCommitDate");
  WriteTime(w, req.FirstCommitDate.time);
  w.Key("lastCommitDate");
  WriteTime(w, req.LastCommitDate.time);
  w.EndObject();
  return out;
}

std::string MarshalPushCommitsRequest(const PushCommitsRequest& req) {
  std::string out;
  JsonWriter w(out);
  w.BeginObject();
  w.Key("repositoryId");
  w.String(req.RepositoryID);
  w.Key("commits");
  w.BeginArray();
  for (const CommitData& c : req.Commits) WriteCommit(w, FieldsOf(c), c.Files);
  w.EndArray();
  w.EndObject();
  return out;
}

std::string MarshalPushCommits(std::string_view repository_id, std::span<const models::Commit> commits) {
  std::string out;
  size_t estimate = 64 + repository_id.size();
  for (const models::Commit& c : commits) estimate += EstimateSize(c);
  out.reserve(estimate);
  JsonWriter w(out);
  w.BeginObject();
  w.Key("repositoryId");
  w.String(repository_id);
  w.Key("commits");
  w.BeginArray();
  for (const models::Commit& c : commits) WriteCommit(w, FieldsOf(c), c.Files);
  w.EndArray();
  w.EndObject();
  return out;
}

}  // namespace quorvix::api

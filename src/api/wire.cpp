/*
 * Builds request bodies as JSON text, appending the fields in a fixed order to one output string
 * through a JsonWriter. The register body takes two steps, from the domain record to a request
 * record and from there to text, while the push body is written straight from the commits with no
 * request record in between. Small helpers hold the rules that fields share: how a time is quoted
 * and which empty fields are left out.
 */
#include "api/wire.h"

#include <span>
#include <string>
#include <vector>

#include "api/json_writer.h"

namespace quorvix::api {

namespace {

void WriteTime(JsonWriter& w, const Instant& t) {
  // FormatCustomTime returns the time without quotes, so they are added here and the finished
  // value goes out through Raw rather than String.
  std::string quoted = "\"" + FormatCustomTime(t) + "\"";
  w.Raw(quoted);
}

void OptionalString(JsonWriter& w, std::string_view key, std::string_view value) {
  // The test comes before Key: once a key is written a value has to follow, or the object would be
  // malformed.
  if (value.empty()) return;
  w.Key(key);
  w.String(value);
}

void OptionalList(JsonWriter& w, std::string_view key, const std::vector<std::string>& items) {
  if (items.empty()) return;
  w.Key(key);
  w.StringArray(items);
}

void WriteFile(JsonWriter& w, const models::File& f) {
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

// The committer's time zone has no place on the wire.
void WriteCommit(JsonWriter& w, const models::Commit& c) {
  w.BeginObject();
  w.Key("hash");
  w.String(c.Hash);
  w.Key("shortHash");
  w.String(c.ShortHash);
  w.Key("authorName");
  w.String(c.Author.Name);
  w.Key("authorEmail");
  w.String(c.Author.Email);
  // An empty author name or e-mail is still written as an empty string, but an empty time zone or
  // committer field leaves no key at all.
  OptionalString(w, "authorTimezone", c.Author.Timezone);
  OptionalString(w, "committerName", c.Committer.Name);
  OptionalString(w, "committerEmail", c.Committer.Email);
  w.Key("message");
  w.String(c.Message);
  w.Key("commitDate");
  WriteTime(w, c.Date);
  OptionalList(w, "parentHashes", c.ParentHashes);
  OptionalString(w, "branch", c.Branch);
  OptionalList(w, "tags", c.Tags);
  w.Key("filesChanged");
  w.Int(c.FilesChanged);  // as held, not recounted
  w.Key("linesAdded");
  w.Int(c.LinesAdded);
  w.Key("linesDeleted");
  w.Int(c.LinesDeleted);
  w.Key("files");
  w.BeginArray();
  for (const models::File& f : c.Files) WriteFile(w, f);
  w.EndArray();
  w.EndObject();
}

// A rough size of a commit's JSON, so that a batch is written without regrowing.
size_t EstimateSize(const models::Commit& c) {
  // Only a sizing hint: too low a sum costs a reallocation, not a wrong body. A 200-byte message,
  // two 10-byte names, no branch, two parents, no tags and no files give 400 + 200 + 20 + 90 =
  // 710.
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

std::string MarshalPushCommits(std::string_view repository_id, std::span<const models::Commit> commits) {
  std::string out;
  size_t estimate = 64 + repository_id.size();
  for (const models::Commit& c : commits) estimate += EstimateSize(c);
  // The whole batch is summed before the first write, so the buffer is reserved once for all
  // commits.
  out.reserve(estimate);
  JsonWriter w(out);
  w.BeginObject();
  w.Key("repositoryId");
  w.String(repository_id);
  w.Key("commits");
  w.BeginArray();
  for (const models::Commit& c : commits) WriteCommit(w, c);
  w.EndArray();
  w.EndObject();
  return out;
}

}  // namespace quorvix::api

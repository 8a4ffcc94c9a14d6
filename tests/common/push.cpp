/*
 * Starts the binary with the endpoint and token of a FakeService, then turns the service's request
 * log back into typed commit records. Each reading function takes a fresh copy of the log through
 * PushRequests; SentCommits parses those bodies with simdjson, and CommitOf and FileOf copy the
 * fields into records that own their strings. Nothing is cached, so a result shows the requests
 * logged up to its own call. Malformed input is reported as a gtest failure, not an exception, and
 * reading goes on.
 */
#include "common/push.h"

#include <simdjson.h>

#include <gtest/gtest.h>

namespace qxtest {

EnvChanges ServiceEnv(const std::string& url, const std::string& token) {
  return {{"QUORVIX_API_ENDPOINT", url}, {"QUORVIX_TOKEN", token}};
}

RunResult RunAgainst(const std::string& command, const std::string& dir, const FakeService& svc,
                     const std::vector<std::string>& flags, const EnvChanges& env) {
  EnvChanges all = ServiceEnv(svc.url(), svc.token().empty() ? kAnyToken : svc.token());
  // Assignment replaces an entry with the same key, so a test can override the endpoint or the
  // token for one run.
  for (const auto& [k, v] : env) all[k] = v;
  // The command leads and the flags follow: Push(dir, svc, {"-f"}) runs with the arguments "push",
  // "-f".
  std::vector<std::string> args{command};
  args.insert(args.end(), flags.begin(), flags.end());
  return RunQuorvix(args, dir, all);
}

std::vector<ServiceRequest> PushRequests(const FakeService& svc) {
  std::vector<ServiceRequest> out;
  // Requests() returns a new vector by value, which the loop keeps alive, so its elements may be
  // moved from without touching the service's own state.
  for (ServiceRequest& r : svc.Requests()) {
    if (r.method == "POST" && r.path == kPushPath) out.push_back(std::move(r));
  }
  return out;
}

namespace {

// A missing key and a value of another type both read as empty. `present` tells them from an empty
// text that was really sent: "" sets it to true, a null sets it to false.
std::string Text(simdjson::dom::element obj, const char* key, bool* present = nullptr) {
  std::string_view v;
  const bool ok = obj[key].get_string().get(v) == simdjson::SUCCESS;
  if (present != nullptr) *present = ok;
  return ok ? std::string(v) : std::string();
}

int64_t Number(simdjson::dom::element obj, const char* key) {
  int64_t v = -1;
  return obj[key].get_int64().get(v) == simdjson::SUCCESS ? v : -1;
}

// A missing list gives an empty result without a failure. An item that is not a text fails the
// test but still adds an empty entry, so later items keep their index.
std::vector<std::string> Texts(simdjson::dom::element obj, const char* key) {
  std::vector<std::string> out;
  simdjson::dom::array items;
  if (obj[key].get_array().get(items) != simdjson::SUCCESS) return out;
  for (simdjson::dom::element item : items) {
    std::string_view v;
    if (item.get_string().get(v) != simdjson::SUCCESS) ADD_FAILURE() << key << " holds " << simdjson::to_string(item);
    out.emplace_back(v);
  }
  return out;
}

// An absent "oldPath" is the normal case and leaves old_path empty. A key that is there must hold
// a non-empty text, so null, a number and "" each fail the test.
SentFile FileOf(simdjson::dom::element f) {
  SentFile out{Text(f, "path"), Text(f, "status"), Number(f, "linesAdded"), Number(f, "linesDeleted")};
  if (simdjson::dom::element old; f.at_key("oldPath").get(old) == simdjson::SUCCESS) {
    // Present only with a text: an empty one would be a fault.
    std::string_view v;
    if (old.get_string().get(v) != simdjson::SUCCESS || v.empty()) {
      ADD_FAILURE() << "oldPath " << simdjson::to_string(old);
    }
    out.old_path = std::string(v);
  }
  return out;
}

SentCommit CommitOf(simdjson::dom::element c, size_t batch) {
  SentCommit s;
  s.batch = batch;
  s.hash = Text(c, "hash");
  s.short_hash = Text(c, "shortHash");
  s.author_name = Text(c, "authorName");
  s.author_email = Text(c, "authorEmail");
  // For the optional fields the flag records whether a text was sent, since the empty string alone
  // can't show it.
  s.author_timezone = Text(c, "authorTimezone", &s.has_author_timezone);
  s.committer_name = Text(c, "committerName", &s.has_committer_name);
  s.committer_email = Text(c, "committerEmail", &s.has_committer_email);
  s.message = Text(c, "message");
  s.commit_date = Text(c, "commitDate");
  s.branch = Text(c, "branch");
  s.parents = Texts(c, "parentHashes");
  s.tags = Texts(c, "tags");
  s.files_changed = Number(c, "filesChanged");
  s.lines_added = Number(c, "linesAdded");
  s.lines_deleted = Number(c, "linesDeleted");
  simdjson::dom::array files;
  // A commit without a "files" list keeps `files` empty and raises no failure here; a test that
  // needs files has to check for them.
  if (c["files"].get_array().get(files) == simdjson::SUCCESS) {
    for (simdjson::dom::element f : files) s.files.push_back(FileOf(f));
  }
  return s;
}

}  // namespace

void PrintTo(const SentFile& f, std::ostream* os) {
  *os << (f.old_path.empty() ? "" : f.old_path + " => ") << f.path << " " << f.status << " +" << f.lines_added << " -"
      << f.lines_deleted;
}

std::vector<std::string> SentCommit::Paths() const {
  std::vector<std::string> out;
  for (const SentFile& f : files) out.push_back(f.path);
  return out;
}

// Renames are not filtered out: entry i belongs to entry i of Paths(), so for a plain change
// followed by a rename from "a" this gives {"", "a"}.
std::vector<std::string> SentCommit::OldPaths() const {
  std::vector<std::string> out;
  for (const SentFile& f : files) out.push_back(f.old_path);
  return out;
}

std::vector<SentCommit> SentCommits(const FakeService& svc) {
  std::vector<SentCommit> out;
  // One parser serves all bodies, and each parse invalidates the elements of the one before. That
  // works because CommitOf copies every value out before the next body is parsed.
  simdjson::dom::parser parser;
  const std::vector<ServiceRequest> pushes = PushRequests(svc);
  for (size_t batch = 0; batch < pushes.size(); ++batch) {
    simdjson::dom::element doc;
    simdjson::dom::array commits;
    if (parser.parse(simdjson::padded_string(pushes[batch].body)).get(doc) != simdjson::SUCCESS ||
        doc["commits"].get_array().get(commits) != simdjson::SUCCESS) {
      ADD_FAILURE() << "push body without a list of commits: " << pushes[batch].body;
      // The index still advances, so the batch numbers of later commits match their positions in
      // PushRequests.
      continue;
    }
    for (simdjson::dom::element c : commits) out.push_back(CommitOf(c, batch));
  }
  return out;
}

std::vector<std::vector<std::string>> SentHashes(const FakeService& svc) {
  // Sized by requests, not by commits, so a push with an empty commit list still shows up as an
  // empty inner list.
  std::vector<std::vector<std::string>> out(PushRequests(svc).size());
  for (const SentCommit& c : SentCommits(svc)) out[c.batch].push_back(c.hash);
  return out;
}

// The result points into `sent` and is valid only while that vector lives unchanged, so keep the
// vector in a variable instead of passing a temporary. If a hash was sent more than once, the
// first one sent is found.
const SentCommit* FindSent(const std::vector<SentCommit>& sent, const std::string& hash) {
  for (const SentCommit& s : sent) {
    if (s.hash == hash) return &s;
  }
  return nullptr;
}

}  // namespace qxtest

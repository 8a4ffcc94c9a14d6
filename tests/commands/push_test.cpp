// Black-box tests of `push`: the built binary in fixture repositories against the
// local test service, output compared byte for byte, request bodies field by field.

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "common/history.h"
#include "common/push.h"
#include "common/testutil.h"
#include "config/config.h"

namespace {

using qxtest::FakeService;
using qxtest::GitRepo;
using qxtest::kPushPath;
using qxtest::Push;
using qxtest::RunResult;
using qxtest::SentHashes;
using qxtest::TempDir;

constexpr const char* kToken = "push-test-token";

// --- Expected texts ------------------------------------------------------------------

const std::string kPushing = "\U0001F4E4 Pushing repository data to Quorvix Cloud...\n";
const std::string kForceAll = "\u26A0\uFE0F  Force mode: Re-uploading all data\n";
const std::string kAlready = "\u2705 Repository already registered\n";
const std::string kRegistering =
    "\U0001F4DD Registering repository with Quorvix Cloud...\n"
    "\u2705 Repository registered\n";
const std::string kForceCommits = "\u26A0\uFE0F  Force mode: Will re-upload all commits\n";
const std::string kExtractAll = "\U0001F50D Extracting all commits from repository...\n";
const std::string kExtractNew = "\U0001F50D Extracting new commits since last sync...\n";
const std::string kUpToDate = "\u2705 Already up to date! No new commits to push.\n";
const std::string kTokenError =
    "API token not configured. Please set QUORVIX_TOKEN environment variable or run 'quorvix init'";

std::string Identity(const std::string& name, const std::string& id) {
  return "\U0001F4C1 Repository: " + name + "\n\U0001F511 Repository ID: " + id + "\n";
}

std::string LastSynced(const std::string& hash) { return "\U0001F4CC Last synced commit: " + hash.substr(0, 7) + "\n"; }

std::string Found(size_t n) { return "\U0001F4CA Found " + std::to_string(n) + " commits to push\n"; }

std::string BatchStart(size_t from, size_t to, size_t n) {
  return "\u2699\uFE0F  Processing commits " + std::to_string(from) + "-" + std::to_string(to) + " of " +
         std::to_string(n) + "...\n";
}

std::string BatchDone(int64_t processed, int64_t skipped) {
  return "   \u2713 Processed: " + std::to_string(processed) + ", Skipped: " + std::to_string(skipped) + "\n";
}

// The local service has no web application: no link to one is shown.
std::string Summary(size_t n, int64_t pushed, int64_t skipped) {
  return "\n\u2705 Successfully pushed to Quorvix Cloud\n"
         "\U0001F4C8 Summary:\n"
         "   Total Commits: " +
         std::to_string(n) + "\n   Pushed: " + std::to_string(pushed) +
         "\n   Skipped (duplicates): " + std::to_string(skipped) + "\n";
}

// Batches of 100 over n commits, each answered with the given counts.
std::string Batches(size_t n, const std::vector<std::pair<int64_t, int64_t>>& answers) {
  std::string s;
  size_t i = 0;
  for (size_t start = 0; start < n; start += 100, ++i) {
    s += BatchStart(start + 1, std::min(start + 100, n), n);
    if (i < answers.size()) s += BatchDone(answers[i].first, answers[i].second);
  }
  return s;
}

// A handler error as the command tree prints it: the message once, no usage.
std::string Failure(const std::string& message) { return "Error: " + message + "\n"; }

// --- Running ---------------------------------------------------------------------------

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The ID that Python derives for the same path, as the binary under test shows it.
std::string PythonUuid5(const std::string& path) {
  RunResult r = qxtest::Run({"python3", "-c", "import sys, uuid; print(uuid.uuid5(uuid.NAMESPACE_URL, sys.argv[1]))",
                             qxtest::ShownPath(path)});
  EXPECT_EQ(r.status, 0) << r.err;
  return Trimmed(r.out);
}

std::string GitOut(const GitRepo& repo, const std::vector<std::string>& args) { return Trimmed(repo.Git(args)); }

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep)) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// A linear history of `n` commits on main, checked out.
void LinearHistory(const GitRepo& repo, int n) {
  qxtest::ImportSeries(repo, {.count = n, .committer = "Carol <carol@example.com>", .zone = "+0100"});
}

// --- Request bodies ----------------------------------------------------------------

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A JSON value written out again with its keys in the order they came: two
// documents with the same text hold the same keys, in the same order, with the same values.
std::string Canonical(simdjson::dom::element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::OBJECT: {
      std::string s = "{";
      bool first = true;
      simdjson::dom::object object = e.get_object().value_unsafe();
      for (auto field : object) {
        s += (first ? "" : ",") + Quote(field.key) + ":" + Canonical(field.value);
        first = false;
      }
      return s + "}";
    }
    case simdjson::dom::element_type::ARRAY: {
      std::string s = "[";
      bool first = true;
      simdjson::dom::array array = e.get_array().value_unsafe();
      for (auto item : array) {
        s += (first ? "" : ",") + Canonical(item);
        first = false;
      }
      return s + "]";
    }
    case simdjson::dom::element_type::STRING: return Quote(e.get_string().value_unsafe());
    default: return simdjson::to_string(e);
  }
}

// A string member of an object, or a marker that shows in a failure.
std::string Member(simdjson::dom::element e, const char* key) {
  std::string_view v;
  if (e[key].get(v)) return std::string("<no string ") + key + ">";
  return std::string(v);
}

std::vector<std::string> CanonicalItems(const std::string& json, const char* key) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  auto error = parser.parse(simdjson::padded_string(json)).get(doc);
  EXPECT_FALSE(error) << simdjson::error_message(error) << ": " << json;
  std::vector<std::string> out;
  if (error) return out;
  simdjson::dom::array items;
  error = doc[key].get(items);
  EXPECT_FALSE(error) << key << " in " << json;
  if (error) return out;
  for (auto item : items) out.push_back(Canonical(item));
  return out;
}

std::string CanonicalDoc(const std::string& json) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  auto error = parser.parse(simdjson::padded_string(json)).get(doc);
  EXPECT_FALSE(error) << simdjson::error_message(error) << ": " << json;
  return error ? "" : Canonical(doc);
}

std::string Method(const std::string& method, const std::string& path) { return method + " " + path; }

std::vector<std::string> Calls(const FakeService& svc) {
  std::vector<std::string> out;
  for (const auto& r : svc.Requests()) out.push_back(Method(r.method, r.path));
  return out;
}

// What a commit's body must hold, from git's own reading of the fixture. Branch,
// tags and the author's zone name come from how the fixture was made.
std::string ExpectedCommit(const GitRepo& repo, const std::string& hash, const std::string& branch,
                           const std::vector<std::string>& tags, const std::string& author_zone = "",
                           const std::string& commit_date = "") {
  auto field = [&](const std::string& format) { return GitOut(repo, {"log", "-1", "--format=" + format, hash}); };
  std::string raw = repo.Git({"cat-file", "commit", hash});
  std::string message = raw.substr(raw.find("\n\n") + 2);
  std::vector<std::string> parents = Split(field("%P"), ' ');

  // Changes against the first parent; a root commit's whole tree is added.
  std::string numstat = parents.empty() ? repo.Git({"diff-tree", "-r", "--root", "--no-commit-id", "--numstat", hash})
                                        : repo.Git({"diff-tree", "-r", "--no-renames", "--numstat", parents[0], hash});
  // The status is the kind of change: A, D, or anything else (M, T) as modified.
  std::string name_status = parents.empty()
                                ? repo.Git({"diff-tree", "-r", "--root", "--no-commit-id", "--name-status", hash})
                                : repo.Git({"diff-tree", "-r", "--no-renames", "--name-status", parents[0], hash});
  std::map<std::string, std::string> status_of;
  for (const auto& row : Split(name_status, '\n')) {
    auto cols = Split(row, '\t');
    status_of[cols.at(1)] = cols.at(0) == "A" ? "added" : cols.at(0) == "D" ? "deleted" : "modified";
  }
  std::vector<std::string> rows = Split(numstat, '\n');
  std::vector<std::tuple<std::string, int64_t, int64_t>> files;
  auto lines = [](const std::string& col) -> int64_t { return col == "-" ? 0 : std::stoll(col); };  // binary: "-"
  for (const auto& row : rows) {
    auto cols = Split(row, '\t');
    files.emplace_back(cols.at(2), lines(cols.at(0)), lines(cols.at(1)));
  }
  std::sort(files.begin(), files.end());
  int64_t added = 0, deleted = 0;
  std::string files_json = "[";
  for (const auto& [path, a, d] : files) {
    const std::string& status = status_of.at(path);
    files_json += (files_json.size() > 1 ? "," : "") + std::string("{\"path\":") + Quote(path) +
                  ",\"status\":" + Quote(status) + ",\"linesAdded\":" + std::to_string(a) +
                  ",\"linesDeleted\":" + std::to_string(d) + "}";
    added += a;
    deleted += d;
  }
  files_json += "]";

  std::string j = "{\"hash\":" + Quote(hash) + ",\"shortHash\":" + Quote(hash.substr(0, 7)) +
                  ",\"authorName\":" + Quote(field("%an")) + ",\"authorEmail\":" + Quote(field("%ae"));
  if (!author_zone.empty()) j += ",\"authorTimezone\":" + Quote(author_zone);
  j += ",\"committerName\":" + Quote(field("%cn")) + ",\"committerEmail\":" + Quote(field("%ce"));
  j += ",\"message\":" + Quote(message);
  // The author time in UTC (the fixtures' environment has TZ=UTC); git shows no
  // date for an author line without a zone, so the fixture gives that one.
  j += ",\"commitDate\":" +
       Quote(!commit_date.empty()
                 ? commit_date
                 : GitOut(repo, {"log", "-1", "--format=%ad", "--date=format-local:%Y-%m-%dT%H:%M:%S", hash}));
  if (!parents.empty()) {
    j += ",\"parentHashes\":[";
    for (size_t i = 0; i < parents.size(); ++i) j += (i ? "," : "") + Quote(parents[i]);
    j += "]";
  }
  if (!branch.empty()) j += ",\"branch\":" + Quote(branch);
  if (!tags.empty()) {
    j += ",\"tags\":[";
    for (size_t i = 0; i < tags.size(); ++i) j += (i ? "," : "") + Quote(tags[i]);
    j += "]";
  }
  j += ",\"filesChanged\":" + std::to_string(files.size()) + ",\"linesAdded\":" + std::to_string(added) +
       ",\"linesDeleted\":" + std::to_string(deleted) + ",\"files\":" + files_json + "}";
  return CanonicalDoc(j);
}

class PushTest : public ::testing::Test {
 protected:
  TempDir tmp_;
};

// --- Whole runs ---------------------------------------------------------------------------

TEST_F(PushTest, FirstPushThenNothingNewThenTwoNewThenForce) {
  GitRepo repo(tmp_ / "big");
  LinearHistory(repo, 250);
  const std::string id = PythonUuid5(repo.dir());
  ASSERT_EQ(id.size(), 36u);
  FakeService svc({.token = kToken});

  RunResult first = Push(repo.dir(), svc);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, kPushing + Identity("big", id) + kRegistering + kExtractAll + Found(250) +
                           Batches(250, {{100, 0}, {100, 0}, {50, 0}}) + Summary(250, 250, 0));
  EXPECT_EQ(Calls(svc), (std::vector<std::string>{Method("GET", "/api/cli/repositories/" + id),
                                                  Method("POST", "/api/cli/repositories"), Method("POST", kPushPath),
                                                  Method("POST", kPushPath), Method("POST", kPushPath)}));
  for (const auto& r : svc.Requests()) EXPECT_EQ(r.Header("authorization"), std::string("Bearer ") + kToken);
  // The registration names the repository by its path.
  auto reg = svc.Requests().at(1);
  EXPECT_EQ(reg.Header("content-type"), "application/json");
  {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    ASSERT_FALSE(parser.parse(simdjson::padded_string(reg.body)).get(doc)) << reg.body;
    EXPECT_EQ(Member(doc, "id"), id);
    EXPECT_EQ(Member(doc, "name"), "big");
    EXPECT_EQ(Member(doc, "path"), qxtest::ShownPath(repo.dir()));
    EXPECT_EQ(Member(doc, "url"), "");
  }
  // Parents first, so here oldest first, in batches of 100, 100 and 50.
  std::vector<std::string> history = Split(repo.Git({"rev-list", "--reverse", "HEAD"}), '\n');
  ASSERT_EQ(history.size(), 250u);
  EXPECT_EQ(SentHashes(svc), (std::vector<std::vector<std::string>>{{history.begin(), history.begin() + 100},
                                                                    {history.begin() + 100, history.begin() + 200},
                                                                    {history.begin() + 200, history.end()}}));

  // Nothing new: the service's last synced commit is HEAD.
  size_t before = svc.Requests().size();
  RunResult same = Push(repo.dir(), svc);
  EXPECT_EQ(same.err, "");
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out, kPushing + Identity("big", id) + kAlready + LastSynced(history.back()) + kExtractNew + kUpToDate);
  EXPECT_EQ(svc.Requests().size(), before + 1);  // the look-up only

  // Two new commits: only they are sent.
  repo.Write("f.txt", "version 251\n");
  std::string c251 = repo.Commit("251", "2024-05-01T10:00:00 +0000");
  repo.Write("f.txt", "version 252\n");
  std::string c252 = repo.Commit("252", "2024-05-01T11:00:00 +0000");
  RunResult two = Push(repo.dir(), svc);
  EXPECT_EQ(two.err, "");
  EXPECT_EQ(two.status, 0);
  EXPECT_EQ(two.out, kPushing + Identity("big", id) + kAlready + LastSynced(history.back()) + kExtractNew + Found(2) +
                         Batches(2, {{2, 0}}) + Summary(2, 2, 0));
  auto sent = SentHashes(svc);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent.back(), (std::vector<std::string>{c251, c252}));

  // Force: everything again, all of it reported as skipped by the service.
  RunResult force = Push(repo.dir(), svc, {"--force"});
  EXPECT_EQ(force.err, "");
  EXPECT_EQ(force.status, 0);
  EXPECT_EQ(force.out, kPushing + kForceAll + Identity("big", id) + kAlready + kForceCommits + kExtractAll +
                           Found(252) + Batches(252, {{0, 100}, {0, 100}, {0, 52}}) + Summary(252, 0, 252));
  sent = SentHashes(svc);
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[4].front(), history.front());
  EXPECT_EQ(sent[6].back(), c252);
}

TEST_F(PushTest, ExactlyOneHundredCommitsIsOneBatch) {
  GitRepo repo(tmp_ / "hundred");
  LinearHistory(repo, 100);
  FakeService svc({.token = kToken});
  RunResult r = Push(repo.dir(), svc);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kPushing + Identity("hundred", PythonUuid5(repo.dir())) + kRegistering + kExtractAll + Found(100) +
                       BatchStart(1, 100, 100) + BatchDone(100, 0) + Summary(100, 100, 0));
  EXPECT_EQ(qxtest::PushRequests(svc).size(), 1u);
}

TEST_F(PushTest, RegistrationStateAndForce) {
  GitRepo repo(tmp_ / "small");
  LinearHistory(repo, 3);
  const std::string id = PythonUuid5(repo.dir());
  const std::string head = repo.Head();
  const std::string all = kExtractAll + Found(3) + Batches(3, {{3, 0}}) + Summary(3, 3, 0);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> seed;
    std::vector<std::string> flags;
    std::string out;
  } cases[] = {
      {"registered, no last sync", {{id, ""}}, {}, kPushing + Identity("small", id) + kAlready + all},
      {"registered, no last sync, force",
       {{id, ""}},
       {"-f"},
       kPushing + kForceAll + Identity("small", id) + kAlready + kForceCommits + all},
      {"registered, last sync, force",
       {{id, head}},
       {"--force"},
       kPushing + kForceAll + Identity("small", id) + kAlready + kForceCommits + all},
      {"not registered, force", {}, {"-f"}, kPushing + kForceAll + Identity("small", id) + kRegistering + all},
      // A last synced hash that no commit of the walk has: everything is extracted.
      {"registered, unknown last sync",
       {{id, std::string(40, 'a')}},
       {},
       kPushing + Identity("small", id) + kAlready + LastSynced(std::string(40, 'a')) + kExtractNew + Found(3) +
           Batches(3, {{3, 0}}) + Summary(3, 3, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc({.token = kToken, .seed_repos = c.seed});
    RunResult r = Push(repo.dir(), svc, c.flags);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(SentHashes(svc).size(), 1u);
  }
}

TEST_F(PushTest, RepositoryFailuresComeBeforeAnyRequest) {
  GitRepo empty(tmp_ / "empty");
  qxtest::MakeDirs(tmp_ / "plain");
  struct Case {
    std::string dir;
    std::string message;
  } cases[] = {
      {tmp_ / "plain", "failed to create scanner: failed to open repository at '" + qxtest::ShownPath(tmp_ / "plain") +
                           "': not a git repository (or any of the parent directories)"},
      {empty.dir(), "failed to get repository info: failed to get HEAD: the current branch 'main' has no commits yet"},
  };
  FakeService svc({.token = kToken});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    RunResult r = Push(c.dir, svc);
    EXPECT_EQ(r.out, kPushing);
    EXPECT_EQ(r.err, Failure(c.message));
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_TRUE(svc.Requests().empty());
}

// --- Failures -----------------------------------------------------------------------------

TEST_F(PushTest, MissingTokenContactsNothing) {
  FakeService svc;
  // Not even a repository: nothing is opened before the token check.
  std::string plain = tmp_ / "plain";
  qxtest::MakeDirs(plain);
  std::string config = tmp_ / "config.yaml";
  qxtest::WriteFile(config, "auth_token: from-file\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    qxtest::EnvChanges env;
    std::string out;
  } cases[] = {
      {"no token", {"push"}, {}, kPushing},
      {"no token, force", {"push", "-f"}, {}, kPushing + kForceAll},
      {"empty token", {"push", "--force"}, {{"QUORVIX_TOKEN", ""}}, kPushing + kForceAll},
      {"white space only", {"push"}, {{"QUORVIX_TOKEN", " \t\n"}}, kPushing},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.env["QUORVIX_API_ENDPOINT"] = svc.url();
    RunResult r = qxtest::RunQuorvix(c.args, plain, c.env);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, Failure(kTokenError));
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_TRUE(svc.Requests().empty());
}

TEST_F(PushTest, FailureInTheThirdOfFiveBatchesKeepsTheFirstTwo) {
  GitRepo repo(tmp_ / "five");
  LinearHistory(repo, 450);
  const std::string id = PythonUuid5(repo.dir());
  // The third batch fails on each of its four attempts.
  FakeService svc({.token = kToken, .failures = {{.kind = "push", .number = 3, .status = 500, .times = 4}}});

  RunResult r = Push(repo.dir(), svc);
  EXPECT_EQ(r.status, 1);
  const std::string retry = "\u23f3 failed to push commits: API error (status 500); retrying in ";
  EXPECT_EQ(r.out,
            kPushing + Identity("five", id) + kRegistering + kExtractAll + Found(450) + BatchStart(1, 100, 450) +
                BatchDone(100, 0) + BatchStart(101, 200, 450) + BatchDone(100, 0) + BatchStart(201, 300, 450) + retry +
                "1s (attempt 2 of 4)...\n" + retry + "2s (attempt 3 of 4)...\n" + retry + "4s (attempt 4 of 4)...\n" +
                "⚠️  200 of 450 commits were accepted before this failure; run 'quorvix push' again to send the "
                "rest (the service skips commits it already has).\n");
  EXPECT_EQ(r.err, Failure(R"(failed to push commits: API error (status 500): {"error":"internal error"})"));
  EXPECT_EQ(qxtest::PushRequests(svc).size(), 6u);

  // The first two batches stayed: a forced run finds them as duplicates.
  RunResult again = Push(repo.dir(), svc, {"-f"});
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.out, kPushing + kForceAll + Identity("five", id) + kAlready + kForceCommits + kExtractAll +
                           Found(450) + Batches(450, {{0, 100}, {0, 100}, {100, 0}, {100, 0}, {50, 0}}) +
                           Summary(450, 250, 200));
}

TEST_F(PushTest, ServiceDown) {
  GitRepo repo(tmp_ / "down");
  LinearHistory(repo, 2);
  FakeService svc;
  svc.Stop();
  RunResult r = Push(repo.dir(), svc);
  EXPECT_EQ(r.status, 1);
  // A refused connection is tried again: one line per retry.
  const std::string head = kPushing + Identity("down", PythonUuid5(repo.dir()));
  ASSERT_TRUE(r.out.starts_with(head)) << r.out;
  std::vector<std::string> retries;
  for (size_t at = head.size(), end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    retries.push_back(r.out.substr(at, end - at));
  }
  ASSERT_EQ(retries.size(), 3u) << r.out;
  for (size_t i = 0; i < retries.size(); ++i) {
    EXPECT_TRUE(retries[i].starts_with("\u23f3 failed to check repository status: failed to send request: "))
        << retries[i];
    EXPECT_TRUE(retries[i].ends_with("; retrying in " + std::to_string(1 << i) + "s (attempt " + std::to_string(i + 2) +
                                     " of 4)..."))
        << retries[i];
  }
  const std::string prefix = "Error: failed to check repository status: failed to send request: ";
  ASSERT_TRUE(r.err.starts_with(prefix)) << r.err;
  std::string message = r.err.substr(7, r.err.find('\n') - 7);
  EXPECT_GT(message.size(), prefix.size() - 7);
  EXPECT_EQ(r.err, Failure(message));
}

TEST_F(PushTest, HttpsWithTheServiceCertificateTrusted) {
  GitRepo repo(tmp_ / "secure");
  LinearHistory(repo, 3);
  const std::string id = PythonUuid5(repo.dir());
  FakeService svc({.tls = true, .token = kToken});

  RunResult trusted = Push(repo.dir(), svc, {}, {{"SSL_CERT_FILE", svc.cert_file()}});
  EXPECT_EQ(trusted.err, "");
  EXPECT_EQ(trusted.status, 0);
  EXPECT_EQ(trusted.out, kPushing + Identity("secure", id) + kRegistering + kExtractAll + Found(3) +
                             Batches(3, {{3, 0}}) + Summary(3, 3, 0));

  // Trusting another certificate only, the peer is refused and nothing goes out.
  TempDir other;
  qxtest::MakeSelfSignedCertificate(other.path());
  size_t before = svc.Requests().size();
  RunResult untrusted =
      Push(repo.dir(), svc, {}, {{"SSL_CERT_FILE", other / "cert.pem"}, {"SSL_CERT_DIR", std::nullopt}});
  EXPECT_EQ(untrusted.status, 1);
  EXPECT_TRUE(untrusted.err.starts_with("Error: failed to check repository status: failed to send request: "))
      << untrusted.err;
  EXPECT_EQ(untrusted.out, kPushing + Identity("secure", id));
  EXPECT_EQ(svc.Requests().size(), before);
}

// --- Identity ----------------------------------------------------------------------------

TEST_F(PushTest, RepositoryIdFollowsThePath) {
  GitRepo repo(tmp_ / "Proj");
  LinearHistory(repo, 2);
  FakeService svc({.token = kToken});
  const std::string id = PythonUuid5(repo.dir());
  ASSERT_EQ(Push(repo.dir(), svc).status, 0);
  RunResult again = Push(repo.dir(), svc);
  EXPECT_EQ(again.out, kPushing + Identity("Proj", id) + kAlready + LastSynced(repo.Head()) + kExtractNew + kUpToDate);

  // The same repository elsewhere is another repository to the service.
  std::filesystem::copy(repo.dir(), tmp_ / "proj", std::filesystem::copy_options::recursive);
  const std::string other = PythonUuid5(tmp_ / "proj");
  ASSERT_NE(other, id);
  RunResult moved = Push(tmp_ / "proj", svc);
  EXPECT_EQ(moved.status, 0);
  EXPECT_EQ(moved.out, kPushing + Identity("proj", other) + kRegistering + kExtractAll + Found(2) +
                           Batches(2, {{2, 0}}) + Summary(2, 2, 0));
}

// --- What is sent ------------------------------------------------------------------------

TEST_F(PushTest, CommitBodiesHoldWhatTheRepositoryHolds) {
  // main:          R <- A <- B <- M(B, D1) <- N(M, L1); HEAD detached: N <- X <- Z
  // develop:       R <- A <- D1
  // feature/login: R <- A <- L1
  GitRepo repo(tmp_ / "content");
  auto merge = [&](const std::string& branch, const std::string& date) {
    repo.Git({"merge", "-q", "--no-ff", "-m", "Merge " + branch, branch},
             {{"GIT_AUTHOR_DATE", date}, {"GIT_COMMITTER_DATE", date}});
    return repo.Head();
  };
  repo.Write("README", "hello\nworld\n");
  repo.Write("src/main.c", "int main(void) {\n  return 0;\n}\n");
  std::string r = repo.Commit("Root commit\n\nwith <body> & \"quotes\"", "2024-03-01T23:30:00 -0200",
                              "Bob Builder <bob@example.com>");
  repo.Write("README", "hello\nthere\nworld\n");
  std::string a = repo.Commit("A", "2024-03-02T10:00:00 +0100");
  repo.Git({"tag", "release"});
  repo.Git({"tag", "beta"});
  repo.Git({"tag", "-a", "-m", "annotated", "alpha"});
  repo.Git({"checkout", "-q", "-b", "develop"});
  repo.Write("dev.txt", "one\ntwo\n");
  std::string d1 = repo.Commit("D1", "2024-03-03T10:00:00 +0000");
  repo.Git({"checkout", "-q", "-b", "feature/login", a});
  repo.Write("login/form.c", "form\n");
  std::string l1 = repo.Commit("L1", "2024-03-04T10:00:00 +0000");
  repo.Git({"checkout", "-q", "main"});
  repo.Write("src/main.c", "int main(void) {\n  return 1;\n}\n");
  std::string b = repo.Commit("B", "2024-03-05T10:00:00 -0500");
  repo.Git({"tag", "-a", "-m", "v1", "v1"});
  std::string m = merge("develop", "2024-03-06T10:00:00 +0000");
  std::string n = merge("feature/login", "2024-03-07T10:00:00 +0000");
  repo.Git({"checkout", "-q", "--detach"});
  repo.Write("README", "bye\n");
  std::string x = repo.Commit("X", "2024-03-08T10:00:00 +0900");
  // An author line without a zone.
  std::string z_body = "tree " + GitOut(repo, {"rev-parse", "HEAD^{tree}"}) + "\nparent " + x +
                       "\nauthor Zed <zed@example.com> 1700000000\n"
                       "committer Carol Committer <carol@example.com> 1700000000 +0100\n\nZ\n";
  RunResult w = qxtest::Run({"git", "hash-object", "-t", "commit", "-w", "--literally", "--stdin"}, repo.dir(),
                            GitRepo::BaseEnv(), z_body);
  ASSERT_EQ(w.status, 0) << w.err;
  std::string z = Trimmed(w.out);
  repo.Git({"update-ref", "--no-deref", "HEAD", z});

  FakeService svc({.token = kToken});
  RunResult run = Push(repo.dir(), svc);
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(run.status, 0);
  auto pushes = qxtest::PushRequests(svc);
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].Header("content-type"), "application/json");
  EXPECT_EQ(pushes[0].Header("authorization"), std::string("Bearer ") + kToken);
  {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    ASSERT_FALSE(parser.parse(simdjson::padded_string(pushes[0].body)).get(doc));
    EXPECT_EQ(Member(doc, "repositoryId"), PythonUuid5(repo.dir()));
  }

  // Parents first: the first parents' line from the root up, each merged branch
  // just before its merge.
  std::vector<std::string> want = {
      ExpectedCommit(repo, r, "develop", {}),
      ExpectedCommit(repo, a, "develop", {"alpha", "beta", "release"}),
      ExpectedCommit(repo, b, "main", {"v1"}),
      ExpectedCommit(repo, d1, "develop", {}),
      ExpectedCommit(repo, m, "main", {}),
      ExpectedCommit(repo, l1, "feature/login", {}),
      ExpectedCommit(repo, n, "main", {}),
      ExpectedCommit(repo, x, "", {}),
      ExpectedCommit(repo, z, "", {}, "UTC", "2023-11-14T22:13:20"),
  };
  std::vector<std::string> got = CanonicalItems(pushes[0].body, "commits");
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "commit " << i;

  // Spot checks that do not lean on git's reading.
  EXPECT_NE(got[0].find(R"("commitDate":"2024-03-02T01:30:00")"), std::string::npos) << got[0];
  EXPECT_EQ(got[0].find("parentHashes"), std::string::npos);
  EXPECT_NE(got[8].find(R"("commitDate":"2023-11-14T22:13:20")"), std::string::npos) << got[8];
  EXPECT_NE(got[8].find(R"("files":[])"), std::string::npos) << got[8];
  for (size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i].find("authorTimezone"), std::string::npos) << i;
  // The characters < > & travel escaped.
  EXPECT_NE(pushes[0].body.find(R"(with \u003cbody\u003e \u0026 \"quotes\")"), std::string::npos);
}

}  // namespace

#pragma once

// Runs of the binary against the local test service, and the commits its push
// requests carried, read back as records.
//
//   qxtest::FakeService svc({.token = "t0k"});
//   RunResult r = qxtest::Push(repo.dir(), svc, {"-f"});
//   for (const qxtest::SentCommit& c : qxtest::SentCommits(svc)) ... c.hash, c.files[0].path

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/service.h"
#include "common/testutil.h"

namespace qxtest {

inline const std::string kPushPath = "/api/cli/commits/push";
// The token of a run whose service accepts any.
inline constexpr const char* kAnyToken = "qx-test-token";

// The environment of a run against the service at `url` with `token`.
EnvChanges ServiceEnv(const std::string& url, const std::string& token);

// Runs `command` with `flags` in `dir` against `svc`, with the token it expects
// (kAnyToken when it accepts any); `env` goes over that environment.
RunResult RunAgainst(const std::string& command, const std::string& dir, const FakeService& svc,
                     const std::vector<std::string>& flags = {}, const EnvChanges& env = {});
inline RunResult Push(const std::string& dir, const FakeService& svc, const std::vector<std::string>& flags = {},
                      const EnvChanges& env = {}) {
  return RunAgainst("push", dir, svc, flags, env);
}

// The push requests the service received, oldest first.
std::vector<ServiceRequest> PushRequests(const FakeService& svc);

// One file record of a push body. A missing text reads as empty, a missing number as -1.
struct SentFile {
  std::string path, status;
  int64_t lines_added = -1, lines_deleted = -1;
  std::string old_path = {};  // a rename's; absent from every other record
  bool operator==(const SentFile&) const = default;
};
void PrintTo(const SentFile& f, std::ostream* os);

// One commit of a push body, as sent.
struct SentCommit {
  size_t batch = 0;  // which push request carried it, from 0
  std::string hash, short_hash;
  std::string author_name, author_email, author_timezone;
  std::string committer_name, committer_email;
  bool has_author_timezone = false, has_committer_name = false, has_committer_email = false;
  std::string message, commit_date, branch;
  std::vector<std::string> parents, tags;
  int64_t files_changed = -1, lines_added = -1, lines_deleted = -1;
  std::vector<SentFile> files;

  std::vector<std::string> Paths() const;     // of the files, in the order sent
  std::vector<std::string> OldPaths() const;  // beside them: a rename's old path, else empty
};

// Every commit of every push request, in the order sent. A body that is not a
// batch of commits, or an "oldPath" that is not a text of at least one byte,
// fails the test.
std::vector<SentCommit> SentCommits(const FakeService& svc);
// The hashes sent, batch by batch.
std::vector<std::vector<std::string>> SentHashes(const FakeService& svc);
const SentCommit* FindSent(const std::vector<SentCommit>& sent, const std::string& hash);

}  // namespace qxtest

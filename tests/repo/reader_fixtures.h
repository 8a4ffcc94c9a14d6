#pragma once

// Fixture repositories and helpers for the repository reader's tests.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "repo/object_store.h"

namespace readertest {

namespace fs = std::filesystem;

inline std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

struct GitObject {
  std::string id;
  quorvix::repo::ObjectType type;
  std::string data;
};

inline quorvix::repo::ObjectType TypeNamed(const std::string& name) {
  if (name == "commit") return quorvix::repo::ObjectType::Commit;
  if (name == "tree") return quorvix::repo::ObjectType::Tree;
  if (name == "blob") return quorvix::repo::ObjectType::Blob;
  if (name == "tag") return quorvix::repo::ObjectType::Tag;
  return quorvix::repo::ObjectType::Bad;
}

// Every object of the repository as git itself reads it.
inline std::vector<GitObject> AllObjects(const qxtest::GitRepo& repo) {
  std::string out = repo.Git({"cat-file", "--batch-all-objects", "--batch"});
  std::vector<GitObject> objects;
  size_t at = 0;
  while (at < out.size()) {
    size_t eol = out.find('\n', at);
    std::istringstream header(out.substr(at, eol - at));
    GitObject o;
    std::string type;
    size_t size = 0;
    header >> o.id >> type >> size;
    o.type = TypeNamed(type);
    o.data = out.substr(eol + 1, size);
    objects.push_back(std::move(o));
    at = eol + 1 + size + 1;
  }
  return objects;
}

// Runs git in `cwd` with the fixtures' isolated environment.
inline std::string Git(const std::string& cwd, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  qxtest::RunResult r = qxtest::Run(argv, cwd, qxtest::GitRepo::BaseEnv());
  EXPECT_EQ(r.status, 0) << "git " << (args.empty() ? "" : args[0]) << ": " << r.err;
  return Trimmed(r.out);
}

// Commits with distinct author and committer dates.
inline std::string CommitAt(const qxtest::GitRepo& repo, const std::string& message, const std::string& author_date,
                            const std::string& committer_date) {
  repo.Git({"add", "-A"});
  repo.Git({"commit", "-q", "--allow-empty", "-m", message},
           {{"GIT_AUTHOR_DATE", author_date}, {"GIT_COMMITTER_DATE", committer_date}});
  return repo.Head();
}

// R <- A <- B <- M (HEAD on main), M's parents B and F2, side line A <- F1 <- F2.
struct MergeExample {
  std::map<std::string, std::string> ids;  // "R", "A", "B", "F1", "F2", "M" -> hash
};

inline MergeExample BuildMergeExample(const qxtest::GitRepo& repo) {
  MergeExample m;
  repo.Write("f", "r\n");
  m.ids["R"] = repo.Commit("R", "2024-01-01T10:00:00 +0100");
  repo.Write("f", "a\n");
  m.ids["A"] = repo.Commit("A", "2024-01-02T10:00:00 +0100");
  repo.Git({"checkout", "-q", "-b", "side"});
  repo.Write("g", "f1\n");
  m.ids["F1"] = repo.Commit("F1", "2024-01-03T10:00:00 -0700");
  repo.Write("g", "f2\n");
  m.ids["F2"] = repo.Commit("F2", "2024-01-04T10:00:00 -0700");
  repo.Git({"checkout", "-q", "main"});
  repo.Write("f", "b\n");
  m.ids["B"] = repo.Commit("B", "2024-01-05T10:00:00 +0100");
  repo.Git({"merge", "-q", "--no-ff", "-m", "M", "side"},
           {{"GIT_AUTHOR_DATE", "2024-01-06T10:00:00 +0100"}, {"GIT_COMMITTER_DATE", "2024-01-06T10:00:00 +0100"}});
  m.ids["M"] = repo.Head();
  return m;
}

// Every entry below `dir` with its type, size, mode and modification time: equal
// snapshots before and after a read show that nothing was written.
using Snapshot = std::map<std::string, std::tuple<unsigned, long long, long long, long long>>;

inline Snapshot TakeSnapshot(const std::string& dir) {
  Snapshot s;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    s[e.path().string()] = {st.st_mode, static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                            static_cast<long long>(st.st_mtim.tv_nsec)};
  }
  return s;
}

inline void MakeReadOnly(const std::string& dir) {
  qxtest::RunResult r = qxtest::Run({"chmod", "-R", "a-w", dir});
  ASSERT_EQ(r.status, 0) << r.err;
}

// Changes the working directory for one scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() {
    std::error_code ec;
    fs::current_path(old_, ec);
  }

 private:
  fs::path old_;
};

}  // namespace readertest

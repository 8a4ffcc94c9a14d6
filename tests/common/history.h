#pragma once

// Fixture histories written as one git fast-import stream, so that a history of
// thousands of commits takes one git process.
//
//   qxtest::FastImport history;
//   history.Series({.count = 250});
//   history.Run(repo);

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/testutil.h"

namespace qxtest {

// One file of a commit: its new content, the content of a blob given before
// (by mark), or with neither, deleted.
struct ImportedFile {
  std::string path;
  std::optional<std::string> content = std::nullopt;
  int blob = 0;
};

struct ImportedCommit {
  std::string ref = "refs/heads/main";
  std::string message = "c\n";
  std::string author = {};  // "Name <email>"; empty: no author line, git takes the committer
  std::string committer = "Carol <carol@example.com>";
  int64_t when = 1700000000;  // the author's time
  int64_t committed = -1;     // the committer's time; -1: `when`
  std::string zone = "+0000";
  // The first parent: ":mark" or a revision of the repository ("refs/heads/main^0").
  // Empty: the ref's last commit in this stream, or none.
  std::string from = {};
  std::vector<int> merges = {};  // further parents, by mark
  std::vector<ImportedFile> files = {};
};

// Commits in a row on one branch: commit i (from `first`) says "<label> i", sets
// `path` to "version i" and is dated `epoch` + 60 i, in `zone`.
struct ImportedSeries {
  int count = 1;
  int first = 1;
  std::string branch = "main";
  std::string label = "commit";
  std::string path = "f.txt";
  std::string author = "Alice <alice@example.com>";
  std::string committer = "Alice <alice@example.com>";
  std::string zone = "+0000";
  int64_t epoch = 1700000000;
  bool on_tip = false;  // the first commit's parent is the branch's tip in the repository
};

class FastImport {
 public:
  // Each returns the mark of what it adds.
  int Commit(const ImportedCommit& commit);
  int Blob(const std::string& content);
  int Series(const ImportedSeries& series);  // the last commit's
  // The mark the next Commit or Blob gets.
  int NextMark() const { return marks_ + 1; }

  // Imports into `repo` (failing the test when git does); returns each mark's hash.
  std::map<int, std::string> Run(const GitRepo& repo) const;

 private:
  std::string stream_;
  int marks_ = 0;
};

// Imports `series` into `repo`; the work tree follows when its branch is checked out.
void ImportSeries(const GitRepo& repo, const ImportedSeries& series);

}  // namespace qxtest

/*
 * Gathers git fast-import commands in one string and hands them to a single git process at the
 * end. Commit and Blob append text and draw marks from one counter; Series goes through Commit.
 * The repository stays untouched until Run, which maps each exported mark to its hash.
 */
#include "common/history.h"

#include <gtest/gtest.h>

namespace qxtest {

namespace {

// The byte count lets the payload hold newlines or text that looks like a command; "abc" goes out
// as "data 3", a newline, then abc.
std::string Data(const std::string& bytes) { return "data " + std::to_string(bytes.size()) + "\n" + bytes; }

}  // namespace

int FastImport::Commit(const ImportedCommit& c) {
  const int mark = ++marks_;
  const std::string zone = " " + c.zone + "\n";
  stream_ += "commit " + c.ref + "\nmark :" + std::to_string(mark) + "\n";
  if (!c.author.empty()) stream_ += "author " + c.author + " " + std::to_string(c.when) + zone;
  stream_ += "committer " + c.committer + " " + std::to_string(c.committed < 0 ? c.when : c.committed) + zone;
  stream_ += Data(c.message);
  // fast-import takes a commit's parents before its file changes, and `from` before any `merge`.
  if (!c.from.empty()) stream_ += "from " + c.from + "\n";
  for (int parent : c.merges) stream_ += "merge :" + std::to_string(parent) + "\n";
  for (const ImportedFile& f : c.files) {
    // Marks start at 1, so 0 means no blob; a blob mark wins over `content`.
    if (f.blob != 0) {
      stream_ += "M 100644 :" + std::to_string(f.blob) + " " + f.path + "\n";
    } else if (f.content) {
      stream_ += "M 100644 inline " + f.path + "\n" + Data(*f.content) + "\n";
    } else {
      stream_ += "D " + f.path + "\n";
    }
  }
  stream_ += "\n";
  return mark;
}

int FastImport::Blob(const std::string& content) {
  const int mark = ++marks_;
  stream_ += "blob\nmark :" + std::to_string(mark) + "\n" + Data(content) + "\n";
  return mark;
}

int FastImport::Series(const ImportedSeries& s) {
  int mark = 0;
  // Later commits leave `from` empty and so follow the one before. With `first` 3 and `count` 2
  // they are dated epoch + 180 and epoch + 240.
  for (int i = s.first; i < s.first + s.count; ++i) {
    const std::string n = std::to_string(i);
    mark = Commit({.ref = "refs/heads/" + s.branch,
                   .message = s.label + " " + n + "\n",
                   .author = s.author,
                   .committer = s.committer,
                   .when = s.epoch + i * 60,
                   .zone = s.zone,
                   .from = s.on_tip && i == s.first ? "refs/heads/" + s.branch + "^0" : "",
                   .files = {{s.path, "version " + n + "\n"}}});
  }
  return mark;
}

std::map<int, std::string> FastImport::Run(const GitRepo& repo) const {
  TempDir scratch;
  const std::string marks_file = scratch / "marks";
  // "feature done" makes git reject a stream that lacks the closing "done".
  RunResult r = qxtest::Run({"git", "fast-import", "--quiet", "--export-marks=" + marks_file}, repo.dir(),
                            GitRepo::BaseEnv(), "feature done\n" + stream_ + "done\n");
  std::map<int, std::string> out;
  if (r.status != 0) {
    ADD_FAILURE() << "git fast-import failed (" << r.status << "): " << r.err;
    return out;
  }
  // Lines ":mark hash".
  const std::string text = ReadFile(marks_file);
  for (size_t pos = 0; pos < text.size();) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(pos, eol - pos);
    const size_t sp = line.find(' ');
    if (line.size() > 1 && sp != std::string::npos) out[std::stoi(line.substr(1, sp - 1))] = line.substr(sp + 1);
    pos = eol + 1;
  }
  return out;
}

void ImportSeries(const GitRepo& repo, const ImportedSeries& series) {
  FastImport history;
  history.Series(series);
  history.Run(repo);
  RunResult head = repo.TryGit({"symbolic-ref", "-q", "HEAD"});
  // fast-import moves the ref but not the index or work tree; on a detached HEAD symbolic-ref
  // fails and nothing is reset.
  if (head.status == 0 && head.out == "refs/heads/" + series.branch + "\n") repo.Git({"reset", "-q", "--hard"});
}

}  // namespace qxtest

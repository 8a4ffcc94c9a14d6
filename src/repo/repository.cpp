#include "repo/repository.h"

#include <sys/stat.h>

#include "repo/osfile.h"
#include "support/paths.h"

namespace quorvix::repo {

namespace {

constexpr std::string_view kGitdirPrefix = "gitdir: ";

std::string_view TrimWhite(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The administrative directory for the absolute directory `dir`.
Result<std::string> FindAdminDir(const std::string& dir) {
  std::string dot_git = dir == "/" ? "/.git" : dir + "/.git";
  struct stat st {};
  if (::stat(dot_git.c_str(), &st) != 0) {
    if (IsMissing(errno)) return dir;
    return std::unexpected(OsError("stat", dot_git, errno));
  }
  if (S_ISDIR(st.st_mode)) return dot_git;
  std::string content;
  if (int err = ReadRegularFile(dot_git, content); err != 0) return std::unexpected(OsError("open", dot_git, err));
  if (!std::string_view(content).starts_with(kGitdirPrefix)) {
    return Fail(".git file has no " + std::string(kGitdirPrefix) + " prefix");
  }
  std::string_view rest = std::string_view(content).substr(kGitdirPrefix.size());
  std::string_view gitdir = TrimWhite(rest.substr(0, rest.find('\n')));
  if (!gitdir.empty() && gitdir[0] == '/') return std::string(gitdir);
  return JoinPath(dir, gitdir);
}

}  // namespace

Result<GitRepository> GitRepository::Open(const std::string& path) {
  auto expanded = ExpandHome(path);
  if (!expanded) return std::unexpected(expanded.error());
  auto dir = AbsolutePath(*expanded);
  if (!dir) return std::unexpected(dir.error());
  auto admin = FindAdminDir(*dir);
  if (!admin) return std::unexpected(admin.error());

  struct stat st {};
  if (::stat(admin->c_str(), &st) != 0) {
    if (IsMissing(errno)) return Fail("repository does not exist", ErrorCode::NotFound);
    return std::unexpected(OsError("stat", *admin, errno));
  }
  // HEAD must be readable as a reference; not resolvable, which an empty
  // repository's HEAD is not.
  auto head = LookupReference(*admin, "HEAD");
  if (!head) {
    if (head.error().Has(ErrorCode::NotFound)) return Fail("repository does not exist", ErrorCode::NotFound);
    return std::unexpected(head.error());
  }

  // Without an objects directory the open still succeeds, as the rules above say;
  // every object is then simply absent.
  std::string objects_dir = *admin + "/objects";
  auto store = ::stat(objects_dir.c_str(), &st) != 0 && IsMissing(errno) ? ObjectStore::Empty()
                                                                         : ObjectStore::Open(objects_dir);
  if (!store) return std::unexpected(store.error());
  return GitRepository(std::move(*admin), std::move(*store));
}

Result<CommitObject> LoadCommit(const ObjectStore& store, const ObjectId& id) {
  auto raw = store.Read(id, ObjectType::Commit);
  if (!raw) return std::unexpected(raw.error());
  return ParseCommit(raw->data());
}

}  // namespace quorvix::repo

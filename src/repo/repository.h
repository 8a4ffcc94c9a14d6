#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "repo/commit.h"
#include "repo/commit_graph.h"
#include "repo/ownership.h"
#include "repo/refs.h"
#include "repo/reftable.h"
#include "repo/remotes.h"
#include "support/error.h"

namespace quorvix::repo {

// What the environment says about where the repository is, as git reads it
// (GIT_DIR, GIT_WORK_TREE, GIT_CEILING_DIRECTORIES), and what decides whether a
// repository of another user is trusted. The caller reads the environment; this
// module never does.
struct DiscoveryOptions {
  std::string git_dir;                    // empty: search from the given directory
  std::string work_tree;                  // empty: as the repository says
  std::vector<std::string> ceiling_dirs;  // absolute directories the search never enters
  TrustOptions trust = {};                // safe.directory's files, SUDO_UID
  // false: the commit-graph is never read, as with core.commitGraph=false; for a
  // run that found the graph disagreeing with the commits.
  bool commit_graph = true;
};

// GIT_CEILING_DIRECTORIES's value split at ':'; relative entries are dropped, as
// git drops them, and symbolic links are resolved in entries before an empty one.
std::vector<std::string> SplitCeilingDirectories(std::string_view value);

// What the repository's configuration says about its formats.
struct RepositoryFormat {
  size_t hash_size = kSha1Size;  // extensions.objectFormat: sha1 or sha256
  bool reftable = false;         // extensions.refStorage = reftable
};

// Commits of a shallow clone whose parents are not in the repository.
using ShallowSet = std::unordered_set<ObjectId, ObjectIdHash>;

// A repository's configuration files as read at open: the common directory's,
// and the work tree's config.worktree when extensions.worktreeConfig is on.
struct ConfigFiles {
  Result<std::optional<std::vector<ConfigEntry>>> common;
  Result<std::optional<std::vector<ConfigEntry>>> worktree;
  bool worktree_on = false;
};

// An opened repository: its administrative directories and its object store.
// Every operation reads the disk afresh (the shallow list and the configuration
// excepted, read once at open); nothing is ever written.
class GitRepository {
 public:
  // Finds and opens the repository at or above `path` as git finds it:
  //  - "~/" and "~name/" are expanded, then the path is made absolute;
  //  - with `options.git_dir`, that directory (or the one its "gitdir: " file
  //    names) is the repository and `path` the top of its work tree, unless
  //    `options.work_tree`, core.worktree or core.bare say otherwise;
  //  - else `path` and then each parent directory, up to the root or a ceiling
  //    directory, is tried: a `.git` directory, a `.git` file that begins with
  //    "gitdir: " (else ".git file has no gitdir:  prefix"), or the directory
  //    itself as a bare repository (a parent directory only when it also holds
  //    objects/ and refs/);
  //  - a linked work tree's administrative directory names the common directory
  //    in its `commondir` file: every reference but HEAD and the per-work-tree
  //    ones, packed-refs, the objects, the configuration and the shallow list
  //    come from there;
  //  - a repository found by the search must belong to the user or be declared
  //    safe in git's configuration, as for git (CheckOwnership; ErrorCode::
  //    Untrusted); one named by `options.git_dir` is trusted, as git trusts it;
  //  - NotFound when nothing is found: "no such file or directory" or "not a
  //    directory" for such a `path`, "not a git repository (or any of the parent
  //    directories)" after the search, "repository does not exist" for GIT_DIR
  //    or a ".git" file that leads nowhere;
  //  - objects named by SHA-1 or SHA-256 (extensions.objectFormat), references
  //    as files or in reftable stacks (extensions.refStorage);
  //  - ErrorCode::Unsupported for a format this reader cannot read: another
  //    object format, a second one beside it (compatObjectFormat), another
  //    reference storage, a partial clone, a format version above 1 or a
  //    repository extension it does not know.
  static Result<GitRepository> Open(const std::string& path, const DiscoveryOptions& options = {});

  // The top of the work tree, or the administrative directory when there is none
  // (a bare repository, or a `.git` directory named directly): the repository's
  // name and identity come from it.
  const std::string& path() const { return path_; }
  const std::string& admin_dir() const { return dirs_.git_dir; }
  const RepositoryFormat& format() const { return format_; }
  // The length of the repository's object names: kSha1Size or kSha256Size.
  size_t hash_size() const { return format_.hash_size; }
  const std::string& common_dir() const { return dirs_.common_dir; }
  const ReferenceStore& refs() const { return *refs_; }
  const ObjectStore& objects() const { return *objects_; }
  const std::shared_ptr<ObjectStore>& object_store() const { return objects_; }

  Result<std::vector<Reference>> References() const { return refs_->List(); }
  // The hash reference that HEAD leads to (its name is the last one of the chain).
  Result<Reference> ResolveHead() const { return refs_->Resolve("HEAD"); }
  Result<std::vector<Remote>> Remotes() const;
  // The repository's own configuration: the common directory's config file, then
  // the work tree's config.worktree when extensions.worktreeConfig is on. A
  // missing file has no entries. Read and parsed once, at open.
  Result<std::vector<ConfigEntry>> Config() const;

  // The main work tree, the one `git worktree list` names first: path() for an
  // ordinary work tree; for a linked work tree, or a `.git` directory opened
  // directly, the work tree its common directory belongs to (core.worktree, or
  // the directory holding `.git`); a bare repository's own directory.
  std::string MainWorkTree() const;

  // Loads and parses one commit; "object not found" when it is absent or not a commit.
  Result<CommitObject> ReadCommit(const ObjectId& id) const { return LoadCommit(*objects_, id); }

  // The commit-graph of the objects directories (CommitGraph::Open), read at the
  // first call; null when there is none that holds, and in a shallow clone, whose
  // graph may name parents past its boundary (git does not use it there either),
  // and when core.commitGraph is false or DiscoveryOptions::commit_graph is.
  std::shared_ptr<const CommitGraph> Graph() const;

  // A shallow clone lists the commits whose parents it does not hold; a walk
  // stops at them. Their records keep their stored parents.
  bool IsShallow() const { return !shallow_->empty(); }
  bool IsShallowBoundary(const ObjectId& id) const { return shallow_->contains(id); }
  const std::shared_ptr<const ShallowSet>& shallow() const { return shallow_; }
  // The parents a walk goes on to: none for a shallow boundary, else all stored.
  std::span<const ObjectId> ParentsToFollow(const ObjectId& id, const CommitObject& commit) const {
    if (IsShallowBoundary(id)) return {};
    return commit.parents;
  }

  // Fails (ErrorCode::Unsupported) when one of `commits` is a shallow boundary,
  // whose record cannot be whole (its changes need the absent parent); the
  // message says how to fetch the whole history.
  Status RequireCompleteHistory(std::span<const ObjectId> commits) const;

 private:
  GitRepository(RefDirs dirs, std::string path, std::shared_ptr<ObjectStore> objects,
                std::shared_ptr<const ShallowSet> shallow, std::shared_ptr<const ConfigFiles> config, bool use_graph,
                RepositoryFormat format)
      : dirs_(std::move(dirs)),
        refs_(format.reftable ? std::shared_ptr<const ReferenceStore>(
                                    std::make_shared<ReftableReferenceStore>(dirs_, format.hash_size))
                              : std::make_shared<FilesReferenceStore>(dirs_)),
        path_(std::move(path)),
        objects_(std::move(objects)),
        shallow_(std::move(shallow)),
        config_(std::move(config)),
        use_graph_(use_graph),
        format_(format) {}

  struct GraphSlot {
    std::once_flag once;
    std::shared_ptr<const CommitGraph> graph;
  };

  RefDirs dirs_;
  std::shared_ptr<const ReferenceStore> refs_;
  std::string path_;
  std::shared_ptr<ObjectStore> objects_;
  std::shared_ptr<const ShallowSet> shallow_;
  std::shared_ptr<const ConfigFiles> config_;
  bool use_graph_ = true;
  RepositoryFormat format_;
  std::shared_ptr<GraphSlot> graph_ = std::make_shared<GraphSlot>();
};

}  // namespace quorvix::repo

#include "repo/repository.h"

#include <optional>

#include "repo/config_file.h"
#include "repo/osfile.h"
#include "support/paths.h"
#include "support/platform.h"

namespace quorvix::repo {

namespace {

constexpr std::string_view kGitdirPrefix = "gitdir: ";

std::string_view TrimWhite(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::unexpected<Error> NotARepository() { return Fail("repository does not exist", ErrorCode::NotFound); }

// Whether git takes `path` as absolute: on Windows also when rooted without a
// drive ("/work/repo", as git for Windows writes it), which is on the current drive.
bool AbsoluteForGit(std::string_view path) {
  return platform::RootLength(path) > 0 || (!path.empty() && platform::IsPathSeparator(path[0]));
}

// `rel` against the absolute directory `base`, cleaned lexically.
Result<std::string> Resolve(const std::string& base, std::string_view rel) {
  if (AbsoluteForGit(rel)) return AbsolutePath(rel);
  return AbsolutePath(JoinPath(base, rel));
}

bool IsRoot(const std::string& dir) { return platform::RootLength(dir) == dir.size(); }

// The directory above an absolute, clean directory; the root for the root (a
// drive's or a share's on Windows).
std::string Parent(const std::string& dir) {
  const size_t root = platform::RootLength(dir);
  size_t i = dir.size();
  while (i > root && !platform::IsPathSeparator(dir[i - 1])) --i;
  while (i > root && platform::IsPathSeparator(dir[i - 1])) --i;
  return dir.substr(0, std::max(i, root));
}

// The administrative directory a ".git" file names, relative to `dir`.
Result<std::string> ReadGitFile(const std::string& file, const std::string& dir) {
  std::string content;
  if (int err = ReadRegularFile(file, content, kMaxPointerFileSize); err != 0) {
    return std::unexpected(ReadError(file, err, kMaxPointerFileSize));
  }
  if (!std::string_view(content).starts_with(kGitdirPrefix)) {
    return Fail(".git file has no " + std::string(kGitdirPrefix) + " prefix", ErrorCode::Corrupt);
  }
  std::string_view rest = std::string_view(content).substr(kGitdirPrefix.size());
  return Resolve(dir, TrimWhite(rest.substr(0, rest.find('\n'))));
}

bool IsDirectory(const std::string& path) {
  auto st = platform::Stat(path);
  return st && st->kind == platform::FileKind::Directory;
}

// The common directory of `admin`: the one its commondir file names, else itself.
Result<std::string> CommonDir(const std::string& admin) {
  std::string path = admin + "/commondir";
  std::string content;
  int err = ReadRegularFile(path, content, kMaxPointerFileSize);
  if (IsMissing(err)) return admin;
  if (err != 0) return std::unexpected(ReadError(path, err, kMaxPointerFileSize));
  std::string_view line = content;
  line = TrimWhite(line.substr(0, line.find('\n')));
  if (line.empty()) return admin;
  return Resolve(admin, line);
}

std::string ListNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Refuses what git's format rules make unreadable, and what this reader cannot
// read correctly. Extensions that change nothing for a reader are accepted:
// noop, noop-v1, preciousObjects (forbids pruning; nothing is written here),
// worktreeConfig (per-work-tree configuration, read below), relativeWorktrees
// (relative paths in the worktree links, which are resolved anyway),
// compatObjectFormat (a second hash kept beside the objects' own, whose names
// are read as ever), and objectFormat (sha1, sha256) and refStorage (files,
// reftable). A partial clone is
// refused: the objects its filter left out would silently turn into commits
// without files or lines.
Result<RepositoryFormat> CheckFormat(const std::vector<ConfigEntry>& config) {
  RepositoryFormat format;
  long long version = 0;
  if (auto v = LastEntry(config, "core.repositoryformatversion")) {
    auto n = ConfigInt(*v);
    if (!n) return Fail("unsupported repository format version " + v->value, ErrorCode::Unsupported);
    version = *n;
  }
  if (version < 0 || version > 1) {
    return Fail("unsupported repository format version " + std::to_string(version), ErrorCode::Unsupported);
  }
  // Last value per extension, in order of first appearance.
  std::vector<ConfigEntry> extensions;
  for (const ConfigEntry& e : config) {
    if (!e.name.starts_with("extensions.")) continue;
    bool seen = false;
    for (ConfigEntry& x : extensions) {
      if (x.name == e.name) x = e, seen = true;
    }
    if (!seen) extensions.push_back(e);
  }
  std::vector<std::string> unknown, v1_only;
  for (const ConfigEntry& e : extensions) {
    std::string_view ext = std::string_view(e.name).substr(11);
    std::string value;
    for (char c : e.value) value += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == "noop" || ext == "preciousobjects" || ext == "worktreeconfig") continue;
    // A partial clone opens: an object its filter left out is named when it is
    // needed (collect/partial_clone.h), never counted as empty.
    if (ext == "partialclone") continue;
    if (ext == "objectformat") {
      if (value == "sha256") {
        format.hash_size = kSha256Size;
      } else if (value != "sha1") {
        return Fail(
            "unsupported object format " + e.value + " (extensions.objectFormat): SHA-1 and SHA-256 can be read",
            ErrorCode::Unsupported);
      }
      v1_only.push_back(e.name);
    } else if (ext == "refstorage") {
      if (value == "reftable") {
        format.reftable = true;
      } else if (value != "files") {
        return Fail("unsupported reference storage " + e.value +
                        " (extensions.refStorage): files and reftable references can be read",
                    ErrorCode::Unsupported);
      }
      v1_only.push_back(e.name);
    } else if (ext == "noop-v1" || ext == "compatobjectformat" || ext == "relativeworktrees") {
      v1_only.push_back(e.name);
    } else {
      unknown.push_back(e.name);
    }
  }
  // As git: format version 0 ignores extensions it does not know, but refuses
  // the ones that exist only from version 1 on.
  if (version == 1 && !unknown.empty()) {
    return Fail(std::string(unknown.size() == 1 ? "unsupported repository extension: "
                                                : "unsupported repository extensions: ") +
                    ListNames(unknown),
                ErrorCode::Unsupported);
  }
  if (version == 0 && !v1_only.empty()) {
    return Fail("unsupported repository: format version 0 with extensions of version 1: " + ListNames(v1_only),
                ErrorCode::Unsupported);
  }
  return format;
}

using ConfigRead = Result<std::optional<std::vector<ConfigEntry>>>;

// A configuration file as read, or none when it is missing or cannot be parsed:
// a broken configuration only leaves the remote URL empty, as ever. One too large
// to read (Unsupported) is an error.
Result<const std::vector<ConfigEntry>*> Quietly(const ConfigRead& read) {
  static const std::vector<ConfigEntry> kNone;
  if (!read && read.error().Has(ErrorCode::Unsupported)) return std::unexpected(read.error());
  if (!read || !*read) return &kNone;
  return &**read;
}

bool WorktreeConfigOn(const std::vector<ConfigEntry>& config) {
  auto e = LastEntry(config, "extensions.worktreeconfig");
  return e && ConfigBool(*e).value_or(false);
}

Result<std::shared_ptr<const ShallowSet>> ReadShallow(const std::string& common, size_t hash_size) {
  auto set = std::make_shared<ShallowSet>();
  std::string path = common + "/shallow";
  std::string content;
  int err = ReadRegularFile(path, content, kMaxShallowFileSize);
  if (IsMissing(err)) return set;
  if (err != 0) return std::unexpected(ReadError(path, err, kMaxShallowFileSize));
  std::string_view rest = content;
  while (!rest.empty()) {
    size_t eol = rest.find('\n');
    std::string_view line = TrimWhite(rest.substr(0, eol));
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    if (line.empty()) continue;
    auto id = ObjectId::FromHex(line, hash_size);
    if (!id) return Fail("malformed shallow file", ErrorCode::Corrupt);
    set->insert(*id);
  }
  return set;
}

// A candidate administrative directory, the work tree that goes with it and
// the ".git" file that named it.
struct Candidate {
  std::string admin;
  std::optional<std::string> work_tree;
  std::optional<std::string> gitfile;
};

// What the ownership check of a search needs: where it began, and the options.
struct Trust {
  const TrustOptions& options;
  const std::string& start_dir;
};

struct Found {
  RefDirs dirs;
  std::string path;
  // Parsed here once for the whole run: a large file costs its parse once.
  std::shared_ptr<ConfigFiles> config;
  RepositoryFormat format;
};

enum class Strictness { AsGiven, Searched };

// Checks a candidate. nullopt: not a repository here (the search goes on).
// Searched parents must look like repositories as git requires (objects/ and
// refs/ too); the given directory needs only a readable HEAD, as it always did.
// With `trust`, a repository found is checked for its owner before its
// configuration is read, as git checks it. A file too large to read
// (Unsupported) is an error wherever the search is.
Result<std::optional<Found>> Examine(const Candidate& c, Strictness strictness, const Trust* trust) {
  if (auto st = platform::Stat(c.admin); !st) {
    if (IsMissing(st.error()) || strictness == Strictness::Searched) return std::optional<Found>();
    return std::unexpected(OsError("stat", c.admin, st.error()));
  }
  auto common = CommonDir(c.admin);
  if (!common) {
    if (strictness == Strictness::Searched && !common.error().Has(ErrorCode::Unsupported)) {
      return std::optional<Found>();
    }
    return std::unexpected(common.error());
  }
  if (*common != c.admin && !IsDirectory(*common)) return std::optional<Found>();
  RefDirs dirs(c.admin, *common);
  auto head = LookupReference(dirs, "HEAD");
  if (!head && head.error().Has(ErrorCode::NotFound)) return std::optional<Found>();
  if (!head && head.error().Has(ErrorCode::Unsupported)) return std::unexpected(head.error());
  if (strictness == Strictness::Searched &&
      (!head || !IsDirectory(*common + "/objects") || !IsDirectory(*common + "/refs"))) {
    return std::optional<Found>();
  }
  if (trust != nullptr) {
    if (auto s = CheckOwnership({c.gitfile, c.work_tree, c.admin}, trust->options, trust->start_dir); !s) {
      return std::unexpected(s.error());
    }
  }
  auto files = std::make_shared<ConfigFiles>();
  files->common = ReadConfigFile(*common + "/config");
  auto read_config = Quietly(files->common);
  if (!read_config) return std::unexpected(read_config.error());
  const std::vector<ConfigEntry>& config = **read_config;
  // The format first: a HEAD of a format this reader refuses reads as malformed.
  auto format = CheckFormat(config);
  if (!format) return std::unexpected(format.error());
  if (!head) return std::unexpected(head.error());
  dirs.hash_size = format->hash_size;

  Found found{std::move(dirs), {}, files, *format};
  files->worktree_on = WorktreeConfigOn(config);
  std::optional<ConfigEntry> wt = LastEntry(config, "core.worktree");
  if (files->worktree_on) {
    files->worktree = ReadConfigFile(found.dirs.git_dir + "/config.worktree");
    auto own = Quietly(files->worktree);
    if (!own) return std::unexpected(own.error());
    if (auto last = LastEntry(**own, "core.worktree")) wt = last;
  }
  std::optional<std::string> work_tree = c.work_tree;
  // core.worktree (relative to the administrative directory) moves the work
  // tree, as for git: a submodule's directory under .git/modules says so.
  if (wt && wt->has_value && !wt->value.empty()) {
    auto resolved = Resolve(found.dirs.git_dir, wt->value);
    if (!resolved) return std::unexpected(resolved.error());
    work_tree = *resolved;
  }
  found.path = work_tree ? *work_tree : found.dirs.git_dir;
  return std::optional<Found>(std::move(found));
}

// The candidates of one directory: its `.git` entry, or the directory itself.
Result<std::optional<Found>> Probe(const std::string& dir, Strictness strictness, const Trust& trust) {
  std::string dot_git = JoinPath(dir, ".git");
  auto st = platform::Stat(dot_git);
  if (!st) {
    if (!IsMissing(st.error()) && strictness == Strictness::AsGiven) {
      return std::unexpected(OsError("stat", dot_git, st.error()));
    }
  } else if (st->kind == platform::FileKind::Directory) {
    auto found = Examine({dot_git, dir, std::nullopt}, strictness, &trust);
    if (!found || *found) return found;
  } else {
    auto admin = ReadGitFile(dot_git, dir);
    if (!admin) return std::unexpected(admin.error());
    // A link to a work tree's directory that is gone is no repository either.
    auto found = Examine({*admin, dir, dot_git}, Strictness::AsGiven, &trust);
    if (!found) return found;
    if (!*found) return NotARepository();
    return found;
  }
  return Examine({dir, std::nullopt, std::nullopt}, strictness, &trust);
}

// The length of the longest ceiling directory strictly above `dir`, or 0: the
// search tries only directories longer than it.
size_t CeilingLength(const std::string& dir, const std::vector<std::string>& ceilings) {
  size_t best = 0;
  for (const std::string& c : ceilings) {
    if (dir.size() <= c.size() || !platform::SamePathText(std::string_view(dir).substr(0, c.size()), c)) continue;
    // The ceiling is an ancestor when a separator follows it (or it ends in one, as a root does).
    if (IsRoot(c) || platform::IsPathSeparator(dir[c.size()])) best = std::max(best, c.size());
  }
  return best;
}

Result<Found> Discover(const std::string& start, const DiscoveryOptions& options) {
  const Trust trust{options.trust, start};
  auto st = platform::Stat(start);
  const bool exists = st || !IsMissing(st.error());
  if (!exists || !st || st->kind != platform::FileKind::Directory) {
    // Not a directory: only what the open always did for it.
    auto found = Probe(start, Strictness::AsGiven, trust);
    if (!found) return std::unexpected(found.error());
    if (!*found) return Fail(exists ? "not a directory" : "no such file or directory", ErrorCode::NotFound);
    return std::move(**found);
  }
  const size_t ceiling = CeilingLength(start, options.ceiling_dirs);
  std::string dir = start;
  for (Strictness strictness = Strictness::AsGiven;; strictness = Strictness::Searched) {
    auto found = Probe(dir, strictness, trust);
    if (!found) return std::unexpected(found.error());
    if (*found) return std::move(**found);
    if (IsRoot(dir)) break;
    std::string parent = Parent(dir);
    if (parent.size() <= ceiling) break;  // a ceiling directory itself is never tried
    dir = std::move(parent);
  }
  return Fail("not a git repository (or any of the parent directories)", ErrorCode::NotFound);
}

// GIT_DIR given: that repository, with the work tree git would give it. Its
// owner is not checked: git trusts a directory named so, too.
Result<Found> Explicit(const std::string& cwd, const DiscoveryOptions& options) {
  auto admin = Resolve(cwd, options.git_dir);
  if (!admin) return std::unexpected(admin.error());
  if (auto st = platform::Stat(*admin); st && st->kind == platform::FileKind::Regular) {
    admin = ReadGitFile(*admin, Parent(*admin));
    if (!admin) return std::unexpected(admin.error());
  }
  auto found = Examine({*admin, std::nullopt, std::nullopt}, Strictness::AsGiven, nullptr);
  if (!found) return std::unexpected(found.error());
  if (!*found) return NotARepository();
  Found out = std::move(**found);
  if (!options.work_tree.empty()) {
    auto wt = Resolve(cwd, options.work_tree);
    if (!wt) return std::unexpected(wt.error());
    out.path = *wt;
  } else if (out.path == out.dirs.git_dir) {
    // No core.worktree: the working directory is the top of the work tree,
    // unless the repository says it is bare.
    auto config = Quietly(out.config->common);
    if (!config) return std::unexpected(config.error());
    auto bare = LastEntry(**config, "core.bare");
    if (!(bare && ConfigBool(*bare).value_or(false))) out.path = cwd;
  }
  return out;
}

}  // namespace

std::vector<std::string> SplitCeilingDirectories(std::string_view value) {
  std::vector<std::string> out;
  bool resolve = true;
  while (true) {
    size_t colon = value.find(platform::kPathListSeparator);
    std::string_view entry = value.substr(0, colon);
    if (entry.empty()) {
      resolve = false;  // git: no symbolic links resolved after an empty entry
    } else if (AbsoluteForGit(entry)) {
      std::string dir;
      if (resolve) dir = platform::RealPath(std::string(entry)).value_or("");
      if (dir.empty()) {
        if (auto clean = AbsolutePath(entry)) dir = *clean;
      }
      if (!dir.empty()) out.push_back(std::move(dir));
    }
    if (colon == std::string_view::npos) break;
    value.remove_prefix(colon + 1);
  }
  return out;
}

Result<GitRepository> GitRepository::Open(const std::string& path, const DiscoveryOptions& options) {
  auto expanded = ExpandHome(path);
  if (!expanded) return std::unexpected(expanded.error());
  auto dir = AbsolutePath(*expanded);
  if (!dir) return std::unexpected(dir.error());

  auto found = options.git_dir.empty() ? Discover(*dir, options) : Explicit(*dir, options);
  if (!found) return std::unexpected(found.error());
  if (options.git_dir.empty() && !options.work_tree.empty()) {
    auto wt = Resolve(*dir, options.work_tree);
    if (!wt) return std::unexpected(wt.error());
    found->path = *wt;
  }

  auto shallow = ReadShallow(found->dirs.common_dir, found->format.hash_size);
  if (!shallow) return std::unexpected(shallow.error());

  // Without an objects directory the open still succeeds; every object is then
  // simply absent.
  std::string objects_dir = found->dirs.common_dir + "/objects";
  auto objects = platform::Stat(objects_dir);
  const size_t hash_size = found->format.hash_size;
  auto store = !objects && IsMissing(objects.error()) ? ObjectStore::Empty(hash_size)
                                                      : ObjectStore::Open(objects_dir, hash_size);
  if (!store) return std::unexpected(store.error());
  // core.commitGraph=false turns the graph off, as for git.
  bool use_graph = options.commit_graph;
  if (auto config = Quietly(found->config->common); config && use_graph) {
    std::optional<ConfigEntry> on = LastEntry(**config, "core.commitgraph");
    if (auto own = Quietly(found->config->worktree); found->config->worktree_on && own) {
      if (auto last = LastEntry(**own, "core.commitgraph")) on = last;
    }
    if (on && ConfigBool(*on) == false) use_graph = false;
  }
  return GitRepository(std::move(found->dirs), std::move(found->path), std::move(*store), std::move(*shallow),
                       std::move(found->config), use_graph, found->format);
}

Result<std::vector<ConfigEntry>> GitRepository::Config() const {
  const ConfigFiles& files = *config_;
  if (!files.common) return std::unexpected(files.common.error());
  std::vector<ConfigEntry> entries = *files.common ? **files.common : std::vector<ConfigEntry>{};
  if (files.worktree_on) {
    if (!files.worktree) return std::unexpected(files.worktree.error());
    if (*files.worktree) entries.insert(entries.end(), (*files.worktree)->begin(), (*files.worktree)->end());
  }
  return entries;
}

Result<std::vector<Remote>> GitRepository::Remotes() const {
  auto entries = Config();
  if (!entries) return std::unexpected(entries.error());
  return RemotesFromConfig(*entries);
}

std::string GitRepository::MainWorkTree() const {
  const bool linked = dirs_.git_dir != dirs_.common_dir;
  if (!linked && path_ != dirs_.git_dir) return path_;
  const std::string& common = dirs_.common_dir;
  static const std::vector<ConfigEntry> kNone;
  const std::vector<ConfigEntry>& config = *Quietly(config_->common).value_or(&kNone);
  if (auto bare = LastEntry(config, "core.bare"); bare && ConfigBool(*bare).value_or(false)) return common;
  if (auto wt = LastEntry(config, "core.worktree"); wt && wt->has_value && !wt->value.empty()) {
    if (auto resolved = Resolve(common, wt->value)) return *resolved;
  }
  if (BaseName(common) == ".git") return Parent(common);
  return linked ? common : path_;
}

std::shared_ptr<const CommitGraph> GitRepository::Graph() const {
  std::call_once(graph_->once, [&] {
    if (use_graph_ && !IsShallow()) graph_->graph = CommitGraph::Open(objects_->directories(), objects_->hash_size());
  });
  return graph_->graph;
}

}  // namespace quorvix::repo

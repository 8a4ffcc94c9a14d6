/*
 * Reads Git references from loose files and the packed-refs file, keeping nothing between calls.
 * RefDirs::DirFor picks the directory of a loose file, and IsValidReferenceName decides which
 * names are accepted. File contents go through ParseLooseRef and packed lines through
 * ParsePackedRefs, both relying on LeadingHash for the hash. Listing and single lookup read loose
 * files before packed-refs, so a loose value hides a packed one of the same name. Missing files
 * count as absent references, while other read errors are passed on.
 */
#include "repo/refs.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "repo/osfile.h"
#include "support/platform.h"

namespace quorvix::repo {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The hash at the start of `text`, of `hash_size` bytes (0: either length).
std::optional<ObjectId> LeadingHash(std::string_view text, size_t hash_size, bool space_after) {
  // With `hash_size` 0 the shorter length is tried first. The check of the following character
  // keeps 64 digits from being read as 40: text[40] is then a digit, not a separator, so the loop
  // moves on to the longer size.
  for (size_t size : {kSha1Size, kSha256Size}) {
    if (hash_size != 0 && size != hash_size) continue;
    const size_t digits = 2 * size;
    if (text.size() < digits) continue;
    if (text.size() > digits && !(space_after ? IsSpace(text[digits]) : text[digits] == ' ')) continue;
    if (auto id = ObjectId::FromHex(text.substr(0, digits), size)) return id;
  }
  return std::nullopt;
}

Result<Reference> ParseLooseRef(std::string name, std::string_view content, size_t hash_size) {
  // Only a file of zero bytes ends here; one holding just white space is reported as malformed
  // below.
  if (content.empty()) return Fail("ref file is empty", ErrorCode::Corrupt);
  std::string_view text = Trim(content);
  Reference ref;
  ref.name = std::move(name);
  // Trimming came first, so a file with "ref: " and no target has become "ref:", misses this
  // prefix and fails as malformed.
  if (text.starts_with("ref: ")) {
    ref.kind = ReferenceKind::Symbolic;
    ref.target = std::string(Trim(text.substr(5)));
    return ref;
  }
  // Like git: the hash, optionally followed by white space and anything.
  if (auto id = LeadingHash(text, hash_size, true)) {
    ref.kind = ReferenceKind::Hash;
    ref.hash = *id;
    return ref;
  }
  return Fail("malformed ref file", ErrorCode::Corrupt);
}

constexpr std::string_view kPerWorktreeDirs[] = {"bisect", "worktree", "rewritten"};

bool IsPerWorktreeDir(std::string_view n) {
  for (std::string_view d : kPerWorktreeDirs) {
    if (n == d) return true;
  }
  return false;
}

// The entry names of `dir`, "." and ".." left out. A missing directory has none.
Status ListDir(const std::string& dir, std::vector<std::string>& names) {
  auto listed = platform::ListDirectory(dir);
  if (!listed) {
    if (IsMissing(listed.error())) return {};  // no refs/ at all, or a directory that vanished meanwhile
    return std::unexpected(OsError("open", dir, listed.error()));
  }
  names = std::move(*listed);
  return {};
}

Status WalkRefsDir(const RefDirs& dirs, const std::string& rel, std::vector<Reference>& out) {
  std::vector<std::string> names;
  const bool linked = dirs.git_dir != dirs.common_dir;
  // The added slash matters: DirFor takes "refs/bisect/" as per work tree, but "refs/bisect" as
  // common.
  if (auto s = ListDir(dirs.DirFor(rel + "/") + "/" + rel, names); !s) return s;
  // Only the top level mixes two directories; below it, DirFor sends a whole subtree to one side.
  if (linked && rel == "refs") {
    // The per-work-tree directories come from the work tree's own directory.
    std::erase_if(names, [](const std::string& n) { return IsPerWorktreeDir(n); });
    std::vector<std::string> own;
    if (auto s = ListDir(dirs.git_dir + "/refs", own); !s) return s;
    for (std::string& n : own) {
      if (IsPerWorktreeDir(n)) names.push_back(std::move(n));
    }
  }
  // std::string compares as unsigned bytes, which is the order wanted here.
  std::sort(names.begin(), names.end());

  std::string content;
  for (const std::string& n : names) {
    // Like git: hidden entries and lock files are never references.
    if (n.starts_with('.') || n.ends_with(".lock")) continue;
    std::string child_rel = rel + "/" + n;
    std::string path = dirs.DirFor(child_rel + "/") + "/" + child_rel;
    auto st = platform::LinkStat(path);
    if (!st) {
      if (IsMissing(st.error())) continue;
      return std::unexpected(OsError("lstat", path, st.error()));
    }
    if (st->kind == platform::FileKind::Directory) {
      if (auto s = WalkRefsDir(dirs, child_rel, out); !s) return s;
      continue;
    }
    if (st->kind == platform::FileKind::Link) {
      // A symlinked file is read through; a symlinked directory is not descended,
      // so a link loop cannot trap the walk.
      st = platform::Stat(path);
      if (!st) {
        if (IsMissing(st.error())) continue;
        return std::unexpected(OsError("stat", path, st.error()));
      }
    }
    // A link to a directory has the kind Directory after Stat, so it drops out here.
    if (st->kind != platform::FileKind::Regular) continue;
    // A name that breaks the rules (control characters, say) is broken for git too.
    if (!IsValidReferenceName(child_rel)) continue;
    int err = ReadRegularFile(path, content, kMaxPointerFileSize);
    if (IsMissing(err)) continue;  // vanished during the walk
    if (err != 0) return std::unexpected(ReadError(path, err, kMaxPointerFileSize));
    auto ref = ParseLooseRef(child_rel, content, dirs.hash_size);
    if (!ref) return std::unexpected(ref.error());
    out.push_back(std::move(*ref));
  }
  return {};
}

Result<std::vector<PackedRef>> ParsePackedRefs(std::string_view text, size_t hash_size) {
  std::vector<PackedRef> out;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (line.empty() || line[0] == '#' || line[0] == '^') continue;
    auto id = LeadingHash(line, hash_size, false);
    // LeadingHash also accepts a line that ends right after the digits. The length test asks for
    // the space and at least one character of name, 42 characters for SHA-1, and so keeps the
    // substr below within the line.
    if (!id || line.size() < 2 * id->size() + 2) return Fail("malformed packed-ref", ErrorCode::Corrupt);
    std::string_view name = line.substr(2 * id->size() + 1);
    if (name.find(' ') != std::string_view::npos) return Fail("malformed packed-ref", ErrorCode::Corrupt);
    // A line ending in "\r\n" leaves the carriage return in the name, a control character, so that
    // entry is passed over without an error.
    if (!IsValidReferenceName(name)) continue;
    out.push_back(PackedRef{std::string(name), *id});
  }
  return out;
}

}  // namespace

const std::string& RefDirs::DirFor(std::string_view name) const {
  return IsPerWorktreeReference(name) ? git_dir : common_dir;
}

bool IsPerWorktreeReference(std::string_view name) {
  if (name.starts_with("refs/")) {
    for (std::string_view d : kPerWorktreeDirs) {
      // For "refs/bisect/bad" the rest is "bisect/bad" and matches; "refs/bisected/x" has an 'e'
      // where the slash must be and stays common.
      std::string_view rest = name.substr(5);
      if (rest.starts_with(d) && rest.size() > d.size() && rest[d.size()] == '/') return true;
    }
    return false;
  }
  // Without this an empty name would pass the loop below untested and count as a pseudo-reference.
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || c == '_')) return false;
  }
  return true;
}

bool IsValidReferenceName(std::string_view name) {
  // HEAD is the one name accepted outside refs/; ORIG_HEAD, for example, is refused.
  if (name == "HEAD") return true;
  if (!name.starts_with("refs/")) return false;
  if (name.ends_with('/') || name.ends_with('.')) return false;
  if (name.find("..") != std::string_view::npos || name.find("@{") != std::string_view::npos) return false;
  for (char ch : name) {
    // As unsigned values, bytes from 0x80 up, such as those of UTF-8 names, are not mistaken for
    // control characters; a signed char would make them negative.
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return false;
    switch (c) {
      case ' ':
      case '~':
      case '^':
      case ':':
      case '?':
      case '*':
      case '[':
      case '\\': return false;
      default: break;
    }
  }
  std::string_view rest = name;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    // Tested per component, so "refs/heads/a.lock/b" and "refs//x" fail although the whole name
    // ends well.
    if (part.empty() || part[0] == '.' || part.ends_with(".lock")) return false;
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return true;
}

// Short names are not unique: refs/heads/v1 and refs/tags/v1 both give "v1".
std::string ShortName(std::string_view name) {
  for (std::string_view prefix : {std::string_view("refs/heads/"), std::string_view("refs/tags/")}) {
    if (name.starts_with(prefix)) return std::string(name.substr(prefix.size()));
  }
  return std::string(name);
}

Result<std::vector<PackedRef>> ReadPackedRefs(const std::string& admin_dir, size_t hash_size) {
  std::string path = admin_dir + "/packed-refs";
  std::string text;
  int err = ReadRegularFile(path, text, kMaxPackedRefsSize);
  if (IsMissing(err)) return std::vector<PackedRef>{};
  if (err != 0) return std::unexpected(ReadError(path, err, kMaxPackedRefsSize));
  return ParsePackedRefs(text, hash_size);
}

Result<std::vector<Reference>> ListReferences(const RefDirs& dirs) {
  std::vector<Reference> refs;
  std::string content;
  std::string head_path = dirs.git_dir + "/HEAD";
  int err = ReadRegularFile(head_path, content, kMaxPointerFileSize);
  if (err == 0) {
    auto head = ParseLooseRef("HEAD", content, dirs.hash_size);
    if (!head) return std::unexpected(head.error());
    refs.push_back(std::move(*head));
  } else if (!IsMissing(err)) {
    return std::unexpected(ReadError(head_path, err, kMaxPointerFileSize));
  }

  // Loose files are read before packed-refs. Git puts a new packed-refs in place before it deletes
  // the loose files it packed, so a reference packed in between is still found by the second read;
  // the other order could miss it.
  if (auto s = WalkRefsDir(dirs, "refs", refs); !s) return std::unexpected(s.error());

  auto packed = ReadPackedRefs(dirs.common_dir, dirs.hash_size);
  if (!packed) return std::unexpected(packed.error());
  std::unordered_set<std::string> seen;
  seen.reserve(refs.size() + packed->size());
  for (const Reference& r : refs) seen.insert(r.name);
  for (PackedRef& p : *packed) {
    // insert reports false for a name already there, from a loose file or an earlier packed line.
    // It copies the name, which leaves p.name free to be moved below.
    if (!seen.insert(p.name).second) continue;
    Reference r;
    r.name = std::move(p.name);
    r.kind = ReferenceKind::Hash;
    r.hash = p.hash;
    refs.push_back(std::move(r));
  }
  return refs;
}

Result<Reference> LookupReference(const RefDirs& dirs, std::string_view name) {
  // The name may come from a file's content: only a checked name becomes a path.
  if (!IsValidReferenceName(name)) return Fail("reference not found", ErrorCode::NotFound);
  std::string path = dirs.DirFor(name) + "/" + std::string(name);
  std::string content;
  int err = ReadRegularFile(path, content, kMaxPointerFileSize);
  if (err == 0) return ParseLooseRef(std::string(name), content, dirs.hash_size);
  // A directory at this path, such as refs/heads/topic left empty after refs/heads/topic/x went
  // away, does not rule out a packed reference called refs/heads/topic, so EISDIR falls through to
  // packed-refs.
  if (!IsMissing(err) && err != EISDIR) return std::unexpected(ReadError(path, err, kMaxPointerFileSize));
  auto packed = ReadPackedRefs(dirs.common_dir, dirs.hash_size);
  if (!packed) return std::unexpected(packed.error());
  for (PackedRef& p : *packed) {
    if (p.name == name) return Reference{std::move(p.name), ReferenceKind::Hash, p.hash, {}};
  }
  return Fail("reference not found", ErrorCode::NotFound);
}

// The temporary store lends its Lookup to ReferenceStore::Resolve, so each step checks the name
// again and reads the files anew.
Result<Reference> ResolveReference(const RefDirs& dirs, std::string_view name) {
  return FilesReferenceStore(dirs).Resolve(name);
}

}  // namespace quorvix::repo

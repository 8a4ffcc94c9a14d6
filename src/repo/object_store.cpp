#include "repo/object_store.h"

#include <dirent.h>
#include <git2.h>
#include <git2/sys/odb_backend.h>
#include <sys/stat.h>

#include <charconv>
#include <cstring>
#include <mutex>
#include <set>

#include "repo/osfile.h"
#include "repo/pack_reader.h"

namespace quorvix::repo {

namespace {

void InitLibgit2() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    // Re-hashing every object read with collision-detecting SHA-1 doubled the cost
    // of a scan; like git's own readers we rely on zlib and pack checksums instead.
    git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
    // What the pack reader leaves to libgit2 (loose objects above all) is read like
    // the rest: consecutive commits share most trees and many blob versions, so keep
    // larger objects in libgit2's cache than its defaults (4 KiB trees, no blobs) allow.
    git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_TREE, static_cast<size_t>(1) << 20);
    git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_BLOB, static_cast<size_t>(256) << 10);
    git_libgit2_opts(GIT_OPT_SET_CACHE_MAX_SIZE, static_cast<ssize_t>(128) << 20);
    // Map packs in windows and unmap old ones past the limit, so that a very large
    // pack does not stay resident as a whole. A limit below the pack's size makes the
    // history's scattered reads unmap and map windows all the time (a 500 MB pack
    // under a 256 MB limit spent a fifth of a scan doing so), hence room for packs of
    // that size. Windows start every half window and overlap by half, and pages
    // mapped twice count twice in resident memory: 64 MiB windows made a 290 MB pack
    // take 510 MiB. One window as large as git's own (1 GiB) covers such packs once.
    git_libgit2_opts(GIT_OPT_SET_MWINDOW_SIZE, static_cast<size_t>(1) << 30);
    git_libgit2_opts(GIT_OPT_SET_MWINDOW_MAPPED_LIMIT, static_cast<size_t>(1) << 30);
  });
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Error Libgit2Error(int rc) {
  if (rc == GIT_ENOTFOUND) return Error("object not found", ErrorCode::NotFound);
  const git_error* e = git_error_last();
  if (e != nullptr && e->message != nullptr) return Error(e->message);
  return Error("failed to read object");
}

ObjectType FromGitType(git_object_t t) {
  switch (t) {
    case GIT_OBJECT_COMMIT: return ObjectType::Commit;
    case GIT_OBJECT_TREE: return ObjectType::Tree;
    case GIT_OBJECT_BLOB: return ObjectType::Blob;
    case GIT_OBJECT_TAG: return ObjectType::Tag;
    default: return ObjectType::Bad;
  }
}

}  // namespace

std::optional<ObjectId> ObjectId::FromHex(std::string_view hex) {
  if (hex.size() != 40) return std::nullopt;
  ObjectId id;
  for (size_t i = 0; i < 20; ++i) {
    int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return id;
}

ObjectId ObjectId::FromRaw(const uint8_t* raw) {
  ObjectId id;
  std::memcpy(id.bytes.data(), raw, 20);
  return id;
}

std::string ObjectId::Hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(40, '0');
  for (size_t i = 0; i < 20; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  return out;
}

bool ObjectId::IsZero() const {
  for (uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

namespace {

constexpr int kLoosePriority = 1;  // libgit2's own order: packs first
constexpr int kPackedPriority = 2;
constexpr int kMaxAlternateDepth = 5;
// The pack reader's cache of resolved objects, shared by every thread: a commit's new
// trees and blob versions are its child's old ones, and deltas share their bases.
// On git's history 64 MiB took 60 MiB more memory than 32 for the same CPU time.
constexpr size_t kPackCacheBytes = size_t{32} << 20;

// One database over `dirs`: the first is the repository's, the others its
// alternates. Built here rather than by git_odb_open, which would open the
// alternates file itself, blocking for good on a FIFO.
int OpenDatabase(git_odb** out, const std::vector<std::string>& dirs) {
  git_odb* odb = nullptr;
  if (int rc = git_odb_new(&odb); rc != 0) return rc;
  for (size_t i = 0; i < dirs.size(); ++i) {
    git_odb_backend* loose = nullptr;
    git_odb_backend* packed = nullptr;
    int rc = git_odb_backend_loose(&loose, dirs[i].c_str(), -1, 0, 0, 0);
    if (rc == 0)
      rc = i == 0 ? git_odb_add_backend(odb, loose, kLoosePriority) : git_odb_add_alternate(odb, loose, kLoosePriority);
    if (rc == 0) rc = git_odb_backend_pack(&packed, dirs[i].c_str());
    if (rc == 0)
      rc = i == 0 ? git_odb_add_backend(odb, packed, kPackedPriority)
                  : git_odb_add_alternate(odb, packed, kPackedPriority);
    if (rc != 0) {
      git_odb_free(odb);
      return rc;
    }
  }
  *out = odb;
  return 0;
}

bool IsHexName(std::string_view n, size_t len) {
  if (n.size() != len) return false;
  for (char c : n) {
    if (HexDigit(c) < 0) return false;
  }
  return true;
}

// libgit2 opens object files, pack indexes and the multi-pack index without
// checking first what they are: a FIFO among them would block a read for good.
// Anything there that is neither a regular file nor a directory is refused.
Status CheckObjectFiles(const std::string& objects_dir) {
  auto check_dir = [](const std::string& dir, auto wanted) -> Status {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return {};
    Status result;
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (e->d_type == DT_REG || e->d_type == DT_DIR || !wanted(n)) continue;
      std::string path = dir + "/" + std::string(n);
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) continue;
      result = Fail("object file is not a regular file: " + path, ErrorCode::Corrupt);
      break;
    }
    ::closedir(d);
    return result;
  };
  auto pack_file = [](std::string_view n) {
    return n.ends_with(".idx") || n.ends_with(".pack") || n == "multi-pack-index";
  };
  if (auto s = check_dir(objects_dir + "/pack", pack_file); !s) return s;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string sub = objects_dir + "/00";
  for (int i = 0; i < 256; ++i) {
    sub[sub.size() - 2] = kDigits[i >> 4];
    sub[sub.size() - 1] = kDigits[i & 15];
    if (auto s = check_dir(sub, [](std::string_view n) { return IsHexName(n, 38); }); !s) return s;
  }
  return {};
}

// `dir` and, depth first, the object directories its alternates file names
// (relative ones against `dir`, as git reads them), each once.
Status CollectObjectDirs(const std::string& dir, int depth, std::vector<std::string>& out,
                         std::set<std::pair<dev_t, ino_t>>& seen) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};  // git skips a missing alternate too
  if (!seen.insert({st.st_dev, st.st_ino}).second) return {};
  if (auto s = CheckObjectFiles(dir); !s) return s;
  out.push_back(dir);
  if (depth >= kMaxAlternateDepth) return {};
  std::string path = dir + "/info/alternates";
  std::string content;
  int err = ReadRegularFile(path, content, kMaxAlternatesFileSize);
  if (IsMissing(err)) return {};
  if (err != 0) return std::unexpected(ReadError(path, err, kMaxAlternatesFileSize));
  std::string_view rest = content;
  while (!rest.empty()) {
    size_t eol = rest.find_first_of("\r\n");
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    if (line.empty() || line[0] == '#') continue;
    auto alternate = AbsolutePath(line[0] == '/' ? std::string(line) : dir + "/" + std::string(line));
    if (!alternate) return std::unexpected(alternate.error());
    if (auto s = CollectObjectDirs(*alternate, depth + 1, out, seen); !s) return s;
  }
  return {};
}

}  // namespace

// A database taken from the store for one read and given back after it.
class ObjectStore::Lease {
 public:
  explicit Lease(const ObjectStore& store) : store_(store), odb_(store.Acquire()) {}
  ~Lease() {
    if (odb_) store_.Release(*odb_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  const Result<git_odb*>& odb() const { return odb_; }

 private:
  const ObjectStore& store_;
  Result<git_odb*> odb_;
};

ObjectStore::ObjectStore(std::vector<std::string> object_dirs, git_odb* first, std::unique_ptr<PackReader> packs)
    : object_dirs_(std::move(object_dirs)), packs_(std::move(packs)), idle_{first}, all_{first} {}

Result<std::shared_ptr<ObjectStore>> ObjectStore::Open(const std::string& objects_dir) {
  InitLibgit2();
  std::vector<std::string> dirs;
  std::set<std::pair<dev_t, ino_t>> seen;
  if (auto s = CollectObjectDirs(objects_dir, 0, dirs, seen); !s) return std::unexpected(s.error());
  if (dirs.empty()) dirs.push_back(objects_dir);  // not a directory: reads fail as libgit2 says
  git_odb* odb = nullptr;
  int rc = OpenDatabase(&odb, dirs);
  if (rc != 0) return std::unexpected(Libgit2Error(rc));
  auto packs = PackReader::Open(dirs, kPackCacheBytes);
  return std::shared_ptr<ObjectStore>(new ObjectStore(std::move(dirs), odb, std::move(packs)));
}

Result<std::shared_ptr<ObjectStore>> ObjectStore::Empty() {
  InitLibgit2();
  git_odb* odb = nullptr;
  int rc = OpenDatabase(&odb, {});
  if (rc != 0) return std::unexpected(Libgit2Error(rc));
  return std::shared_ptr<ObjectStore>(new ObjectStore({}, odb, nullptr));
}

ObjectStore::~ObjectStore() {
  for (git_odb* odb : all_) git_odb_free(odb);
}

Result<git_odb*> ObjectStore::Acquire() const {
  {
    std::lock_guard guard(mutex_);
    if (!idle_.empty()) {
      git_odb* odb = idle_.back();
      idle_.pop_back();
      return odb;
    }
  }
  git_odb* odb = nullptr;
  int rc = OpenDatabase(&odb, object_dirs_);
  if (rc != 0) return std::unexpected(Libgit2Error(rc));
  std::lock_guard guard(mutex_);
  all_.push_back(odb);
  return odb;
}

void ObjectStore::Release(git_odb* odb) const {
  std::lock_guard guard(mutex_);
  idle_.push_back(odb);
}

Result<RawObject> ObjectStore::Read(const ObjectId& id) const {
  if (packs_) {
    if (auto obj = packs_->Read(id)) return std::move(*obj);
  }
  git_oid oid;
  std::memcpy(oid.id, id.bytes.data(), 20);
  Lease lease(*this);
  if (!lease.odb()) return std::unexpected(lease.odb().error());
  git_odb_object* obj = nullptr;
  int rc = git_odb_read(&obj, *lease.odb(), &oid);
  if (rc != 0) return std::unexpected(Libgit2Error(rc));
  std::shared_ptr<git_odb_object> holder(obj, git_odb_object_free);
  auto* data = static_cast<const char*>(git_odb_object_data(obj));
  size_t size = git_odb_object_size(obj);
  return RawObject(std::move(holder), FromGitType(git_odb_object_type(obj)), std::string_view(data, size));
}

Result<RawObject> ObjectStore::Read(const ObjectId& id, ObjectType want) const {
  auto obj = Read(id);
  if (obj && obj->type() != want) return Fail("object not found", ErrorCode::NotFound);
  return obj;
}

Result<std::pair<size_t, ObjectType>> ObjectStore::ReadHeader(const ObjectId& id) const {
  // A packed object is read whole: it is usually a delta, whose size only its data tells.
  if (packs_) {
    if (auto obj = packs_->Read(id)) return std::make_pair(obj->data().size(), obj->type());
  }
  git_oid oid;
  std::memcpy(oid.id, id.bytes.data(), 20);
  size_t len = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  Lease lease(*this);
  if (!lease.odb()) return std::unexpected(lease.odb().error());
  int rc = git_odb_read_header(&len, &type, *lease.odb(), &oid);
  if (rc != 0) return std::unexpected(Libgit2Error(rc));
  return std::make_pair(len, FromGitType(type));
}

}  // namespace quorvix::repo

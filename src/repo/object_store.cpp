#include "repo/object_store.h"

#include <set>

#include "repo/loose_object.h"
#include "repo/osfile.h"
#include "repo/pack_reader.h"
#include "support/platform.h"

namespace quorvix::repo {

namespace {

constexpr int kMaxAlternateDepth = 5;
// The pack reader's cache of resolved objects, shared by every thread: a commit's new
// trees and blob versions are its child's old ones, and deltas share their bases.
// On git's history 64 MiB took 60 MiB more memory than 32 for the same CPU time.
constexpr size_t kPackCacheBytes = size_t{32} << 20;

// `dir` and, depth first, the object directories its alternates file names
// (relative ones against `dir`, as git reads them), each once.
Status CollectObjectDirs(const std::string& dir, int depth, std::vector<std::string>& out,
                         std::set<std::pair<uint64_t, uint64_t>>& seen) {
  auto st = platform::Stat(dir);
  if (!st || st->kind != platform::FileKind::Directory) return {};  // git skips a missing alternate too
  if (!seen.insert({st->device, st->index}).second) return {};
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
    auto alternate = AbsolutePath(platform::RootLength(line) > 0 || platform::IsPathSeparator(line[0])
                                      ? std::string(line)
                                      : dir + "/" + std::string(line));
    if (!alternate) return std::unexpected(alternate.error());
    if (auto s = CollectObjectDirs(*alternate, depth + 1, out, seen); !s) return s;
  }
  return {};
}

}  // namespace

ObjectStore::ObjectStore(std::vector<std::string> object_dirs, std::unique_ptr<PackReader> packs, size_t hash_size)
    : object_dirs_(std::move(object_dirs)), packs_(std::move(packs)), hash_size_(hash_size) {}

Result<std::shared_ptr<ObjectStore>> ObjectStore::Open(const std::string& objects_dir, size_t hash_size) {
  std::vector<std::string> dirs;
  std::set<std::pair<uint64_t, uint64_t>> seen;
  if (auto s = CollectObjectDirs(objects_dir, 0, dirs, seen); !s) return std::unexpected(s.error());
  std::shared_ptr<ObjectStore> store(new ObjectStore(dirs, nullptr, hash_size));
  // A delta's base by name outside the packs is a loose object (here or in an
  // alternate); the store outlives its pack reader.
  const ObjectStore* self = store.get();
  store->packs_ = PackReader::Open(
      dirs, kPackCacheBytes, [self](const ObjectId& id, uint64_t max_size) { return self->ReadLoose(id, max_size); },
      hash_size);
  return store;
}

Result<std::shared_ptr<ObjectStore>> ObjectStore::Empty(size_t hash_size) {
  return std::shared_ptr<ObjectStore>(new ObjectStore({}, nullptr, hash_size));
}

ObjectStore::~ObjectStore() = default;

Result<RawObject> ObjectStore::ReadLoose(const ObjectId& id, uint64_t max_size) const {
  const std::string hex = id.Hex();
  std::optional<Error> failed;
  for (const std::string& dir : object_dirs_) {
    auto obj = ReadLooseObject(dir + "/" + hex.substr(0, 2) + "/" + hex.substr(2), id, max_size);
    if (obj) return obj;
    if (!failed && !obj.error().Has(ErrorCode::NotFound)) failed = obj.error();
  }
  if (failed) return std::unexpected(*failed);
  return Fail("object not found", ErrorCode::NotFound);
}

Result<RawObject> ObjectStore::ReadAny(const ObjectId& id, uint64_t max_size) const {
  if (!packs_) return Fail("object not found", ErrorCode::NotFound);
  auto packed = packs_->Read(id, max_size);
  if (packed) return packed;
  // Not in a pack, or a damaged packed copy: a loose copy serves as well.
  auto loose = ReadLoose(id, max_size);
  if (loose || !packed.error().Has(ErrorCode::NotFound)) return loose ? loose : packed;
  // Absent, as far as what can be read tells: a pack left out may hold it.
  if (loose.error().Has(ErrorCode::NotFound) && !packs_->unreadable().empty()) {
    return Fail("object not found; " + packs_->unreadable(), ErrorCode::NotFound);
  }
  return loose;
}

Result<RawObject> ObjectStore::Read(const ObjectId& id) const { return ReadAny(id, kAnySize); }

Result<RawObject> ObjectStore::Read(const ObjectId& id, ObjectType want) const { return Read(id, want, kAnySize); }

Result<RawObject> ObjectStore::Read(const ObjectId& id, ObjectType want, uint64_t max_size) const {
  auto obj = ReadAny(id, max_size);
  if (obj && obj->type() != want) return Fail("object not found", ErrorCode::NotFound);
  return obj;
}

Result<std::pair<size_t, ObjectType>> ObjectStore::ReadHeader(const ObjectId& id) const {
  auto obj = ReadAny(id, 0);
  if (!obj) return std::unexpected(obj.error());
  return std::make_pair(static_cast<size_t>(obj->size()), obj->type());
}

}  // namespace quorvix::repo

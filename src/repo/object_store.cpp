#include "repo/object_store.h"

#include <cstring>
#include <set>

#include "repo/loose_object.h"
#include "repo/osfile.h"
#include "repo/pack_reader.h"
#include "support/platform.h"

namespace quorvix::repo {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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

ObjectStore::ObjectStore(std::vector<std::string> object_dirs, std::unique_ptr<PackReader> packs)
    : object_dirs_(std::move(object_dirs)), packs_(std::move(packs)) {}

Result<std::shared_ptr<ObjectStore>> ObjectStore::Open(const std::string& objects_dir) {
  std::vector<std::string> dirs;
  std::set<std::pair<uint64_t, uint64_t>> seen;
  if (auto s = CollectObjectDirs(objects_dir, 0, dirs, seen); !s) return std::unexpected(s.error());
  std::shared_ptr<ObjectStore> store(new ObjectStore(dirs, nullptr));
  // A delta's base by name outside the packs is a loose object (here or in an
  // alternate); the store outlives its pack reader.
  const ObjectStore* self = store.get();
  store->packs_ = PackReader::Open(
      dirs, kPackCacheBytes, [self](const ObjectId& id, uint64_t max_size) { return self->ReadLoose(id, max_size); });
  return store;
}

Result<std::shared_ptr<ObjectStore>> ObjectStore::Empty() {
  return std::shared_ptr<ObjectStore>(new ObjectStore({}, nullptr));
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
  if (loose || packed.error().Has(ErrorCode::NotFound)) return loose;
  return packed;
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

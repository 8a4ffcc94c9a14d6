/*
 * Decodes a loose object from its compressed bytes in two stages over one zlib stream. The first
 * inflates a few bytes into a small array to learn the type and size; the second continues the
 * same stream into a buffer of exactly that size. Content bytes that arrived with the header are
 * copied over in between. Success requires the stream to end just where the declared size and the
 * input do.
 */
#include "repo/loose_object.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "repo/osfile.h"
#include "support/files.h"
#include "support/paths.h"

namespace quorvix::repo {

namespace {

// git reads at most this much of a loose object's header ("commit 1234\0").
constexpr size_t kMaxHeader = 32;
// zlib counts its input and output in 32-bit units: larger spans go in pieces.
constexpr uint64_t kPiece = uint64_t{1} << 30;

Error corrupt(const ObjectId& id, std::string_view why) {
  return Error("corrupt object " + id.Hex() + ": " + std::string(why), ErrorCode::Corrupt);
}

ObjectType typeNamed(std::string_view name) {
  if (name == "commit") return ObjectType::Commit;
  if (name == "tree") return ObjectType::Tree;
  if (name == "blob") return ObjectType::Blob;
  if (name == "tag") return ObjectType::Tag;
  return ObjectType::Bad;
}

// One inflating stream over `in`, fed in pieces zlib can count.
class Stream {
 public:
  explicit Stream(std::string_view in) : rest_(in) {
    if (inflateInit(&z_) != Z_OK) throw std::bad_alloc();  // zlib fails here only for memory
  }
  ~Stream() { inflateEnd(&z_); }
  // zlib's internal state points back at z_, so a copied or moved stream would not be usable.
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Inflates into [out, out + len); returns zlib's code and adds what it wrote to `produced`.
  int Inflate(unsigned char* out, uint64_t len, uint64_t& produced) {
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(std::min(len, kPiece));
    // zlib lowers avail_out as it writes, so room minus what remains is the count written by this
    // call.
    const uInt room = z_.avail_out;
    if (z_.avail_in == 0 && !rest_.empty()) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(rest_.size(), kPiece));
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest_.data()));
      z_.avail_in = static_cast<uInt>(piece);
      rest_.remove_prefix(piece);
    }
    int rc = inflate(&z_, Z_NO_FLUSH);
    produced += room - z_.avail_out;
    return rc;
  }
  bool InputLeft() const { return z_.avail_in != 0 || !rest_.empty(); }

 private:
  z_stream z_{};
  std::string_view rest_;
};

}  // namespace

Result<RawObject> InflateLooseObject(std::string_view compressed, const ObjectId& id, uint64_t max_size) {
  Stream stream(compressed);
  unsigned char head[kMaxHeader];
  uint64_t produced = 0;
  int rc = Z_OK;
  while (produced < sizeof head && rc == Z_OK && std::memchr(head, 0, produced) == nullptr) {
    rc = stream.Inflate(head + produced, sizeof head - produced, produced);
  }
  // Z_BUF_ERROR means no progress was possible, as when the input runs out; such a stream has no
  // NUL yet and fails the next test instead.
  if (produced == 0 || (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)) {
    return std::unexpected(corrupt(id, "cannot inflate"));
  }
  const auto* nul = static_cast<const unsigned char*>(std::memchr(head, 0, produced));
  if (nul == nullptr) return std::unexpected(corrupt(id, "malformed loose object header"));

  // "<type> <size>", the size in canonical decimal, as git reads it.
  std::string_view header(reinterpret_cast<const char*>(head), static_cast<size_t>(nul - head));
  const size_t space = header.find(' ');
  if (space == std::string_view::npos) return std::unexpected(corrupt(id, "malformed loose object header"));
  const ObjectType type = typeNamed(header.substr(0, space));
  std::string_view digits = header.substr(space + 1);
  uint64_t size = 0;
  bool canonical = !digits.empty() && (digits[0] != '0' || digits.size() == 1);
  for (char c : digits) {
    // The bound is tested before the digit is added, so size * 10 + 9 cannot wrap around 64 bits.
    if (c < '0' || c > '9' || size > (~uint64_t{0} - 9) / 10) {
      canonical = false;
      break;
    }
    size = size * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!canonical) return std::unexpected(corrupt(id, "malformed loose object header"));
  if (type == ObjectType::Bad) return std::unexpected(corrupt(id, "loose object of unknown type"));
  if (size > max_size) return RawObject::HeaderOnly(type, size);
  // Refuses an impossible size before memory is allocated for it: 100 compressed bytes allow a
  // declared size up to 104231, since 104232 / 1032 is 101.
  if (size / kMaxDeflateRatio > compressed.size()) {
    return std::unexpected(corrupt(id, "loose object size does not match its header"));
  }

  // An empty object still gets one byte of storage. The memory is left unset because success
  // requires all of the content to be written.
  auto buffer = std::make_shared_for_overwrite<char[]>(std::max<uint64_t>(size, 1));
  auto* out = reinterpret_cast<unsigned char*>(buffer.get());
  // Content inflated along with the header: for "blob 5\0hello" produced is 12 and the NUL is at
  // index 6, so at starts at 5. More than size would overrun the buffer in the copy below.
  uint64_t at = static_cast<uint64_t>(head + produced - (nul + 1));
  if (at > size) return std::unexpected(corrupt(id, "loose object size does not match its header"));
  std::memcpy(out, nul + 1, at);
  while (rc != Z_STREAM_END) {
    unsigned char past = 0;
    const uint64_t before = at;
    // Even with the content full, inflating must go on until zlib reports the end, as it verifies
    // the trailing checksum only then. The spare byte gives it room to write; anything landing
    // there proves the content longer than declared.
    rc = at < size ? stream.Inflate(out + at, size - at, at) : stream.Inflate(&past, 1, at);
    if (before >= size && at > before)
      return std::unexpected(corrupt(id, "loose object size does not match its header"));
    // Z_BUF_ERROR is a failure at this point: the input ended before the stream did, and looping
    // again would make no progress.
    if (rc != Z_OK && rc != Z_STREAM_END) return std::unexpected(corrupt(id, "cannot inflate"));
  }
  if (at != size) return std::unexpected(corrupt(id, "loose object size does not match its header"));
  if (stream.InputLeft()) return std::unexpected(corrupt(id, "data after the end of the loose object"));
  // Taken before the buffer is moved; moving the shared pointer leaves the bytes where they are,
  // so the view stays valid.
  std::string_view view(buffer.get(), static_cast<size_t>(size));
  return RawObject(std::move(buffer), type, view);
}

Result<RawObject> ReadLooseObject(const std::string& path, const ObjectId& id, uint64_t max_size) {
  auto compressed = quorvix::ReadRegularFile(path);
  if (!compressed) {
    const int err = compressed.error().err;
    if (IsMissing(err)) return Fail("object not found", ErrorCode::NotFound);
    // These two codes are reported as corruption of the object rather than as a system error.
    if (err == EINVAL || err == EISDIR) return std::unexpected(corrupt(id, ShownPath(path) + " is not a regular file"));
    return std::unexpected(OsError(compressed.error().step, path, err));
  }
  return InflateLooseObject(*compressed, id, max_size);
}

}  // namespace quorvix::repo

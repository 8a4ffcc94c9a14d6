/*
 * Turns the binary content of a tree object into entries, each stored as an octal mode, a space, a
 * name, a NUL and the raw bytes of an id. LoadTree reads the object from the store, has ParseTree
 * split it, and returns both together because the entry names are views into the object's content.
 */
#include "repo/tree.h"

#include <cstring>

namespace quorvix::repo {

Result<std::vector<TreeEntry>> ParseTree(std::string_view data, size_t hash_size) {
  std::vector<TreeEntry> entries;
  entries.reserve(data.size() / 32);  // a typical entry is some 30 to 40 bytes
  size_t pos = 0;
  while (pos < data.size()) {
    size_t sp = data.find(' ', pos);
    if (sp == std::string_view::npos) return Fail("malformed tree: truncated entry", ErrorCode::Corrupt);
    std::string_view mode_text = data.substr(pos, sp - pos);
    // Seven octal digits hold every mode Git writes; more would overflow nothing
    // useful and only come from a damaged object.
    if (mode_text.empty() || mode_text.size() > 7) return Fail("malformed tree: bad mode", ErrorCode::Corrupt);
    uint32_t mode = 0;
    for (char c : mode_text) {
      if (c < '0' || c > '7') return Fail("malformed tree: bad mode", ErrorCode::Corrupt);
      // Digits are octal, so "100644" becomes 33188, the same value as kModeRegular.
      mode = mode * 8 + static_cast<uint32_t>(c - '0');
    }
    size_t nul = data.find('\0', sp + 1);
    if (nul == std::string_view::npos) return Fail("malformed tree: truncated entry", ErrorCode::Corrupt);
    std::string_view name = data.substr(sp + 1, nul - sp - 1);
    if (name.empty()) return Fail("malformed tree: empty entry name", ErrorCode::Corrupt);
    if (name.find('/') != std::string_view::npos)
      return Fail("malformed tree: entry name holds '/'", ErrorCode::Corrupt);
    // `nul` is a found index, so nul + 1 is at most data.size() and the subtraction cannot wrap.
    if (data.size() - (nul + 1) < hash_size) return Fail("malformed tree: truncated entry", ErrorCode::Corrupt);
    TreeEntry e;
    e.mode = mode;
    e.name = name;
    e.id = ObjectId::FromRaw(reinterpret_cast<const uint8_t*>(data.data() + nul + 1), hash_size);
    entries.push_back(std::move(e));
    // The id is stepped over by its length, never searched, as its raw bytes may themselves be
    // spaces or NULs.
    pos = nul + 1 + hash_size;
  }
  return entries;
}

Result<Tree> LoadTree(const ObjectStore& store, const ObjectId& id) {
  auto obj = store.Read(id, ObjectType::Tree);
  if (!obj) return std::unexpected(obj.error());
  auto entries = ParseTree(obj->data(), id.size());
  if (!entries) return std::unexpected(entries.error());
  return Tree{std::move(*obj), std::move(*entries)};
}

}  // namespace quorvix::repo

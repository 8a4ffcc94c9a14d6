/*
 * Reads the target out of a tag's headers and follows chains of tags to a commit. PeelToCommit
 * asks the store for an object's type first and reads content only for a tag, which ParseTagTarget
 * turns into the next id to look at.
 */
#include "repo/tag.h"

namespace quorvix::repo {

Result<ObjectId> ParseTagTarget(std::string_view data, size_t hash_size) {
  size_t pos = 0;
  while (pos < data.size()) {
    size_t eol = data.find('\n', pos);
    std::string_view line = data.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    if (line.empty()) break;  // end of the headers
    if (line.starts_with("object ")) {
      if (auto id = ObjectId::FromHex(line.substr(7), hash_size)) return *id;
      // The first object line decides: when its id does not parse, no later line is tried.
      break;
    }
    if (eol == std::string_view::npos) break;
    pos = eol + 1;
  }
  return Fail("invalid tag: malformed object header", ErrorCode::Corrupt);
}

Result<std::optional<ObjectId>> PeelToCommit(const ObjectStore& store, const ObjectId& id) {
  ObjectId current = id;
  // Because of `<=`, a commit behind exactly 16 tags is still found, at depth 16, while tags that
  // form a loop end in nullopt.
  for (int depth = 0; depth <= kMaxTagDepth; ++depth) {
    auto header = store.ReadHeader(current);
    if (!header) {
      if (header.error().Has(ErrorCode::NotFound)) return std::nullopt;
      return std::unexpected(header.error());
    }
    if (header->second == ObjectType::Commit) return current;
    if (header->second != ObjectType::Tag) return std::nullopt;
    auto tag = store.Read(current, ObjectType::Tag);
    if (!tag) {
      if (tag.error().Has(ErrorCode::NotFound)) return std::nullopt;
      return std::unexpected(tag.error());
    }
    auto target = ParseTagTarget(tag->data(), current.size());
    if (!target) return std::nullopt;
    current = *target;
  }
  return std::nullopt;
}

}  // namespace quorvix::repo

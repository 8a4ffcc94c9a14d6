#include "repo/commit.h"

#include <optional>

namespace quorvix::repo {

namespace {

struct HeaderLine {
  std::string_view key, value;
  bool continuation = false;  // begins with a space: more of the previous header
};

// The header line at `pos`, which moves past it; none at the empty line that ends
// the headers (`pos` then where the message begins) or at the end of `data`.
std::optional<HeaderLine> nextHeader(std::string_view data, size_t& pos) {
  if (pos >= data.size()) return std::nullopt;
  const size_t eol = data.find('\n', pos);
  const std::string_view line = data.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
  pos = eol == std::string_view::npos ? data.size() : eol + 1;
  if (line.empty()) return std::nullopt;
  const size_t sp = line.find(' ');
  return HeaderLine{line.substr(0, sp), sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1),
                    line[0] == ' '};
}

// As git reads a commit: the tree header first, the parents in the lines right
// after it. A "parent" line anywhere else is an ordinary header, which git
// ignores: read as a parent it would graft other history into this one. Returns
// where the other headers begin.
Result<size_t> readLinks(std::string_view data, ObjectId& tree, std::vector<ObjectId>& parents, size_t hash_size) {
  parents.clear();
  bool have_tree = false;
  size_t pos = 0;
  for (size_t at = pos; auto h = nextHeader(data, at); pos = at) {
    if (!have_tree) {
      if (h->key != "tree") break;
      auto id = ObjectId::FromHex(h->value, hash_size);
      if (!id) return Fail("invalid commit: malformed tree header", ErrorCode::Corrupt);
      tree = *id;
      have_tree = true;
      continue;
    }
    if (h->key != "parent") break;
    auto id = ObjectId::FromHex(h->value, hash_size);
    if (!id) return Fail("invalid commit: malformed parent header", ErrorCode::Corrupt);
    parents.push_back(*id);
  }
  if (!have_tree) return Fail("invalid commit: missing tree header", ErrorCode::Corrupt);
  return pos;
}

// Calls on(key, value) for each header line from `pos` that is not a
// continuation; returns where the message begins (the end when there is none).
template <typename On>
size_t forEachHeader(std::string_view data, size_t pos, On on) {
  while (auto h = nextHeader(data, pos)) {
    if (!h->continuation) on(h->key, h->value);
  }
  return pos;
}

}  // namespace

Result<CommitObject> ParseCommit(std::string_view data, size_t hash_size) {
  CommitObject c;
  auto rest = readLinks(data, c.tree, c.parents, hash_size);
  if (!rest) return std::unexpected(rest.error());
  bool have_encoding = false;
  const size_t message = forEachHeader(data, *rest, [&](std::string_view key, std::string_view value) {
    if (key == "author") {
      c.author = ParseSignature(value);
    } else if (key == "committer") {
      c.committer = ParseSignature(value);
    } else if (key == "encoding" && !have_encoding) {
      c.encoding.assign(value);
      have_encoding = true;
    }
  });
  c.message.assign(data.substr(message));
  return c;
}

Status ParseCommitLinks(std::string_view data, ObjectId& tree, std::vector<ObjectId>& parents, size_t hash_size) {
  auto rest = readLinks(data, tree, parents, hash_size);
  if (!rest) return std::unexpected(rest.error());
  return {};
}

Instant ParseAuthorInstant(std::string_view data) {
  Instant when;
  // The last author line counts, as in ParseCommit.
  forEachHeader(data, 0, [&](std::string_view key, std::string_view value) {
    if (key == "author") when = ParseSignature(value).when;
  });
  return when;
}

Result<CommitObject> LoadCommit(const ObjectStore& store, const ObjectId& id) {
  auto raw = store.Read(id, ObjectType::Commit);
  if (!raw) return std::unexpected(raw.error());
  return ParseCommit(raw->data(), id.size());
}

}  // namespace quorvix::repo

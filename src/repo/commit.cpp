#include "repo/commit.h"

namespace quorvix::repo {

Result<CommitObject> ParseCommit(std::string_view data) {
  CommitObject c;
  bool have_encoding = false;
  // As git reads a commit: the tree header first, the parents in the lines right
  // after it. A "parent" line anywhere else is an ordinary header, which git
  // ignores: read as a parent it would graft other history into this one.
  enum class Expect { Tree, Parents, Rest } expect = Expect::Tree;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t eol = data.find('\n', pos);
    std::string_view line = data.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    size_t next = eol == std::string_view::npos ? data.size() : eol + 1;
    if (line.empty()) {
      c.message.assign(data.substr(next));
      break;
    }
    pos = next;
    size_t sp = line.find(' ');
    std::string_view key = line.substr(0, sp);
    std::string_view value = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    if (expect == Expect::Tree) {
      if (key != "tree") break;
      auto id = ObjectId::FromHex(value);
      if (!id) return Fail("invalid commit: malformed tree header", ErrorCode::Corrupt);
      c.tree = *id;
      expect = Expect::Parents;
      continue;
    }
    if (expect == Expect::Parents) {
      if (key == "parent") {
        auto id = ObjectId::FromHex(value);
        if (!id) return Fail("invalid commit: malformed parent header", ErrorCode::Corrupt);
        c.parents.push_back(*id);
        continue;
      }
      expect = Expect::Rest;
    }
    if (line[0] == ' ') continue;  // continuation of a multi-line header
    if (key == "author") {
      c.author = ParseSignature(value);
    } else if (key == "committer") {
      c.committer = ParseSignature(value);
    } else if (key == "encoding" && !have_encoding) {
      c.encoding.assign(value);
      have_encoding = true;
    }
  }
  if (expect == Expect::Tree) return Fail("invalid commit: missing tree header", ErrorCode::Corrupt);
  return c;
}

namespace {

// Calls on(key, value) for each header line that is not a continuation, up to the
// first empty line; `on` returns false to stop.
template <typename On>
void forEachHeader(std::string_view data, On on) {
  size_t pos = 0;
  while (pos < data.size()) {
    size_t eol = data.find('\n', pos);
    std::string_view line = data.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    if (line.empty()) return;
    pos = eol == std::string_view::npos ? data.size() : eol + 1;
    if (line[0] == ' ') continue;
    size_t sp = line.find(' ');
    std::string_view value = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    if (!on(line.substr(0, sp), value)) return;
  }
}

}  // namespace

Status ParseCommitLinks(std::string_view data, ObjectId& tree, std::vector<ObjectId>& parents) {
  parents.clear();
  // ParseCommit's rule: the tree first, the parents in the lines right after it;
  // nothing later is a parent.
  bool have_tree = false;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t eol = data.find('\n', pos);
    std::string_view line = data.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    if (line.empty()) break;
    pos = eol == std::string_view::npos ? data.size() : eol + 1;
    size_t sp = line.find(' ');
    std::string_view key = line.substr(0, sp);
    std::string_view value = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    if (!have_tree) {
      if (key != "tree") break;
      auto id = ObjectId::FromHex(value);
      if (!id) return Fail("invalid commit: malformed tree header", ErrorCode::Corrupt);
      tree = *id;
      have_tree = true;
      continue;
    }
    if (key != "parent") break;
    auto id = ObjectId::FromHex(value);
    if (!id) return Fail("invalid commit: malformed parent header", ErrorCode::Corrupt);
    parents.push_back(*id);
  }
  if (!have_tree) return Fail("invalid commit: missing tree header", ErrorCode::Corrupt);
  return {};
}

Instant ParseAuthorInstant(std::string_view data) {
  Instant when;
  forEachHeader(data, [&](std::string_view key, std::string_view value) {
    // The last author line counts, as in ParseCommit.
    if (key == "author") when = ParseSignature(value).when;
    return true;
  });
  return when;
}

}  // namespace quorvix::repo

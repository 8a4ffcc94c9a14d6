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

}  // namespace quorvix::repo

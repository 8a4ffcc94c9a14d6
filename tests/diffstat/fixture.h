#pragma once

// Fixture repositories for the change statistics: trees and commits are built
// with git's plumbing (so git can be asked about the same objects), odd or
// malformed objects are written straight into the object database.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "repo/commit.h"
#include "repo/tree.h"

namespace qxstats {

struct FileSpec {
  std::string content;  // for a submodule (0160000): the commit hash it points at
  uint32_t mode = 0100644;
};
using FileMap = std::map<std::string, FileSpec>;

inline FileSpec Exec(std::string content) { return {std::move(content), 0100755}; }
inline FileSpec Link(std::string target) { return {std::move(target), 0120000}; }
inline FileSpec Gitlink(std::string hash) { return {std::move(hash), 0160000}; }

class Fixture {
 public:
  Fixture();
  ~Fixture();
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  const qxtest::GitRepo& repo() const { return *repo_; }
  const quorvix::repo::ObjectStore& store() const { return *store_; }
  std::string gitdir() const { return dir_.path() + "/.git"; }

  // Writes a blob and returns its hash.
  std::string Blob(const std::string& content) const;
  // Builds a tree (with sub-trees) from full paths through a private index.
  std::string Tree(const FileMap& files) const;
  // A commit of `tree` with the given parents; returns its hash.
  std::string Commit(const std::string& tree, const std::vector<std::string>& parents = {}) const;
  std::string Commit(const FileMap& files, const std::vector<std::string>& parents = {}) const {
    return Commit(Tree(files), parents);
  }

  // Writes any object, valid or not, as given.
  quorvix::repo::ObjectId WriteRaw(quorvix::repo::ObjectType type, const std::string& data) const;
  // A tree holding exactly these entries in this order.
  quorvix::repo::ObjectId RawTree(const std::vector<quorvix::repo::TreeEntry>& entries) const;
  quorvix::repo::ObjectId RawBlob(const std::string& content) const {
    return WriteRaw(quorvix::repo::ObjectType::Blob, content);
  }

  quorvix::repo::CommitObject ReadCommit(const std::string& hex) const;
  // Removes a loose object's file, as a damaged or shallow repository lacks it.
  void DeleteObject(const std::string& hex) const;

 private:
  qxtest::TempDir dir_;
  std::unique_ptr<qxtest::GitRepo> repo_;
  std::shared_ptr<quorvix::repo::ObjectStore> store_;
  mutable int index_counter_ = 0;
  mutable int commit_counter_ = 0;
};

quorvix::repo::ObjectId Id(const std::string& hex);
// A hash that names no object in any fixture.
quorvix::repo::ObjectId MissingId(uint8_t fill = 0xab);

}  // namespace qxstats

/*
 * Builds throwaway git repositories for tests. File contents are written as loose blobs straight
 * into the object directory, git's plumbing turns them into trees and commits, and the resulting
 * hex hashes feed later calls. Raw trees are assembled byte by byte and take the same direct route
 * as blobs. An object store opened on that directory reads commits back.
 */
#include "fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "common/objects.h"

namespace qxstats {

using quorvix::repo::ObjectId;
using quorvix::repo::ObjectType;

namespace {

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

const char* TypeName(ObjectType t) {
  switch (t) {
    case ObjectType::Commit: return "commit";
    case ObjectType::Tree: return "tree";
    case ObjectType::Blob: return "blob";
    case ObjectType::Tag: return "tag";
    // Any other value yields a name git does not know, so an object with an invalid type can be
    // written.
    default: return "bad";
  }
}

}  // namespace

ObjectId Id(const std::string& hex) {
  auto id = ObjectId::FromHex(hex);
  if (!id) throw std::runtime_error("not an object hash: " + hex);
  return *id;
}

ObjectId MissingId(uint8_t fill) {
  ObjectId id;
  std::fill_n(id.bytes.begin(), id.size(), fill);
  return id;
}

Fixture::Fixture() {
  // The repository has to come before the store, which opens its objects directory.
  repo_ = std::make_unique<qxtest::GitRepo>(dir_.path());
  auto store = quorvix::repo::ObjectStore::Open(gitdir() + "/objects");
  if (!store) throw std::runtime_error(store.error().message());
  store_ = *store;
}

std::string Fixture::Blob(const std::string& content) const { return RawBlob(content).Hex(); }

std::string Fixture::Tree(const FileMap& files) const {
  // A fresh index name per call keeps entries of an earlier tree out of this one.
  std::string index = gitdir() + "/qx-index-" + std::to_string(++index_counter_);
  qxtest::EnvChanges env = qxtest::GitRepo::BaseEnv();
  env["GIT_INDEX_FILE"] = index;
  std::string lines;
  for (const auto& [path, entry] : files) {
    // The index records only hashes, so contents must become blobs first; a submodule's content
    // already is a hash.
    std::string hash = entry.mode == 0160000 ? entry.content : Blob(entry.content);
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", entry.mode);
    lines += std::string(mode) + " " + hash + "\t" + path + "\n";
  }
  auto r = qxtest::Run({"git", "update-index", "--add", "--index-info"}, dir_.path(), env, lines);
  EXPECT_EQ(r.status, 0) << r.err;
  r = qxtest::Run({"git", "write-tree"}, dir_.path(), env);
  EXPECT_EQ(r.status, 0) << r.err;
  std::filesystem::remove(index);
  return Trimmed(r.out);
}

std::string Fixture::Commit(const std::string& tree, const std::vector<std::string>& parents) const {
  // The counter keeps commits with equal tree, parents and date from sharing one hash.
  std::vector<std::string> args{"commit-tree", tree, "-m", "c" + std::to_string(++commit_counter_)};
  for (const auto& p : parents) {
    args.push_back("-p");
    args.push_back(p);
  }
  std::string date = "2024-01-01T12:00:00 +0000";
  return Trimmed(repo_->Git(args, {{"GIT_AUTHOR_DATE", date}, {"GIT_COMMITTER_DATE", date}}));
}

ObjectId Fixture::WriteRaw(ObjectType type, const std::string& data) const {
  return Id(qxtest::WriteLooseObject(gitdir() + "/objects", TypeName(type), data));
}

ObjectId Fixture::RawTree(const std::vector<quorvix::repo::TreeEntry>& entries) const {
  std::string data;
  for (const auto& e : entries) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", e.mode);
    // The NUL is added as a char, since a "\0" literal would append nothing. Octal without padding
    // writes a directory's 040000 as "40000".
    data += std::string(mode) + " " + std::string(e.name) + '\0';
    data.append(reinterpret_cast<const char*>(e.id.data()), e.id.size());
  }
  return WriteRaw(ObjectType::Tree, data);
}

Fixture::~Fixture() = default;

quorvix::repo::CommitObject Fixture::ReadCommit(const std::string& hex) const {
  auto obj = store_->Read(Id(hex), ObjectType::Commit);
  if (!obj) throw std::runtime_error(obj.error().message());
  auto commit = quorvix::repo::ParseCommit(obj->data());
  if (!commit) throw std::runtime_error(commit.error().message());
  return *commit;
}

void Fixture::DeleteObject(const std::string& hex) const {
  // Loose objects sit under their first two hex digits: abcd... is ab/cd...
  std::filesystem::path file = gitdir() + "/objects/" + hex.substr(0, 2) + "/" + hex.substr(2);
  ASSERT_TRUE(std::filesystem::remove(file)) << "no loose object " << hex;
}

}  // namespace qxstats

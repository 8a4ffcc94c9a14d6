#include "fixture.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace qxstats {

using quorvix::repo::ObjectId;
using quorvix::repo::ObjectType;

namespace {

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

git_object_t ToGitType(ObjectType t) {
  switch (t) {
    case ObjectType::Commit: return GIT_OBJECT_COMMIT;
    case ObjectType::Tree: return GIT_OBJECT_TREE;
    case ObjectType::Blob: return GIT_OBJECT_BLOB;
    case ObjectType::Tag: return GIT_OBJECT_TAG;
    default: return GIT_OBJECT_INVALID;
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
  id.bytes.fill(fill);
  return id;
}

Fixture::Fixture() {
  repo_ = std::make_unique<qxtest::GitRepo>(dir_.path());
  git_libgit2_init();
  if (git_odb_open(&odb_, (gitdir() + "/objects").c_str()) != 0) throw std::runtime_error("cannot open odb");
  auto store = quorvix::repo::ObjectStore::Open(gitdir() + "/objects");
  if (!store) throw std::runtime_error(store.error().message());
  store_ = *store;
}

std::string Fixture::Blob(const std::string& content) const { return RawBlob(content).Hex(); }

std::string Fixture::Tree(const FileMap& files) const {
  std::string index = gitdir() + "/qx-index-" + std::to_string(++index_counter_);
  qxtest::EnvChanges env = qxtest::GitRepo::BaseEnv();
  env["GIT_INDEX_FILE"] = index;
  std::string lines;
  for (const auto& [path, entry] : files) {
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
  std::vector<std::string> args{"commit-tree", tree, "-m", "c" + std::to_string(++commit_counter_)};
  for (const auto& p : parents) {
    args.push_back("-p");
    args.push_back(p);
  }
  std::string date = "2024-01-01T12:00:00 +0000";
  return Trimmed(repo_->Git(args, {{"GIT_AUTHOR_DATE", date}, {"GIT_COMMITTER_DATE", date}}));
}

ObjectId Fixture::WriteRaw(ObjectType type, const std::string& data) const {
  git_oid oid;
  int rc = git_odb_write(&oid, odb_, data.data(), data.size(), ToGitType(type));
  if (rc != 0) throw std::runtime_error("cannot write object");
  return ObjectId::FromRaw(oid.id);
}

ObjectId Fixture::RawTree(const std::vector<quorvix::repo::TreeEntry>& entries) const {
  std::string data;
  for (const auto& e : entries) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", e.mode);
    data += std::string(mode) + " " + std::string(e.name) + '\0';
    data.append(reinterpret_cast<const char*>(e.id.bytes.data()), e.id.bytes.size());
  }
  return WriteRaw(ObjectType::Tree, data);
}

Fixture::~Fixture() {
  git_odb_free(odb_);
  git_libgit2_shutdown();
}

quorvix::repo::CommitObject Fixture::ReadCommit(const std::string& hex) const {
  auto obj = store_->Read(Id(hex), ObjectType::Commit);
  if (!obj) throw std::runtime_error(obj.error().message());
  auto commit = quorvix::repo::ParseCommit(obj->data());
  if (!commit) throw std::runtime_error(commit.error().message());
  return *commit;
}

void Fixture::DeleteObject(const std::string& hex) const {
  std::filesystem::path file = gitdir() + "/objects/" + hex.substr(0, 2) + "/" + hex.substr(2);
  ASSERT_TRUE(std::filesystem::remove(file)) << "no loose object " << hex;
}

}  // namespace qxstats

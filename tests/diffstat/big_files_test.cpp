// Files past git's big-file threshold count as binary, decided from the object's
// header: one byte under it a file's lines are counted, one byte past it none.

#include <gtest/gtest.h>

#include "common/objects.h"
#include "diffstat/change_stats.h"
#include "fixture.h"

namespace {

using namespace quorvix;
using qxstats::Fixture;

TEST(BigFiles, PastTheThresholdCountAsBinary) {
  constexpr uint64_t kThreshold = uint64_t{512} << 20;  // git's core.bigFileThreshold default
  Fixture fx;
  const std::string unit = "0123456\n";
  const std::string at = qxtest::ToHex(qxtest::Sha1("at")), past = qxtest::ToHex(qxtest::Sha1("past"));
  qxtest::PackEntry at_entry = qxtest::WholeEntry(3, "", at), past_entry = qxtest::WholeEntry(3, "", past);
  at_entry.size = kThreshold;
  past_entry.size = kThreshold + 1;
  at_entry.deflated = qxtest::DeflateRepeated(unit, *at_entry.size);
  past_entry.deflated = qxtest::DeflateRepeated(unit, *past_entry.size);
  qxtest::WritePack(fx.gitdir() + "/objects", {at_entry, past_entry});
  auto store = repo::ObjectStore::Open(fx.gitdir() + "/objects");  // sees the new pack
  ASSERT_TRUE(store);

  repo::CommitObject root;
  root.tree = fx.RawTree({{0100644, "at.txt", qxstats::Id(at)}, {0100644, "past.txt", qxstats::Id(past)}});
  auto listed = diffstat::RootFileStats(**store, root);
  ASSERT_TRUE(listed) << listed.error().message();
  const auto& stats = *listed;
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].Name, "at.txt");
  EXPECT_EQ(stats[0].Additions, static_cast<int64_t>(kThreshold / unit.size()));
  EXPECT_EQ(stats[1].Name, "past.txt");
  EXPECT_EQ(stats[1].Additions, 0);

  // A text file that grows past the threshold: listed with 0 and 0, as a binary one.
  const auto small = fx.RawBlob("a\nb\n");
  repo::CommitObject change;
  change.tree = fx.RawTree({{0100644, "past.txt", qxstats::Id(past)}});
  auto files = diffstat::FirstParentFiles(**store, fx.RawTree({{0100644, "past.txt", small}}), change);
  ASSERT_TRUE(files) << files.error().message();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].Path, "past.txt");
  EXPECT_EQ((*files)[0].Status, "modified");
  EXPECT_EQ((*files)[0].LinesAdded, 0);
  EXPECT_EQ((*files)[0].LinesDeleted, 0);
}

}  // namespace

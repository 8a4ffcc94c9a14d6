// Black-box tests of repositories whose references are reftable stacks, made by
// Debian 13's git (tests/fixtures/reftable-fixtures, cached under build/roots):
// each history exists twice, with file references and with reftable ones, after
// the same updates, so `scan -v` and `push` must say the same of both.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/push.h"
#include "common/service.h"
#include "common/testutil.h"

namespace {

using qxtest::FakeService;
using qxtest::RunResult;

// The fixtures' directory, made by the script on first use (needs root: chroot).
const std::string& Fixtures() {
  static const std::string dir = [] {
    RunResult r = qxtest::Run({QUORVIX_SOURCE_DIR "/tests/fixtures/reftable-fixtures"});
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
  }();
  return dir;
}

size_t Lines(const std::string& path) {
  std::ifstream in(path);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += !line.empty();
  return n;
}

std::vector<std::string> PushBodies(const std::string& dir) {
  FakeService svc({.token = "reftable-token"});
  RunResult r = qxtest::Push(dir, svc);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> bodies;
  for (const qxtest::ServiceRequest& req : qxtest::PushRequests(svc)) bodies.push_back(req.body);
  return bodies;
}

TEST(Reftable, ScanAndPushReadTheSameAsFileReferences) {
  const std::string& fx = Fixtures();
  ASSERT_FALSE(fx.empty());
  // What the fixtures must hold to test anything: a deep stack, one table after
  // pack-refs, a table of many blocks, SHA-256 tables, a work tree's own stack.
  EXPECT_GE(Lines(fx + "/reftable/clone/.git/reftable/tables.list"), 10u);
  EXPECT_EQ(Lines(fx + "/reftable/packed/.git/reftable/tables.list"), 1u);
  EXPECT_GE(Lines(fx + "/reftable/clone/.git/worktrees/wt-clone/reftable/tables.list"), 1u);
  for (const char* name : {"clone", "packed", "many", "sha256", "wt-clone", "wt-packed", "wt-sha256"}) {
    SCOPED_TRACE(name);
    const std::string files = fx + "/files/" + name, reftable = fx + "/reftable/" + name;
    RunResult a = qxtest::RunQuorvix({"scan", "-v", files});
    RunResult b = qxtest::RunQuorvix({"scan", "-v", reftable});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(PushBodies(reftable), PushBodies(files));
  }
  // The updates the stacks record: a deletion in a later table hides a branch and
  // a tag, a rename, a symbolic branch, a tag of a tag.
  RunResult scan = qxtest::RunQuorvix({"scan", "-v", fx + "/reftable/clone"});
  EXPECT_NE(scan.out.find("- alias\n"), std::string::npos) << scan.out;
  EXPECT_NE(scan.out.find("- renamed\n"), std::string::npos) << scan.out;
  EXPECT_NE(scan.out.find("- v2-of-tag\n"), std::string::npos) << scan.out;
  EXPECT_EQ(scan.out.find("doomed"), std::string::npos) << scan.out;
  EXPECT_EQ(scan.out.find("gone"), std::string::npos) << scan.out;
}

}  // namespace

// A commit-graph that lies, or that costs more to open than its size: push sends
// what the commits themselves say (as a copy without the graph does), and the
// graph is opened in time linear in its size.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/graph_format.h"
#include "hostile/hostile_util.h"

namespace {

namespace fs = std::filesystem;
using hostile::Measured;
using hostile::RunBinary;
using qxtest::FakeService;
using qxtest::GitRepo;
using qxtest::GraphEntry;
using qxtest::GraphPosition;
using qxtest::TempDir;

constexpr const char* kToken = "t0k";

// Every field that push sends, one commit a line, in the order sent.
std::string Rendered(const std::vector<qxtest::SentCommit>& sent) {
  std::ostringstream out;
  for (const qxtest::SentCommit& c : sent) {
    out << c.hash << " parents";
    for (const std::string& p : c.parents) out << ' ' << p;
    out << " | " << c.author_name << " | " << c.branch << " | " << c.files_changed << " +" << c.lines_added << " -"
        << c.lines_deleted << " |";
    for (const qxtest::SentFile& f : c.files) out << ' ' << f.path << ':' << f.lines_added << '/' << f.lines_deleted;
    out << " | " << c.message << '\n';
  }
  return out.str();
}

struct Pushed {
  Measured run;
  std::string sent;
};

Pushed PushTo(const std::string& dir) {
  FakeService svc;
  Pushed p{RunBinary({"push"}, dir, qxtest::ServiceEnv(svc.url(), kToken), std::chrono::seconds(120)), {}};
  p.sent = Rendered(qxtest::SentCommits(svc));
  return p;
}

// main: A, B, C, D by Alice, each adding lines; a branch "stranger" holds an
// unrelated root commit S by someone else, with a file of its own. The graph
// git writes holds all five.
struct Fixture {
  TempDir tmp;
  GitRepo repo{tmp / "r"};
  std::string a, b, c, d, s;

  Fixture() {
    repo.Write("f", "1\n");
    a = repo.Commit("A", "2024-01-01T12:00:00 +0000");
    repo.Write("f", "1\n2\n");
    b = repo.Commit("B", "2024-01-01T12:01:00 +0000");
    repo.Write("g", "1\n2\n3\n");
    c = repo.Commit("C", "2024-01-01T12:02:00 +0000");
    repo.Write("f", "1\n2\n3\n4\n");
    d = repo.Commit("D", "2024-01-01T12:03:00 +0000");
    repo.Git({"checkout", "-q", "--orphan", "stranger"});
    repo.Git({"rm", "-q", "-rf", "."});
    std::string big;
    for (int i = 0; i < 50; ++i) big += "line " + std::to_string(i) + "\n";
    repo.Write("other", big);
    s = repo.Commit("S", "2024-01-01T12:04:00 +0000", "Mallory <m@example.com>");
    repo.Git({"checkout", "-q", "main"});
    repo.Git({"commit-graph", "write", "--reachable"});
  }

  std::string GraphPath() const { return repo.dir() + "/.git/objects/info/commit-graph"; }

  void Rewrite(const std::vector<GraphEntry>& entries) const {
    hostile::Overwrite(GraphPath(), qxtest::CommitGraphFile(entries));
  }
};

TEST(HostileCommitGraph, ALyingGraphSendsWhatTheCommitsSay) {
  Fixture f;
  // The truth: the same repository without its graph.
  const std::string copy = f.tmp / "copy";
  fs::copy(f.repo.dir(), copy, fs::copy_options::recursive);
  fs::remove(copy + "/.git/objects/info/commit-graph");
  const Pushed truth = PushTo(copy);
  ASSERT_EQ(truth.run.status, 0) << truth.run.err;
  ASSERT_NE(truth.sent.find(f.d), std::string::npos);
  ASSERT_EQ(truth.sent.find(f.s), std::string::npos);

  // The graph as git wrote it is used as it is, and agrees.
  {
    SCOPED_TRACE("graph as written");
    const Pushed honest = PushTo(f.repo.dir());
    EXPECT_EQ(honest.run.status, 0) << honest.run.err;
    EXPECT_EQ(honest.sent, truth.sent);
    EXPECT_EQ(honest.run.out.find("commit-graph"), std::string::npos) << honest.run.out;
  }

  const std::vector<GraphEntry> written = qxtest::ReadGraphEntries(qxtest::ReadFile(f.GraphPath()));
  const uint32_t a = GraphPosition(written, f.a), b = GraphPosition(written, f.b), c = GraphPosition(written, f.c),
                 d = GraphPosition(written, f.d), s = GraphPosition(written, f.s);
  struct Lie {
    std::string name;
    std::function<void(std::vector<GraphEntry>&)> tell;
    bool refused_at_open;  // the graph itself cannot hold it
  };
  const std::vector<Lie> lies = {
      {"an extra parent", [&](auto& g) { g[d].parents.push_back(s); }, false},
      {"a wrong parent", [&](auto& g) { g[c].parents = {s}; }, false},
      {"a dropped parent", [&](auto& g) { g[c].parents = {}; }, false},
      {"a wrong tree", [&](auto& g) { g[d].tree = g[a].tree; }, false},
      {"a wrong tree of a parent", [&](auto& g) { g[c].tree = g[s].tree; }, false},
      {"a self-parent", [&](auto& g) { g[b].parents = {b}; }, true},
      {"a cycle", [&](auto& g) { g[a].parents = {d}; }, true},
  };
  for (const Lie& lie : lies) {
    SCOPED_TRACE(lie.name);
    std::vector<GraphEntry> told = written;
    lie.tell(told);
    f.Rewrite(told);
    const Pushed pushed = PushTo(f.repo.dir());
    EXPECT_EQ(pushed.run.status, 0) << pushed.run.err;
    EXPECT_EQ(pushed.sent, truth.sent);
    const bool warned = pushed.run.out.find("The commit-graph disagrees with the commits") != std::string::npos;
    EXPECT_EQ(warned, !lie.refused_at_open) << pushed.run.out;
  }
}

TEST(HostileCommitGraph, CoreCommitGraphFalseLeavesTheGraphUnread) {
  Fixture f;
  std::vector<GraphEntry> told = qxtest::ReadGraphEntries(qxtest::ReadFile(f.GraphPath()));
  told[GraphPosition(told, f.d)].parents.push_back(GraphPosition(told, f.s));
  f.Rewrite(told);
  // status counts what the walk finds, from the graph when it is read.
  FakeService svc;
  const auto env = qxtest::ServiceEnv(svc.url(), kToken);
  const Measured lying = RunBinary({"status"}, f.repo.dir(), env);
  ASSERT_EQ(lying.status, 0) << lying.err;
  EXPECT_NE(lying.out.find("Pending Commits: 5\n"), std::string::npos) << lying.out;
  for (const std::string value : {"false", "no", "0", "off"}) {
    SCOPED_TRACE(value);
    f.repo.Git({"config", "core.commitGraph", value});
    const Measured off = RunBinary({"status"}, f.repo.dir(), env);
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_NE(off.out.find("Pending Commits: 4\n"), std::string::npos) << off.out;
  }
  f.repo.Git({"config", "core.commitGraph", "true"});
  EXPECT_EQ(RunBinary({"status"}, f.repo.dir(), env).out, lying.out);
}

// Octopus entries that all point at one long run of the edge list: a check that
// walks the run for each entry takes entries × run steps (10^10 for the largest
// here). Such a graph is refused (a run belongs to one commit; no commit has more
// than 10,000 parents), and the commits are read instead.
TEST(HostileCommitGraph, SharedEdgeListsOpenInLinearTime) {
  struct Case {
    uint32_t entries, run;
  };
  for (const Case c : {Case{100000, 9999}, Case{100000, 99999}}) {
    SCOPED_TRACE(c.run);
    Fixture f;
    std::vector<GraphEntry> entries(c.entries);
    for (uint32_t i = 0; i < c.entries; ++i) {
      std::string id(20, '\x5a');
      for (int k = 0; k < 4; ++k) id[k] = static_cast<char>(i >> (24 - 8 * k));
      entries[i].id = id;
      entries[i].tree = std::string(20, '\x11');
      // An octopus; its other parents are the first octopus's run.
      entries[i].parents = {std::min(i + 1, c.entries - 1), 0, 0};
    }
    entries[0].parents = {1};
    for (uint32_t k = 0; k < c.run; ++k) entries[0].parents.push_back(2 + k);
    hostile::Overwrite(f.GraphPath(), qxtest::CommitGraphFile(entries, /*shared_edges=*/true));
    FakeService svc;
    const Measured r =
        RunBinary({"status"}, f.repo.dir(), qxtest::ServiceEnv(svc.url(), kToken), std::chrono::seconds(60), 1024);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Pending Commits: 4\n"), std::string::npos) << r.out;
  }
}

}  // namespace

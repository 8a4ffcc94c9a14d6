// The commit-graph reader on files that hold their checksum: made from the
// input's commits (ids, trees, parent positions, shared edge runs) by the tests'
// writer, a few bytes then changed with the checksum made to hold again, as one
// file or as a one-layer chain, so that every check past the checksum is reached.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/graph_format.h"
#include "fuzz_util.h"
#include "repo/commit_graph.h"
#include "repo/object_id.h"

namespace {

std::string Hex(const std::string& raw) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  using quorvix::repo::CommitGraph;
  FuzzedDataProvider in(data, size);
  const std::string objects = qxfuzz::ScratchDir() + "/objects";
  fs::remove_all(objects);
  fs::create_directories(objects + "/info/commit-graphs");

  const uint32_t n = in.ConsumeIntegralInRange<uint32_t>(0, 48);
  std::set<std::string> ids;
  for (uint32_t i = 0; i < n; ++i) {
    std::string id = in.ConsumeBytesAsString(20);
    id.resize(20, static_cast<char>(i));
    ids.insert(id);
  }
  // Parents after the commit in the file's order make a history without cycles,
  // which the reader's checks past the cycle check need; any parent makes the rest.
  const bool acyclic = in.ConsumeBool();
  std::vector<qxtest::GraphEntry> entries;
  for (const std::string& id : ids) {
    qxtest::GraphEntry e;
    e.id = id;
    e.tree = std::string(20, static_cast<char>(entries.size()));
    const auto parents = in.ConsumeIntegralInRange<size_t>(0, 5);
    for (size_t k = 0; k < parents; ++k) {
      const auto low = acyclic ? static_cast<uint32_t>(entries.size()) + 1 : 0;
      e.parents.push_back(in.ConsumeIntegralInRange<uint32_t>(low, static_cast<uint32_t>(ids.size()) + 1));
    }
    e.generation_time = in.ConsumeIntegral<uint64_t>();
    entries.push_back(std::move(e));
  }
  std::string file = qxtest::CommitGraphFile(entries, in.ConsumeBool());
  for (auto flips = in.ConsumeIntegralInRange<int>(0, 3); flips > 0; --flips) {
    const size_t at = in.ConsumeIntegralInRange<size_t>(0, file.size() - 21);
    file[at] = static_cast<char>(file[at] ^ in.ConsumeIntegralInRange<uint8_t>(1, 255));
  }
  const quorvix::Sha1::Digest sum =
      quorvix::Sha1::Of({reinterpret_cast<const uint8_t*>(file.data()), file.size() - 20});
  file.replace(file.size() - 20, 20, reinterpret_cast<const char*>(sum.data()), 20);

  if (in.ConsumeBool()) {
    qxfuzz::WriteWholeFile(objects + "/info/commit-graph", file);
  } else {
    const std::string name = Hex(file.substr(file.size() - 20));
    qxfuzz::WriteWholeFile(objects + "/info/commit-graphs/graph-" + name + ".graph", file);
    qxfuzz::WriteWholeFile(objects + "/info/commit-graphs/commit-graph-chain",
                           name + "\n" + in.ConsumeRemainingBytesAsString());
  }

  auto graph = CommitGraph::Open({objects});
  if (!graph) return 0;
  QXFUZZ_CHECK(graph->size() == entries.size());
  std::vector<uint32_t> parents;
  for (uint32_t pos = 0; pos < graph->size(); ++pos) {
    const quorvix::repo::ObjectId id = graph->Id(pos);
    QXFUZZ_CHECK(graph->Find(id) == pos);
    (void)graph->Tree(pos);
    (void)graph->CommitTime(pos);
    parents.clear();
    graph->Parents(pos, parents);
    for (uint32_t p : parents) QXFUZZ_CHECK(p < graph->size() && p != pos);
  }
  return 0;
}

#include "repo/commit_graph.h"

#include <cstring>
#include <span>
#include <vector>

#include "repo/osfile.h"
#include "support/platform.h"
#include "support/sha1.h"
#include "support/sha256.h"

namespace quorvix::repo {

namespace {

// Far above what real histories hold (some 60 to 100 bytes a commit, Bloom
// filters included): a larger file is not read.
constexpr size_t kMaxGraphFileSize = size_t{2} << 30;
constexpr size_t kMaxChainFileSize = size_t{1} << 20;

constexpr size_t kHeader = 8;
constexpr size_t kChunkEntry = 12;
constexpr uint32_t kParentNone = 0x70000000;
constexpr uint32_t kExtraEdges = 0x80000000;
constexpr uint32_t kEdgeMask = 0x7fffffff;
// Parents of one commit, far above any octopus merge in real use (the Linux
// kernel's largest has 66): an entry with more refuses the file, and the commit's
// object is read instead, whose parents are not bounded.
constexpr size_t kMaxParents = 10000;

constexpr uint32_t ChunkId(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t{Be32(p)} << 32 | Be32(p + 4); }

}  // namespace

struct CommitGraph::Layer {
  // Mapped, not copied: the checksum reads it once, straight from the page cache.
  platform::MappedFile file;
  uint32_t base = 0;  // commits in the layers below
  uint32_t count = 0;
  const uint8_t* fanout = nullptr;
  const uint8_t* oids = nullptr;
  const uint8_t* data = nullptr;
  const uint8_t* edges = nullptr;
  size_t edge_count = 0;
  size_t hash_len = kSha1Size;  // the repository's name length: names, checksums
  size_t commit_len = kSha1Size + 16;

  const uint8_t* At(uint32_t i) const { return data + size_t{i} * commit_len; }
  std::span<const uint8_t> Checksum() const { return {file.data() + file.size() - hash_len, hash_len}; }

  // Reads and checks one file: its structure, that every parent lies below
  // base + count, that its BASE chunk names `below` (the layers under it, lowest
  // first), and its checksum.
  static std::unique_ptr<Layer> Load(const std::string& path, uint32_t base, const std::vector<ObjectId>& below,
                                     size_t hash_size) {
    auto mapped = platform::MappedFile::Map(path);
    if (!mapped || mapped->size() > kMaxGraphFileSize) return nullptr;
    auto layer = std::make_unique<Layer>();
    layer->file = std::move(*mapped);
    layer->base = base;
    layer->hash_len = hash_size;
    layer->commit_len = hash_size + 16;
    if (!layer->Parse(below)) return nullptr;
    return layer;
  }

  bool Parse(const std::vector<ObjectId>& below) {
    const uint8_t* p = file.data();
    const size_t size = file.size();
    if (size < kHeader + kChunkEntry + hash_len || std::memcmp(p, "CGPH", 4) != 0 || p[4] != 1 ||
        p[5] != (hash_len == kSha1Size ? 1 : 2)) {
      return false;
    }
    const size_t chunks = p[6];
    if (p[7] != below.size()) return false;
    const size_t table_end = kHeader + (chunks + 1) * kChunkEntry;
    const size_t body_end = size - hash_len;
    if (table_end > body_end) return false;

    struct Chunk {
      const uint8_t* at = nullptr;
      uint64_t size = 0;
    };
    Chunk fanout_chunk, oid_chunk, data_chunk, edge_chunk, base_chunk;
    std::vector<uint32_t> seen;
    for (size_t i = 0; i < chunks; ++i) {
      const uint8_t* entry = p + kHeader + i * kChunkEntry;
      const uint32_t id = Be32(entry);
      const uint64_t start = Be64(entry + 4), end = Be64(entry + kChunkEntry + 4);
      if (id == 0 || start < table_end || start > end || end > body_end) return false;
      for (uint32_t s : seen) {
        if (s == id) return false;
      }
      seen.push_back(id);
      Chunk c{p + start, end - start};
      if (id == ChunkId("OIDF")) fanout_chunk = c;
      if (id == ChunkId("OIDL")) oid_chunk = c;
      if (id == ChunkId("CDAT")) data_chunk = c;
      if (id == ChunkId("EDGE")) edge_chunk = c;
      if (id == ChunkId("BASE")) base_chunk = c;
    }
    if (Be32(p + kHeader + chunks * kChunkEntry) != 0) return false;

    if (fanout_chunk.size != 256 * 4) return false;
    fanout = fanout_chunk.at;
    for (int i = 1; i < 256; ++i) {
      if (Be32(fanout + 4 * i) < Be32(fanout + 4 * (i - 1))) return false;
    }
    count = Be32(fanout + 4 * 255);
    if (uint64_t{base} + count >= kParentNone) return false;
    if (oid_chunk.size != uint64_t{count} * hash_len || data_chunk.size != uint64_t{count} * commit_len) return false;
    oids = oid_chunk.at;
    data = data_chunk.at;
    if (edge_chunk.size % 4 != 0) return false;
    edges = edge_chunk.at;
    edge_count = edge_chunk.size / 4;

    if (below.empty() != (base_chunk.at == nullptr) || base_chunk.size != below.size() * hash_len) return false;
    for (size_t i = 0; i < below.size(); ++i) {
      if (std::memcmp(base_chunk.at + i * hash_len, below[i].data(), hash_len) != 0) return false;
    }

    // Sorted, and each name in its fanout bucket, so that Find's binary search holds.
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* id = oids + size_t{i} * hash_len;
      if (i > 0 && std::memcmp(id - hash_len, id, hash_len) >= 0) return false;
      const uint8_t first = id[0];
      if (i >= Be32(fanout + 4 * first) || (first > 0 && i < Be32(fanout + 4 * (first - 1)))) return false;
    }
    // Each octopus's run of the edge list is its own, as git writes it: an edge
    // claimed twice refuses the file, so that the check (and every later reading
    // of parents) costs one pass over the list, however the entries point into it.
    const uint64_t limit = uint64_t{base} + count;
    std::vector<bool> claimed(edge_count, false);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* c = At(i);
      const uint32_t first = Be32(c + hash_len), second = Be32(c + hash_len + 4);
      if (first == kParentNone) continue;
      if (first >= limit) return false;
      if (second == kParentNone) continue;
      if ((second & kExtraEdges) == 0) {
        if (second >= limit) return false;
        continue;
      }
      // An octopus merge: its other parents in the edge list, up to a marked last one.
      size_t parents = 1;
      for (size_t at = second & kEdgeMask;; ++at) {
        if (at >= edge_count || claimed[at] || ++parents > kMaxParents) return false;
        claimed[at] = true;
        const uint32_t edge = Be32(edges + 4 * at);
        if ((edge & kEdgeMask) >= limit) return false;
        if (edge & kExtraEdges) break;
      }
    }
    if (!Acyclic()) return false;

    if (hash_len == kSha256Size) return std::memcmp(Sha256::Of({p, body_end}).data(), p + body_end, hash_len) == 0;
    return std::memcmp(Sha1::Of({p, body_end}).data(), p + body_end, hash_len) == 0;
  }

  // Appends the positions of the parents of entry `i` (of this file) to `out`;
  // Parse has checked them.
  void ParentsOf(uint32_t i, std::vector<uint32_t>& out) const {
    const uint8_t* c = At(i);
    const uint32_t first = Be32(c + hash_len), second = Be32(c + hash_len + 4);
    if (first == kParentNone) return;
    out.push_back(first);
    if (second == kParentNone) return;
    if ((second & kExtraEdges) == 0) {
      out.push_back(second);
      return;
    }
    for (size_t at = second & kEdgeMask;; ++at) {
      const uint32_t edge = Be32(edges + 4 * at);
      out.push_back(edge & kEdgeMask);
      if (edge & kExtraEdges) return;
    }
  }

  // Whether no commit is its own ancestor (itself a parent, or through a cycle),
  // which a history cannot hold: a walk that trusted it would send a commit as
  // its own parent. Parents in the layers below cannot lead back up, so only the
  // edges inside this file count. Kahn's order: linear in the entries and edges.
  bool Acyclic() const {
    std::vector<uint32_t> children(count, 0);
    std::vector<uint32_t> parents;
    for (uint32_t i = 0; i < count; ++i) {
      parents.clear();
      ParentsOf(i, parents);
      for (uint32_t p : parents) {
        if (p >= base) ++children[p - base];
      }
    }
    std::vector<uint32_t> ready;
    for (uint32_t i = 0; i < count; ++i) {
      if (children[i] == 0) ready.push_back(i);
    }
    uint32_t done = 0;
    while (!ready.empty()) {
      const uint32_t i = ready.back();
      ready.pop_back();
      ++done;
      parents.clear();
      ParentsOf(i, parents);
      for (uint32_t p : parents) {
        if (p >= base && --children[p - base] == 0) ready.push_back(p - base);
      }
    }
    return done == count;
  }

  std::optional<uint32_t> Find(const ObjectId& id) const {
    const uint8_t first = id.bytes[0];
    uint32_t lo = first == 0 ? 0 : Be32(fanout + 4 * (first - 1));
    uint32_t hi = Be32(fanout + 4 * first);
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      const int c = std::memcmp(oids + size_t{mid} * hash_len, id.bytes.data(), hash_len);
      if (c == 0) return mid;
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return std::nullopt;
  }
};

namespace {

std::unique_ptr<CommitGraph::Layer> LoadSingle(const std::string& dir, size_t hash_size) {
  return CommitGraph::Layer::Load(dir + "/info/commit-graph", 0, {}, hash_size);
}

// The layers of the chain that `dir` names, lowest first, up to the first that is
// missing or does not hold.
std::vector<std::unique_ptr<CommitGraph::Layer>> LoadChain(const std::string& dir,
                                                           const std::vector<std::string>& object_dirs,
                                                           size_t hash_size) {
  std::vector<std::unique_ptr<CommitGraph::Layer>> layers;
  std::string list;
  if (ReadRegularFile(dir + "/info/commit-graphs/commit-graph-chain", list, kMaxChainFileSize) != 0) return layers;
  std::vector<ObjectId> below;
  uint32_t base = 0;
  for (size_t at = 0; at < list.size();) {
    size_t eol = list.find('\n', at);
    if (eol == std::string::npos) break;
    std::string hex = list.substr(at, eol - at);
    at = eol + 1;
    auto name = ObjectId::FromHex(hex, hash_size);
    if (!name || hex != name->Hex()) break;
    std::unique_ptr<CommitGraph::Layer> layer;
    for (const std::string& d : object_dirs) {
      layer = CommitGraph::Layer::Load(d + "/info/commit-graphs/graph-" + hex + ".graph", base, below, hash_size);
      if (layer) break;
    }
    // A file is named after its checksum: another file in its place is not this layer.
    if (!layer || std::memcmp(layer->Checksum().data(), name->bytes.data(), hash_size) != 0) break;
    base += layer->count;
    below.push_back(*name);
    layers.push_back(std::move(layer));
  }
  return layers;
}

}  // namespace

CommitGraph::CommitGraph(std::vector<std::unique_ptr<Layer>> layers) : layers_(std::move(layers)) {
  for (const auto& l : layers_) total_ += l->count;
}

CommitGraph::~CommitGraph() = default;

std::shared_ptr<const CommitGraph> CommitGraph::Open(const std::vector<std::string>& object_dirs, size_t hash_size) {
  for (const std::string& dir : object_dirs) {
    std::vector<std::unique_ptr<Layer>> layers;
    if (auto single = LoadSingle(dir, hash_size)) {
      layers.push_back(std::move(single));
    } else {
      layers = LoadChain(dir, object_dirs, hash_size);
    }
    if (!layers.empty()) return std::shared_ptr<const CommitGraph>(new CommitGraph(std::move(layers)));
  }
  return nullptr;
}

const CommitGraph::Layer& CommitGraph::layerOf(uint32_t& pos) const {
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    if (pos >= (*it)->base) {
      pos -= (*it)->base;
      return **it;
    }
  }
  return *layers_.front();  // unreachable for positions below size()
}

std::optional<uint32_t> CommitGraph::Find(const ObjectId& id) const {
  for (const auto& l : layers_) {
    if (auto at = l->Find(id)) return l->base + *at;
  }
  return std::nullopt;
}

ObjectId CommitGraph::Id(uint32_t pos) const {
  const Layer& l = layerOf(pos);
  return ObjectId::FromRaw(l.oids + size_t{pos} * l.hash_len, l.hash_len);
}

ObjectId CommitGraph::Tree(uint32_t pos) const {
  const Layer& l = layerOf(pos);
  return ObjectId::FromRaw(l.At(pos), l.hash_len);
}

void CommitGraph::Parents(uint32_t pos, std::vector<uint32_t>& out) const {
  const Layer& l = layerOf(pos);
  l.ParentsOf(pos, out);
}

int64_t CommitGraph::CommitTime(uint32_t pos) const {
  const Layer& l = layerOf(pos);
  const uint8_t* c = l.At(pos) + l.hash_len + 8;
  return static_cast<int64_t>(uint64_t{Be32(c) & 3} << 32 | Be32(c + 4));
}

}  // namespace quorvix::repo

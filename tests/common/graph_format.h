#pragma once

// git's commit-graph file, read and written for the tests and the fuzz target
// (header only): a file git wrote, rewritten to lie with a checksum that holds,
// or one made up whole.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/sha1.h"

namespace qxtest {

inline constexpr uint32_t kGraphNoParent = 0x70000000;

// One commit of a graph: raw 20-byte id and tree, parents as positions in the
// file (its commits sorted by id), and the generation and time field as stored.
struct GraphEntry {
  std::string id;
  std::string tree;
  std::vector<uint32_t> parents;
  uint64_t generation_time = (uint64_t{1} << 34) | 1704110400;
};

inline uint32_t GraphBe32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

inline void GraphPut32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

inline void GraphPut64(std::string& out, uint64_t v) {
  GraphPut32(out, static_cast<uint32_t>(v >> 32));
  GraphPut32(out, static_cast<uint32_t>(v));
}

// The commits of a single-file graph (no base layers), in file order.
inline std::vector<GraphEntry> ReadGraphEntries(std::string_view file) {
  auto at = [&](size_t off) { return reinterpret_cast<const unsigned char*>(file.data()) + off; };
  if (file.size() < 8 + 12 + 20 || file.substr(0, 4) != "CGPH") throw std::runtime_error("not a commit-graph");
  const size_t chunks = at(6)[0];
  size_t fanout = 0, oidl = 0, cdat = 0, edge = 0;
  for (size_t i = 0; i < chunks; ++i) {
    const unsigned char* e = at(8 + 12 * i);
    const size_t off = size_t{GraphBe32(e + 4)} << 32 | GraphBe32(e + 8);
    const std::string_view id(reinterpret_cast<const char*>(e), 4);
    if (id == "OIDF") fanout = off;
    if (id == "OIDL") oidl = off;
    if (id == "CDAT") cdat = off;
    if (id == "EDGE") edge = off;
  }
  const uint32_t count = GraphBe32(at(fanout + 4 * 255));
  std::vector<GraphEntry> out(count);
  for (uint32_t i = 0; i < count; ++i) {
    GraphEntry& g = out[i];
    g.id.assign(file.substr(oidl + 20 * size_t{i}, 20));
    const unsigned char* c = at(cdat + 36 * size_t{i});
    g.tree.assign(reinterpret_cast<const char*>(c), 20);
    const uint32_t first = GraphBe32(c + 20), second = GraphBe32(c + 24);
    g.generation_time = uint64_t{GraphBe32(c + 28)} << 32 | GraphBe32(c + 32);
    if (first == kGraphNoParent) continue;
    g.parents.push_back(first);
    if (second == kGraphNoParent) continue;
    if ((second & 0x80000000u) == 0) {
      g.parents.push_back(second);
      continue;
    }
    for (size_t k = second & 0x7fffffffu;; ++k) {
      const uint32_t v = GraphBe32(at(edge + 4 * k));
      g.parents.push_back(v & 0x7fffffffu);
      if (v & 0x80000000u) break;
    }
  }
  return out;
}

// The bytes of a single-file graph of `entries`, which must be sorted by id;
// each octopus gets its own run of the edge list, as git writes it, unless
// `shared_edges`: then every octopus points at the first one's run.
inline std::string CommitGraphFile(const std::vector<GraphEntry>& entries, bool shared_edges = false) {
  std::string fanout, oids, data, edges;
  uint32_t counts[256] = {};
  for (const GraphEntry& g : entries) ++counts[static_cast<unsigned char>(g.id[0])];
  uint32_t below = 0;
  for (uint32_t c : counts) GraphPut32(fanout, below += c);
  bool first_octopus = true;
  uint32_t shared_at = 0;
  for (const GraphEntry& g : entries) {
    oids += g.id;
    data += g.tree;
    if (g.parents.empty()) {
      GraphPut32(data, kGraphNoParent);
      GraphPut32(data, kGraphNoParent);
    } else {
      GraphPut32(data, g.parents[0]);
      if (g.parents.size() == 1) {
        GraphPut32(data, kGraphNoParent);
      } else if (g.parents.size() == 2) {
        GraphPut32(data, g.parents[1]);
      } else if (shared_edges && !first_octopus) {
        GraphPut32(data, 0x80000000u | shared_at);
      } else {
        const auto start = static_cast<uint32_t>(edges.size() / 4);
        if (first_octopus) shared_at = start;
        first_octopus = false;
        GraphPut32(data, 0x80000000u | start);
        for (size_t k = 1; k < g.parents.size(); ++k) {
          GraphPut32(edges, g.parents[k] | (k + 1 == g.parents.size() ? 0x80000000u : 0));
        }
      }
    }
    GraphPut64(data, g.generation_time);
  }
  struct Chunk {
    const char* id;
    const std::string* body;
  };
  std::vector<Chunk> chunks{{"OIDF", &fanout}, {"OIDL", &oids}, {"CDAT", &data}};
  if (!edges.empty()) chunks.push_back({"EDGE", &edges});
  std::string out = "CGPH";
  out += '\x01';
  out += '\x01';
  out += static_cast<char>(chunks.size());
  out += '\x00';
  uint64_t offset = 8 + 12 * (chunks.size() + 1);
  for (const Chunk& c : chunks) {
    out.append(c.id, 4);
    GraphPut64(out, offset);
    offset += c.body->size();
  }
  GraphPut32(out, 0);
  GraphPut64(out, offset);
  for (const Chunk& c : chunks) out += *c.body;
  const quorvix::Sha1::Digest sum = quorvix::Sha1::Of({reinterpret_cast<const uint8_t*>(out.data()), out.size()});
  out.append(reinterpret_cast<const char*>(sum.data()), sum.size());
  return out;
}

// The position of the commit whose 40-digit hex id is `hex`, or throws.
inline uint32_t GraphPosition(const std::vector<GraphEntry>& entries, const std::string& hex) {
  std::string raw;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  auto it = std::find_if(entries.begin(), entries.end(), [&](const GraphEntry& g) { return g.id == raw; });
  if (it == entries.end()) throw std::runtime_error("commit not in the graph: " + hex);
  return static_cast<uint32_t>(it - entries.begin());
}

}  // namespace qxtest

#include "diffstat/rename.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <span>
#include <string_view>
#include <unordered_map>

#include "diffstat/binary.h"
#include "repo/tree.h"

namespace quorvix::diffstat {

namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();
constexpr size_t kMaxPiece = 64;

// The least content similarity (basis points) that can still reach the
// threshold with a perfect path likeness. Pairs whose sizes alone keep them
// below it are never compared.
constexpr int64_t kMinContentBasisPoints = (kRenameThreshold - 100 * 100 + 98) / 99;
static_assert(RenameScore(kMinContentBasisPoints, 100) >= kRenameThreshold);
static_assert(RenameScore(kMinContentBasisPoints - 1, 100) < kRenameThreshold);

// FNV-1a over a piece, finished with a mixer so that the low bits spread well.
struct PieceHasher {
  uint64_t h = 14695981039346656037ull;
  void Add(unsigned char c) { h = (h ^ c) * 1099511628211ull; }
  uint64_t Finish(uint64_t len) const {
    uint64_t x = h ^ (len * 0x9e3779b97f4a7c15ull);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return x;
  }
};

// Could the contents of these two sizes still be similar enough?
bool SizesCanMatch(uint64_t a, uint64_t b) {
  uint64_t lo = std::min(a, b), hi = std::max(a, b);
  return lo * 10000 >= static_cast<uint64_t>(kMinContentBasisPoints) * hi;
}

int BasisPoints(uint64_t common, uint64_t larger) {
  if (larger == 0) return 10000;
  return static_cast<int>(common * 10000 / larger);
}

struct Pairing {
  std::vector<size_t> dels;  // positions in the change list, in order
  std::vector<size_t> ins;
  std::vector<size_t> del_partner;  // index into ins, or kNone
  std::vector<size_t> ins_partner;  // index into dels, or kNone

  void Pair(size_t d, size_t i) {
    del_partner[d] = i;
    ins_partner[i] = d;
  }
};

struct Candidate {
  int64_t score;  // likeness or RenameScore
  size_t d;
  size_t i;
};

// Greedy matching, best first; ties in deletion order, then insertion order.
void TakeBestFirst(std::vector<Candidate>& cands, Pairing& p) {
  std::sort(cands.begin(), cands.end(), [](const Candidate& x, const Candidate& y) {
    if (x.score != y.score) return x.score > y.score;
    if (x.d != y.d) return x.d < y.d;
    return x.i < y.i;
  });
  for (const Candidate& c : cands) {
    if (p.del_partner[c.d] == kNone && p.ins_partner[c.i] == kNone) p.Pair(c.d, c.i);
  }
}

// Path likeness of paths cut into directory components and file name; the
// components compare with ==, whatever their type.
template <typename Component>
int Likeness(std::span<const Component> da, std::span<const Component> db, std::string_view na, std::string_view nb) {
  const uint64_t min_dirs = std::min(da.size(), db.size());
  const uint64_t max_dirs = std::max(da.size(), db.size());
  uint64_t lead = 0, trail = 0;
  while (lead < min_dirs && da[lead] == db[lead]) ++lead;
  while (trail < min_dirs && da[da.size() - 1 - trail] == db[db.size() - 1 - trail]) ++trail;

  const uint64_t min_name = std::min(na.size(), nb.size());
  const uint64_t max_name = std::max(na.size(), nb.size());
  uint64_t same_tail = 0;
  while (same_tail < min_name && na[na.size() - 1 - same_tail] == nb[nb.size() - 1 - same_tail]) ++same_tail;

  // dir_part = dir_num / dir_den and name_part = name_num / name_den, summed as one fraction.
  const uint64_t dir_den = max_dirs == 0 ? 1 : max_dirs;
  const uint64_t dir_num = max_dirs == 0 ? 50 : 25 * (lead + trail);
  const uint64_t name_den = max_name == 0 ? 1 : max_name;
  const uint64_t name_num = max_name == 0 ? 50 : 50 * same_tail;
  return static_cast<int>((dir_num * name_den + name_num * dir_den) / (dir_den * name_den));
}

std::string_view SplitPath(std::string_view path, std::vector<std::string_view>& dirs) {
  size_t start = 0;
  for (size_t slash; (slash = path.find('/', start)) != std::string_view::npos; start = slash + 1) {
    dirs.push_back(path.substr(start, slash - start));
  }
  return path.substr(start);
}

// The paths of one group of identical contents, cut once: directory components as
// numbers (equal numbers, equal names) and the file name's last eight bytes as one
// word, so that comparing two paths is a few integer operations. Likeness is the
// fraction of PathLikeness, compared without dividing.
class GroupPaths {
 public:
  void Add(std::string_view path) {
    scratch_.clear();
    std::string_view name = SplitPath(path, scratch_);
    uint64_t tail = 0;  // the last byte lowest
    for (size_t k = 0; k < std::min<size_t>(8, name.size()); ++k) {
      tail |= uint64_t{static_cast<unsigned char>(name[name.size() - 1 - k])} << (8 * k);
    }
    shapes_.push_back({static_cast<uint32_t>(dirs_.size()), static_cast<uint32_t>(scratch_.size()), name, tail});
    for (std::string_view dir : scratch_) {
      dirs_.push_back(numbers_.try_emplace(dir, static_cast<uint32_t>(numbers_.size())).first->second);
    }
  }

  // PathLikeness of paths a and b as num / den.
  struct Fraction {
    uint64_t num, den;
    bool Is(int level) const { return uint64_t(level) * den <= num && num < uint64_t(level + 1) * den; }
    bool Above(int level) const { return num >= uint64_t(level + 1) * den; }
    int Floor() const { return static_cast<int>(num / den); }
  };
  Fraction Likeness(size_t a, size_t b) const {
    const Shape& x = shapes_[a];
    const Shape& y = shapes_[b];
    const uint32_t* da = dirs_.data() + x.begin;
    const uint32_t* db = dirs_.data() + y.begin;
    const uint64_t min_dirs = std::min(x.count, y.count);
    const uint64_t max_dirs = std::max(x.count, y.count);
    uint64_t lead = 0, trail = 0;
    while (lead < min_dirs && da[lead] == db[lead]) ++lead;
    while (trail < min_dirs && da[x.count - 1 - trail] == db[y.count - 1 - trail]) ++trail;
    const uint64_t min_name = std::min(x.name.size(), y.name.size());
    const uint64_t max_name = std::max(x.name.size(), y.name.size());
    const uint64_t diff = x.tail ^ y.tail;
    uint64_t same_tail = std::min<uint64_t>(diff == 0 ? 8 : std::countr_zero(diff) / 8, min_name);
    if (same_tail == 8) {
      while (same_tail < min_name && x.name[x.name.size() - 1 - same_tail] == y.name[y.name.size() - 1 - same_tail]) {
        ++same_tail;
      }
    }
    const uint64_t dir_den = max_dirs == 0 ? 1 : max_dirs;
    const uint64_t dir_num = max_dirs == 0 ? 50 : 25 * (lead + trail);
    const uint64_t name_den = max_name == 0 ? 1 : max_name;
    const uint64_t name_num = max_name == 0 ? 50 : 50 * same_tail;
    return {dir_num * name_den + name_num * dir_den, dir_den * name_den};
  }

 private:
  struct Shape {
    uint32_t begin, count;
    std::string_view name;
    uint64_t tail;
  };
  std::vector<uint32_t> dirs_;
  std::vector<Shape> shapes_;
  std::unordered_map<std::string_view, uint32_t> numbers_;
  std::vector<std::string_view> scratch_;
};

// Several deletions and several insertions of one content: pairs by descending path
// likeness, ties in deletion order, then insertion order, each entry at most once.
// That greedy matching is formed level by level of likeness (100 down to 0) without
// listing the candidates: at each level, each deletion in order takes the first free
// insertion of that likeness. A deletion's best likeness among the free insertions,
// found when it is looked at, only falls as insertions are taken, so a deletion is
// looked at again only at the level of its last best; memory stays linear in the
// group. Fails, pairing nothing, when it would compare more than `limit` paths.
bool PairSeveralByLikeness(const std::vector<size_t>& dels, const std::vector<size_t>& ins, const GroupPaths& paths,
                           uint64_t limit, Pairing& p) {
  const size_t nd = dels.size(), ni = ins.size();
  // Insertions still free, in order: a list threaded through next/prev (ni ends it).
  std::vector<size_t> next(ni), prev(ni);
  for (size_t i = 0; i < ni; ++i) {
    next[i] = i + 1;
    prev[i] = i == 0 ? ni : i - 1;
  }
  size_t first_free = 0;
  auto take = [&](size_t i) {
    if (prev[i] == ni) {
      first_free = next[i];
    } else {
      next[prev[i]] = next[i];
    }
    if (next[i] != ni) prev[next[i]] = prev[i];
  };
  constexpr int kBest = 100;
  std::vector<int> best(nd, kBest);  // at least each deletion's best likeness among free insertions
  std::vector<size_t> partner(nd, ni);
  uint64_t compared = 0;
  for (int level = kBest; level >= 0 && first_free != ni; --level) {
    for (size_t d = 0; d < nd && first_free != ni; ++d) {
      if (partner[d] != ni || best[d] != level) continue;
      int found = -1;
      for (size_t i = first_free; i != ni; i = next[i]) {
        if (++compared > limit) return false;
        const GroupPaths::Fraction likeness = paths.Likeness(d, nd + i);
        if (likeness.Is(level)) {
          partner[d] = i;
          take(i);
          break;
        }
        if (likeness.Above(found)) found = likeness.Floor();
      }
      if (partner[d] == ni) best[d] = found;
    }
  }
  for (size_t d = 0; d < nd; ++d) {
    if (partner[d] != ni) p.Pair(dels[d], ins[partner[d]]);
  }
  return true;
}

// The rule for a group too large to pair by likeness: each deletion in order takes
// the first free insertion of the same file name; those left then pair in order.
void PairSeveralByName(const std::vector<size_t>& dels, const std::vector<size_t>& ins,
                       const std::vector<Change>& changes, Pairing& p) {
  auto name = [](const std::string& path) {
    const size_t slash = path.rfind('/');
    return std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  };
  std::unordered_map<std::string_view, std::vector<size_t>> by_name;  // free insertions, last first
  for (size_t k = ins.size(); k-- > 0;) by_name[name(changes[p.ins[ins[k]]].to->path)].push_back(ins[k]);
  std::vector<size_t> left;
  for (size_t d : dels) {
    auto it = by_name.find(name(changes[p.dels[d]].from->path));
    if (it == by_name.end() || it->second.empty()) {
      left.push_back(d);
      continue;
    }
    p.Pair(d, it->second.back());
    it->second.pop_back();
  }
  auto d = left.begin();
  for (size_t i : ins) {
    if (d == left.end()) break;
    if (p.ins_partner[i] == kNone) p.Pair(*d++, i);
  }
}

void PairIdentical(const std::vector<Change>& changes, const RenameLimits& limits, Pairing& p) {
  struct Group {
    std::vector<size_t> dels, ins;
  };
  std::unordered_map<repo::ObjectId, Group, repo::ObjectIdHash> groups;
  for (size_t d = 0; d < p.dels.size(); ++d) groups[changes[p.dels[d]].from->id].dels.push_back(d);
  for (size_t i = 0; i < p.ins.size(); ++i) {
    auto it = groups.find(changes[p.ins[i]].to->id);
    if (it != groups.end()) it->second.ins.push_back(i);
  }
  auto del_entry = [&](size_t d) -> const ChangeEntry& { return *changes[p.dels[d]].from; };
  auto ins_entry = [&](size_t i) -> const ChangeEntry& { return *changes[p.ins[i]].to; };

  for (auto& [id, g] : groups) {
    if (g.dels.empty() || g.ins.empty()) continue;
    if (g.dels.size() == 1 || g.ins.size() == 1) {
      bool single_del = g.dels.size() == 1;
      const ChangeEntry& single = single_del ? del_entry(g.dels[0]) : ins_entry(g.ins[0]);
      const std::vector<size_t>& several = single_del ? g.ins : g.dels;
      size_t best = kNone;
      int best_likeness = 0;
      for (size_t k : several) {
        const ChangeEntry& other = single_del ? ins_entry(k) : del_entry(k);
        int likeness = PathLikeness(single.path, other.path);
        if (likeness > best_likeness) {
          best_likeness = likeness;
          best = k;
        }
      }
      if (several.size() == 1) best = several[0];  // one to one: paths do not matter
      if (best == kNone) continue;
      size_t d = single_del ? g.dels[0] : best;
      size_t i = single_del ? best : g.ins[0];
      if (repo::NormalizeMode(del_entry(d).mode) == repo::NormalizeMode(ins_entry(i).mode)) p.Pair(d, i);
      continue;
    }
    GroupPaths paths;
    for (size_t d : g.dels) paths.Add(del_entry(d).path);
    for (size_t i : g.ins) paths.Add(ins_entry(i).path);
    if (!PairSeveralByLikeness(g.dels, g.ins, paths, limits.identical_comparisons, p)) {
      PairSeveralByName(g.dels, g.ins, changes, p);
    }
  }
}

// Pairs of two regular files with similar content. Every content is read and
// cut into pieces once; the deletions' pieces go into one index, so each
// insertion meets only the deletions it shares pieces with, and only those
// whose sizes leave the threshold within reach.
Status PairSimilar(const repo::ObjectStore& store, const std::vector<Change>& changes, Pairing& p) {
  std::vector<size_t> cand_dels, cand_ins;
  for (size_t d = 0; d < p.dels.size(); ++d) {
    if (p.del_partner[d] == kNone && changes[p.dels[d]].from->mode == repo::kModeRegular) cand_dels.push_back(d);
  }
  for (size_t i = 0; i < p.ins.size(); ++i) {
    if (p.ins_partner[i] == kNone && changes[p.ins[i]].to->mode == repo::kModeRegular) cand_ins.push_back(i);
  }
  if (cand_dels.empty() || cand_ins.empty()) return {};

  std::vector<ChunkProfile> profiles;
  std::unordered_map<repo::ObjectId, size_t, repo::ObjectIdHash> profile_of;
  // kNone for a file past the big-file threshold: its content is not read, so it
  // is no candidate.
  auto profile = [&](const repo::ObjectId& id) -> Result<size_t> {
    auto it = profile_of.find(id);
    if (it != profile_of.end()) return it->second;
    auto blob = store.Read(id, repo::ObjectType::Blob, kBigFileThreshold);
    if (!blob) return std::unexpected(UnreadableObject(id, blob.error()));
    if (blob->loaded()) profiles.push_back(ChunkProfile::Of(blob->data()));
    const size_t at = blob->loaded() ? profiles.size() - 1 : kNone;
    profile_of.emplace(id, at);
    return at;
  };
  auto profile_all = [&](std::vector<size_t>& cands, std::vector<size_t>& of, auto id_of) -> Status {
    std::vector<size_t> kept;
    for (size_t c : cands) {
      auto pr = profile(id_of(c));
      if (!pr) return std::unexpected(pr.error());
      if (*pr == kNone) continue;
      kept.push_back(c);
      of.push_back(*pr);
    }
    cands.swap(kept);
    return {};
  };

  std::vector<size_t> del_profile, ins_profile;
  auto profiled = profile_all(cand_dels, del_profile, [&](size_t d) { return changes[p.dels[d]].from->id; });
  if (profiled) profiled = profile_all(cand_ins, ins_profile, [&](size_t i) { return changes[p.ins[i]].to->id; });
  if (!profiled) return profiled;
  if (cand_dels.empty() || cand_ins.empty()) return {};

  // Deletions ranked by size, so the sizes within reach of an insertion form one
  // range of ranks; the postings of each piece hash are in rank order.
  std::vector<size_t> by_rank(cand_dels.size());
  for (size_t k = 0; k < by_rank.size(); ++k) by_rank[k] = k;
  std::stable_sort(by_rank.begin(), by_rank.end(), [&](size_t x, size_t y) {
    return profiles[del_profile[x]].size() < profiles[del_profile[y]].size();
  });
  std::vector<uint64_t> rank_size(by_rank.size());
  using Postings = std::vector<std::pair<uint32_t, uint64_t>>;  // (rank, bytes)
  std::unordered_map<uint64_t, Postings> postings;
  size_t piece_kinds = 0;
  for (size_t k : by_rank) piece_kinds += profiles[del_profile[k]].chunks().size();
  postings.reserve(piece_kinds);
  for (size_t r = 0; r < by_rank.size(); ++r) {
    const ChunkProfile& pr = profiles[del_profile[by_rank[r]]];
    rank_size[r] = pr.size();
    for (const auto& [hash, bytes] : pr.chunks()) postings[hash].emplace_back(static_cast<uint32_t>(r), bytes);
  }

  // Pieces that many deletions hold (blank lines, closing braces) would make every
  // insertion meet every deletion. They are left out of the index walk: their
  // share of the common bytes is at most the smaller of the two sides' bytes in
  // such pieces, which rules most pairs out; the rest get the exact share by
  // merging the two short lists of frequent pieces.
  constexpr size_t kFrequent = 64;
  auto frequent = [&](uint64_t hash) {
    auto it = postings.find(hash);
    return it != postings.end() && it->second.size() > kFrequent;
  };
  using Pieces = std::vector<std::pair<uint64_t, uint64_t>>;
  auto split_frequent = [&](const ChunkProfile& pr, Pieces& out) {
    uint64_t total = 0;
    for (const auto& chunk : pr.chunks()) {
      if (frequent(chunk.first)) {
        out.push_back(chunk);
        total += chunk.second;
      }
    }
    return total;
  };
  std::vector<Pieces> rank_frequent(by_rank.size());
  std::vector<uint64_t> rank_frequent_bytes(by_rank.size());
  for (size_t r = 0; r < by_rank.size(); ++r) {
    rank_frequent_bytes[r] = split_frequent(profiles[del_profile[by_rank[r]]], rank_frequent[r]);
  }
  auto frequent_common = [](const Pieces& a, const Pieces& b) {
    uint64_t common = 0;
    for (auto x = a.begin(), y = b.begin(); x != a.end() && y != b.end();) {
      if (x->first < y->first) {
        ++x;
      } else if (y->first < x->first) {
        ++y;
      } else {
        common += std::min(x->second, y->second);
        ++x;
        ++y;
      }
    }
    return common;
  };
  auto reaches = [](uint64_t common, uint64_t larger) {
    return common * 10000 >= static_cast<uint64_t>(kMinContentBasisPoints) * larger;
  };

  std::vector<Candidate> cands;
  std::vector<uint64_t> rare_common(by_rank.size(), 0);
  std::vector<uint32_t> touched;
  Pieces ins_frequent;
  for (size_t k = 0; k < cand_ins.size(); ++k) {
    const ChunkProfile& ip = profiles[ins_profile[k]];
    const uint64_t s = ip.size();
    // Ranks [lo, hi) hold the deletions whose size can still match.
    auto lo_it = std::partition_point(rank_size.begin(), rank_size.end(),
                                      [&](uint64_t x) { return x < s && !SizesCanMatch(x, s); });
    auto hi_it = std::partition_point(lo_it, rank_size.end(), [&](uint64_t x) { return SizesCanMatch(x, s); });
    const uint32_t lo = static_cast<uint32_t>(lo_it - rank_size.begin());
    const uint32_t hi = static_cast<uint32_t>(hi_it - rank_size.begin());
    if (lo == hi) continue;
    const std::string& ins_path = changes[p.ins[cand_ins[k]]].to->path;
    auto consider = [&](uint32_t r, int basis_points) {
      if (basis_points < kMinContentBasisPoints) return;
      size_t d = cand_dels[by_rank[r]];
      int64_t score = RenameScore(basis_points, PathLikeness(changes[p.dels[d]].from->path, ins_path));
      if (score >= kRenameThreshold) cands.push_back({score, d, cand_ins[k]});
    };
    if (s == 0) {
      // Only empty deletions are within reach, and empty contents are alike.
      for (uint32_t r = lo; r < hi; ++r) consider(r, 10000);
      continue;
    }

    ins_frequent.clear();
    const uint64_t ins_frequent_bytes = split_frequent(ip, ins_frequent);
    for (const auto& [hash, bytes] : ip.chunks()) {
      auto it = postings.find(hash);
      if (it == postings.end() || it->second.size() > kFrequent) continue;
      const Postings& list = it->second;
      auto from = std::lower_bound(list.begin(), list.end(), lo,
                                   [](const std::pair<uint32_t, uint64_t>& e, uint32_t v) { return e.first < v; });
      for (; from != list.end() && from->first < hi; ++from) {
        if (rare_common[from->first] == 0) touched.push_back(from->first);
        rare_common[from->first] += std::min(bytes, from->second);
      }
    }
    auto settle = [&](uint32_t r) {
      const uint64_t larger = std::max(s, rank_size[r]);
      uint64_t common = rare_common[r] + std::min(ins_frequent_bytes, rank_frequent_bytes[r]);
      if (!reaches(common, larger)) return;
      common = rare_common[r] + frequent_common(ins_frequent, rank_frequent[r]);
      consider(r, BasisPoints(common, larger));
    };
    // A deletion sharing no rare piece can only reach the threshold through
    // frequent pieces; when this insertion holds too few of those, only the
    // deletions met in the index need a look.
    if (reaches(ins_frequent_bytes, s)) {
      for (uint32_t r = lo; r < hi; ++r) settle(r);
    } else {
      for (uint32_t r : touched) settle(r);
    }
    for (uint32_t r : touched) rare_common[r] = 0;
    touched.clear();
  }
  TakeBestFirst(cands, p);
  return {};
}

}  // namespace

int PathLikeness(std::string_view a, std::string_view b) {
  std::vector<std::string_view> da, db;
  std::string_view na = SplitPath(a, da), nb = SplitPath(b, db);
  return Likeness<std::string_view>(da, db, na, nb);
}

ChunkProfile ChunkProfile::Of(std::string_view content) {
  const bool text = !IsBinaryContent(content);
  std::vector<std::pair<uint64_t, uint64_t>> pieces;
  ChunkProfile out;
  PieceHasher hasher;
  uint64_t n = 0;
  const size_t size = content.size();
  for (size_t k = 0; k < size; ++k) {
    const unsigned char c = static_cast<unsigned char>(content[k]);
    if (text && c == '\r' && k + 1 < size && content[k + 1] == '\n') continue;
    hasher.Add(c);
    ++n;
    if (c == '\n' || n == kMaxPiece) {
      pieces.emplace_back(hasher.Finish(n), n);
      out.size_ += n;
      hasher = PieceHasher();
      n = 0;
    }
  }
  if (n > 0) {
    pieces.emplace_back(hasher.Finish(n), n);
    out.size_ += n;
  }
  std::sort(pieces.begin(), pieces.end());
  for (const auto& [hash, bytes] : pieces) {
    if (!out.chunks_.empty() && out.chunks_.back().first == hash) {
      out.chunks_.back().second += bytes;
    } else {
      out.chunks_.emplace_back(hash, bytes);
    }
  }
  return out;
}

int ContentSimilarity(const ChunkProfile& a, const ChunkProfile& b) {
  uint64_t common = 0;
  auto x = a.chunks().begin(), y = b.chunks().begin();
  while (x != a.chunks().end() && y != b.chunks().end()) {
    if (x->first < y->first) {
      ++x;
    } else if (y->first < x->first) {
      ++y;
    } else {
      common += std::min(x->second, y->second);
      ++x;
      ++y;
    }
  }
  return BasisPoints(common, std::max(a.size(), b.size()));
}

Result<std::vector<Change>> PairRenames(const repo::ObjectStore& store, std::vector<Change> changes,
                                        const RenameLimits& limits) {
  Pairing p;
  for (size_t k = 0; k < changes.size(); ++k) {
    if (changes[k].IsDeletion()) p.dels.push_back(k);
    if (changes[k].IsInsertion()) p.ins.push_back(k);
  }
  if (p.dels.empty() || p.ins.empty()) return changes;
  p.del_partner.assign(p.dels.size(), kNone);
  p.ins_partner.assign(p.ins.size(), kNone);

  PairIdentical(changes, limits, p);
  if (auto st = PairSimilar(store, changes, p); !st) return std::unexpected(st.error());

  std::vector<bool> absorbed(changes.size(), false);
  for (size_t i = 0; i < p.ins.size(); ++i) {
    if (p.ins_partner[i] != kNone) absorbed[p.ins[i]] = true;
  }
  for (size_t d = 0; d < p.dels.size(); ++d) {
    if (p.del_partner[d] != kNone) changes[p.dels[d]].to = std::move(changes[p.ins[p.del_partner[d]]].to);
  }
  std::vector<Change> out;
  out.reserve(changes.size());
  for (size_t k = 0; k < changes.size(); ++k) {
    if (!absorbed[k]) out.push_back(std::move(changes[k]));
  }
  return out;
}

}  // namespace quorvix::diffstat

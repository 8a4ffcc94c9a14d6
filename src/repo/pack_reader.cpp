#include "repo/pack_reader.h"

#include <algorithm>
#include <memory>

#include "repo/pack_cache.h"
#include "repo/pack_delta.h"
#include "repo/pack_mapping.h"
#include "support/per_thread.h"
#include "support/platform.h"

namespace quorvix::repo {

namespace {

// Deeper than any chain git writes (at most 4095): a chain this long is forged.
constexpr size_t kMaxChain = 10000;
// Packs that cannot be read named in an error, of the thousands there may be.
constexpr size_t kUnreadableNamed = 3;

using Buffer = std::shared_ptr<char[]>;

Buffer Allocate(uint64_t size) { return std::make_shared_for_overwrite<char[]>(std::max<uint64_t>(size, 1)); }

// This thread's room for a delta's data, which is needed only until it is applied:
// one for the delta a read asked for (inflated first, as it declares the result's
// size), one for the deltas below it.
struct Room {
  std::unique_ptr<char[]> data;
  uint64_t capacity = 0;

  char* Get(uint64_t size) {
    if (size > capacity || !data) {
      data.reset();
      data = std::make_unique_for_overwrite<char[]>(std::max<uint64_t>(size, 1));
      capacity = std::max<uint64_t>(size, 1);
    }
    return data.get();
  }
};
struct TopRoomOf : Room {};
struct DeltaRoomOf : Room {};

char* TopRoom(uint64_t size) { return PerThread<TopRoomOf>().Get(size); }

char* DeltaRoom(uint64_t size) { return PerThread<DeltaRoomOf>().Get(size); }

Error corrupt(const ObjectId& id, const std::string& why) {
  return Error("corrupt object " + id.Hex() + ": " + why, ErrorCode::Corrupt);
}

}  // namespace

PackReader::PackReader(std::vector<std::unique_ptr<Pack>> packs, size_t cache_bytes, OutsideBase outside,
                       std::string unreadable)
    : packs_(std::move(packs)),
      cache_(std::make_unique<ResolvedCache>(cache_bytes)),
      outside_(std::move(outside)),
      unreadable_(std::move(unreadable)) {}

PackReader::~PackReader() = default;

std::unique_ptr<PackReader> PackReader::Open(const std::vector<std::string>& object_dirs, size_t cache_bytes,
                                             OutsideBase outside, size_t hash_size) {
  std::vector<std::unique_ptr<Pack>> packs, disagreeing;
  std::string unreadable;
  size_t unreadable_count = 0;
  for (const std::string& dir : object_dirs) {
    std::string pack_dir = dir + "/pack";
    auto listed = platform::ListDirectory(pack_dir);
    if (!listed) continue;
    std::vector<std::string> names;
    for (std::string_view n : *listed) {
      if (n.size() > 5 && n.ends_with(".pack")) names.emplace_back(n.substr(0, n.size() - 5));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& stem : names) {
      auto pack = std::make_unique<Pack>();
      std::string base = pack_dir + "/" + stem;
      if (!pack->Open(base + ".idx", base + ".pack", hash_size)) {
        // A pack without its index yet (a fetch under way) is no pack, as for git.
        if (!pack->problem.empty() && platform::Stat(base + ".idx")) {
          if (++unreadable_count <= kUnreadableNamed) {
            unreadable += (unreadable.empty() ? "" : "; ") + pack->problem;
          }
        }
        continue;
      }
      (pack->agrees ? packs : disagreeing).push_back(std::move(pack));
    }
  }
  for (auto& pack : disagreeing) packs.push_back(std::move(pack));
  if (unreadable_count > kUnreadableNamed) {
    unreadable += "; and " + std::to_string(unreadable_count - kUnreadableNamed) + " more packs";
  }
  return std::unique_ptr<PackReader>(
      new PackReader(std::move(packs), cache_bytes, std::move(outside), std::move(unreadable)));
}

size_t PackReader::pack_count() const {
  return static_cast<size_t>(
      std::count_if(packs_.begin(), packs_.end(), [](const std::unique_ptr<Pack>& p) { return p->agrees; }));
}

std::optional<PackReader::Location> PackReader::Find(const ObjectId& id) const {
  for (const auto& pack : packs_) {
    if (!pack->agrees) break;
    auto i = pack->Position(id);
    if (!i) continue;
    if (auto at = pack->OffsetAt(*i)) return Location{pack.get(), *at};
  }
  return std::nullopt;
}

Result<RawObject> PackReader::Read(const ObjectId& id, uint64_t max_size) const {
  std::optional<Error> failed;
  for (const auto& pack : packs_) {
    auto i = pack->Position(id);
    if (!i) continue;
    Result<RawObject> got = std::unexpected(corrupt(id, pack->problem));
    if (pack->agrees) {
      if (auto at = pack->OffsetAt(*i)) {
        got = Resolve(id, Location{pack.get(), *at}, max_size);
      } else {
        got = std::unexpected(corrupt(id, "its offset in the index of " + pack->path + " is outside the pack"));
      }
    }
    if (got) return got;
    if (!failed) failed = got.error();  // another copy may be whole
  }
  if (failed) return std::unexpected(*failed);
  return Fail("object not found", ErrorCode::NotFound);
}

Result<RawObject> PackReader::Resolve(const ObjectId& id, Location at, uint64_t max_size) const {
  // Down the chain of deltas to a base: one cached, a whole entry, or an object
  // outside the packs. Only headers are read on the way down.
  struct Step {
    Location at;
    Pack::Entry entry;
  };
  std::vector<Step> deltas;
  std::optional<RawObject> base;
  std::optional<Step> whole;
  std::optional<ObjectId> outside_id;
  for (Location cur = at;;) {
    if ((base = cache_->Get(cur.pack, cur.offset))) break;
    Pack::Entry e;
    if (!cur.pack->ReadEntry(cur.offset, e))
      return std::unexpected(corrupt(id, "damaged entry at " + cur.pack->Where(cur.offset)));
    if (e.type != Pack::kOfsDelta && e.type != Pack::kRefDelta) {
      whole = Step{cur, e};
      break;
    }
    if (deltas.size() == kMaxChain) {
      return std::unexpected(corrupt(id, "delta chain longer than " + std::to_string(kMaxChain) + " steps"));
    }
    deltas.push_back({cur, e});
    if (e.type == Pack::kOfsDelta) {
      cur.offset = e.base_at;  // always earlier in the same pack
      continue;
    }
    auto next = Find(e.base_id);
    if (!next) {
      outside_id = e.base_id;
      break;
    }
    // Any loop passes through a base by name, so checking those finds it.
    for (const Step& s : deltas) {
      if (s.at == *next) return std::unexpected(corrupt(id, "delta chain returns to an entry already seen"));
    }
    cur = *next;
  }

  auto outside_base = [&](uint64_t limit) -> Result<RawObject> {
    Result<RawObject> got = outside_ ? outside_(*outside_id, limit) : Fail("object not found", ErrorCode::NotFound);
    if (!got && got.error().Has(ErrorCode::NotFound)) {
      return std::unexpected(corrupt(id, "delta base " + outside_id->Hex() + " not found"));
    }
    return got;
  };
  ObjectType type = ObjectType::Bad;
  uint64_t base_size = 0;
  if (base) {
    type = base->type();
    base_size = base->size();
  } else if (whole) {
    type = static_cast<ObjectType>(whole->entry.type);
    base_size = whole->entry.size;
  } else {
    auto header = outside_base(0);
    if (!header) return std::unexpected(header.error());
    type = header->type();
    base_size = header->size();
  }

  // The result's size: the base's, or the one the delta asked for declares.
  uint64_t size = 0;
  const uint8_t* top = nullptr;
  if (deltas.empty()) {
    size = base ? base->size() : whole->entry.size;
  } else {
    const Step& s = deltas.front();
    char* room = TopRoom(s.entry.size);
    if (!s.at.pack->Inflate(s.entry, room)) {
      return std::unexpected(corrupt(id, "cannot inflate the entry at " + s.at.pack->Where(s.at.offset)));
    }
    top = reinterpret_cast<const uint8_t*>(room);
    const uint8_t* p = top;
    uint64_t source = 0;
    if (!ReadDeltaSize(p, top + s.entry.size, source) || !ReadDeltaSize(p, top + s.entry.size, size)) {
      return std::unexpected(corrupt(id, "damaged delta at " + s.at.pack->Where(s.at.offset)));
    }
  }
  if (size > max_size) return RawObject::HeaderOnly(type, size);
  // An object the chain builds on the way up counts as the result does: one past
  // the bound makes the result known by its header alone, however small it is.
  if (!deltas.empty() && base_size > max_size) return RawObject::HeaderOnly(type, size);

  if (!base && whole) {
    Buffer data = Allocate(whole->entry.size);
    if (!whole->at.pack->Inflate(whole->entry, data.get())) {
      return std::unexpected(corrupt(id, "cannot inflate the entry at " + whole->at.pack->Where(whole->at.offset)));
    }
    std::string_view view(data.get(), static_cast<size_t>(whole->entry.size));
    base = RawObject(std::move(data), type, view);
    // A walk reads each commit once, and commits are seldom a delta's base: kept,
    // they would only push the trees and blobs out.
    if (type != ObjectType::Commit) cache_->Put(whole->at.pack, whole->at.offset, *base);
  } else if (!base) {
    auto got = outside_base(ObjectStore::kAnySize);
    if (!got) return std::unexpected(got.error());
    base = std::move(*got);
  }
  // Back up the chain; the delta asked for was inflated already.
  for (size_t k = deltas.size(); k-- > 0;) {
    const Step& s = deltas[k];
    const uint8_t* d = top;
    if (k != 0) {
      char* room = DeltaRoom(s.entry.size);
      if (!s.at.pack->Inflate(s.entry, room)) {
        return std::unexpected(corrupt(id, "cannot inflate the entry at " + s.at.pack->Where(s.at.offset)));
      }
      d = reinterpret_cast<const uint8_t*>(room);
      const uint8_t* p = d;
      uint64_t source = 0, built = 0;
      if (ReadDeltaSize(p, d + s.entry.size, source) && ReadDeltaSize(p, d + s.entry.size, built) && built > max_size) {
        return RawObject::HeaderOnly(type, size);
      }
    }
    auto next = ApplyDelta(*base, d, d + s.entry.size);
    if (!next) {
      return std::unexpected(
          corrupt(id, "the delta at " + s.at.pack->Where(s.at.offset) + " does not apply to its base"));
    }
    cache_->Put(s.at.pack, s.at.offset, *next);
    base = std::move(next);
  }
  return std::move(*base);
}

}  // namespace quorvix::repo

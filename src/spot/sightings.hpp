// The accepted spots of the last ten minutes, for the duplicate rule.
// Internal to the decision path.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "spot/spot.hpp"

namespace tallywick::spot {

// One accepted spot: call, frequency and the time it was heard (nanoseconds
// since the Unix epoch).
struct Sighting {
  std::string call;
  Freq hz = 0;
  std::int64_t at = 0;
  friend bool operator==(const Sighting&, const Sighting&) = default;
};

// Sightings kept three ways so that every operation the path needs costs
// O(1) whatever the count (a busy skimmer leaves tens of thousands):
//  - an accepted-order list (Recent writes the sightings in that order),
//  - a hash table by call (the duplicate test and Unsent look at one call's
//    sightings only),
//  - a time order for expiry: times arrive nearly sorted (several inputs
//    stamp their spots a little out of step), so a sorted deque takes almost
//    every time at its back, and the few that are far out of order go to a
//    small min-heap. Expiry pops from the fronts of both, so it removes
//    exactly the sightings at or before the limit without a scan.
class Sightings {
 public:
  static std::uint32_t Hash(std::string_view call) {
    auto h = std::hash<std::string_view>{}(call);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }

  // Starts loading what the next check of this call will touch, so the
  // memory reads overlap the caller's own work (a hint; no effect on results).
  void Prefetch(std::uint32_t hash) const;
  // The second step: the sighting the call's bucket points to.
  void PrefetchEntry(std::uint32_t hash) const;
  // Forgets every sighting stamped at or before limit.
  void Expire(std::int64_t limit);
  // True when a sighting of this call lies within d hertz of hz.
  bool Near(std::string_view call, std::uint32_t hash, Freq hz, Freq d) const;
  void Add(std::string_view call, std::uint32_t hash, Freq hz, std::int64_t at);
  // Forgets every sighting equal in call, frequency and time.
  void Remove(std::string_view call, std::uint32_t hash, Freq hz, std::int64_t at);
  void Clear();

  std::size_t Size() const { return live_; }
  // Calls f(const Sighting&) for each sighting, oldest accepted first.
  template <typename F>
  void ForEach(F&& f) const {
    for (std::uint32_t i = head_; i != kNone; i = slab_[i].next) f(slab_[i].s);
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  static constexpr std::size_t kScanBack = 8;  // how far out of order the deque takes a time

  struct Entry {
    Sighting s;
    std::uint32_t hash = 0;
    std::uint32_t gen = 0;  // changes when the slot is freed, so old stamps are known
    std::uint32_t prev = kNone, next = kNone;
  };
  struct Stamp {
    std::int64_t at;
    std::uint32_t slot;
    std::uint32_t gen;
  };
  struct Later {
    bool operator()(const Stamp& a, const Stamp& b) const { return a.at > b.at; }
  };

  bool current(const Stamp& st) const { return slab_[st.slot].gen == st.gen; }
  void drop(std::uint32_t slot);
  void tableInsert(std::uint32_t slot);
  void tableErase(std::uint32_t slot);
  void rehash(std::size_t capacity);
  void stamp(std::uint32_t slot);
  void maybeCompact();

  std::vector<Entry> slab_;
  std::vector<std::uint32_t> free_;
  std::uint32_t head_ = kNone, tail_ = kNone;
  // Open addressing with linear probing. The hash beside the slot spares a
  // visit to the slab for every other call on the probe run.
  struct Bucket {
    std::uint32_t hash = 0;
    std::uint32_t slot = kNone;  // kNone: empty
  };
  std::vector<Bucket> table_;
  std::deque<Stamp> sorted_;          // non-decreasing times
  std::vector<Stamp> late_;           // min-heap of the times that came far out of order
  std::size_t live_ = 0;
  std::size_t stale_ = 0;  // stamps whose sighting is gone
};

}  // namespace tallywick::spot

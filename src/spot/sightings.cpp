#include "spot/sightings.hpp"

#include <algorithm>

namespace tallywick::spot {

void Sightings::Expire(std::int64_t limit) {
  while (!sorted_.empty() && sorted_.front().at <= limit) {
    Stamp st = sorted_.front();
    sorted_.pop_front();
    if (current(st)) drop(st.slot);
    else --stale_;
  }
  while (!late_.empty() && late_.front().at <= limit) {
    std::pop_heap(late_.begin(), late_.end(), Later{});
    Stamp st = late_.back();
    late_.pop_back();
    if (current(st)) drop(st.slot);
    else --stale_;
  }
  maybeCompact();
}

bool Sightings::Near(std::string_view call, std::uint32_t hash, Freq hz, Freq d) const {
  if (table_.empty()) return false;
  std::size_t mask = table_.size() - 1;
  for (std::size_t i = hash & mask; table_[i].slot != kNone; i = (i + 1) & mask) {
    if (table_[i].hash != hash) continue;
    const Entry& e = slab_[table_[i].slot];
    if (near(e.s.hz, hz, d) && e.s.call == call) return true;
  }
  return false;
}

namespace {
inline void prefetch([[maybe_unused]] const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#endif
}
}  // namespace

void Sightings::Prefetch(std::uint32_t hash) const {
  if (table_.empty()) return;
  std::size_t mask = table_.size() - 1;
  prefetch(&table_[hash & mask]);
  // The oldest sighting is the next to expire; its bucket is cleared then.
  if (!sorted_.empty()) prefetch(&table_[slab_[sorted_.front().slot].hash & mask]);
}

void Sightings::PrefetchEntry(std::uint32_t hash) const {
  if (table_.empty()) return;
  std::size_t mask = table_.size() - 1;
  for (std::size_t i = hash & mask; table_[i].slot != kNone; i = (i + 1) & mask) {
    if (table_[i].hash == hash) {
      prefetch(&slab_[table_[i].slot]);
      return;
    }
  }
}

void Sightings::Add(std::string_view call, std::uint32_t hash, Freq hz, std::int64_t at) {
  if ((live_ + 1) * 2 > table_.size()) rehash(std::max<std::size_t>(16, table_.size() * 2));
  std::uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(slab_.size());
    slab_.emplace_back();
  }
  Entry& e = slab_[slot];
  e.s.call.assign(call);
  e.s.hz = hz;
  e.s.at = at;
  e.hash = hash;
  e.prev = tail_;
  e.next = kNone;
  if (tail_ != kNone) slab_[tail_].next = slot;
  else head_ = slot;
  tail_ = slot;
  ++live_;
  tableInsert(slot);
  stamp(slot);
}

void Sightings::Remove(std::string_view call, std::uint32_t hash, Freq hz, std::int64_t at) {
  // Dropping reorders the probe run, so look again after each.
  for (bool found = true; found && !table_.empty();) {
    found = false;
    std::size_t mask = table_.size() - 1;
    for (std::size_t i = hash & mask; table_[i].slot != kNone; i = (i + 1) & mask) {
      if (table_[i].hash != hash) continue;
      const Entry& e = slab_[table_[i].slot];
      if (e.s.hz == hz && e.s.at == at && e.s.call == call) {
        drop(table_[i].slot);
        ++stale_;
        found = true;
        break;
      }
    }
  }
  maybeCompact();
}

void Sightings::Clear() { *this = Sightings(); }

void Sightings::drop(std::uint32_t slot) {
  Entry& e = slab_[slot];
  tableErase(slot);
  if (e.prev != kNone) slab_[e.prev].next = e.next;
  else head_ = e.next;
  if (e.next != kNone) slab_[e.next].prev = e.prev;
  else tail_ = e.prev;
  e.prev = e.next = kNone;
  ++e.gen;
  free_.push_back(slot);
  --live_;
}

void Sightings::tableInsert(std::uint32_t slot) {
  std::size_t mask = table_.size() - 1;
  std::size_t i = slab_[slot].hash & mask;
  while (table_[i].slot != kNone) i = (i + 1) & mask;
  table_[i] = {slab_[slot].hash, slot};
}

void Sightings::tableErase(std::uint32_t slot) {
  std::size_t mask = table_.size() - 1;
  std::size_t hole = slab_[slot].hash & mask;
  while (table_[hole].slot != slot) hole = (hole + 1) & mask;
  // Backward shift: move up every later entry of the run whose home is not
  // between the hole and its place, so probes never meet a gap too early.
  for (std::size_t j = (hole + 1) & mask; table_[j].slot != kNone; j = (j + 1) & mask) {
    std::size_t home = table_[j].hash & mask;
    bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
    if (movable) {
      table_[hole] = table_[j];
      hole = j;
    }
  }
  table_[hole] = Bucket{};
}

void Sightings::rehash(std::size_t capacity) {
  table_.assign(capacity, Bucket{});
  for (std::uint32_t i = head_; i != kNone; i = slab_[i].next) tableInsert(i);
}

void Sightings::stamp(std::uint32_t slot) {
  Stamp st{slab_[slot].s.at, slot, slab_[slot].gen};
  if (sorted_.empty() || st.at >= sorted_.back().at) {
    sorted_.push_back(st);
    return;
  }
  // The last time is later: look a few places back for where this one goes.
  std::size_t pos = sorted_.size() - 1;
  for (std::size_t steps = 1; pos > 0 && sorted_[pos - 1].at > st.at; --pos) {
    if (++steps > kScanBack) {
      late_.push_back(st);
      std::push_heap(late_.begin(), late_.end(), Later{});
      return;
    }
  }
  sorted_.insert(sorted_.begin() + static_cast<std::ptrdiff_t>(pos), st);
}

// Rebuilds everything from the live sightings once most of what is held is
// dead weight: stale stamps left by Remove, or a slab and table sized for a
// crowd that has expired. Each rebuild is paid for by the removals before it.
void Sightings::maybeCompact() {
  constexpr std::size_t kFloor = 1024;
  bool staleHeavy = stale_ > kFloor && stale_ > live_;
  bool oversized = slab_.size() > kFloor && live_ * 8 < slab_.size();
  if (!staleHeavy && !oversized) return;
  std::vector<Sighting> keep;
  keep.reserve(live_);
  for (std::uint32_t i = head_; i != kNone; i = slab_[i].next) keep.push_back(std::move(slab_[i].s));
  Clear();
  for (auto& s : keep) Add(s.call, Hash(s.call), s.hz, s.at);
}

}  // namespace tallywick::spot

// The scoring index: built from two streams over the archive, kept small.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "base/text.hpp"
#include "bust/internal.hpp"
#include "calls/calls.hpp"

namespace tallywick::bust {

using namespace internal;

namespace {

constexpr auto span = std::chrono::minutes(10);

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <typename V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

struct Bucket {
  std::uint32_t band;
  std::int64_t khz;
  friend bool operator==(const Bucket&, const Bucket&) = default;
};
struct BucketHash {
  std::size_t operator()(const Bucket& b) const noexcept {
    return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(b.khz) * 0x9E3779B97F4A7C15ull ^ b.band);
  }
};

// One other skimmer's spot near some own spot.
struct Entry {
  std::int64_t at;  // nanoseconds since the epoch
  double khz;
  std::uint32_t spotter;
  std::uint32_t call;
};

// The first three distinct skimmers, as ids counted from 1 (0: none).
struct Three {
  std::array<std::uint32_t, 3> ids{};
  void add(std::uint32_t id) {
    for (auto& slot : ids) {
      if (slot == id) return;
      if (slot == 0) {
        slot = id;
        return;
      }
    }
  }
  int count() const { return (ids[0] != 0) + (ids[1] != 0) + (ids[2] != 0); }
};

std::int64_t nanos(base::Time t) { return t.time_since_epoch().count(); }

// Every call of the day once, with the first three skimmers that heard it:
// open addressing over half-cache-line slots that hold short calls
// themselves, so that a look-up usually touches one line of memory.
class CallTable {
 public:
  struct Slot {
    char key[15];
    std::uint8_t len;  // longKey: the call is only in names_
    std::uint32_t id;  // counted from 1; 0: empty
    Three three;
  };
  static constexpr std::uint8_t longKey = 255;

  CallTable() : slots_(1024) {}

  // The call's slot, added when missing.
  Slot& Get(std::string_view call) {
    std::size_t i = find(call);
    if (slots_[i].id != 0) return slots_[i];
    if ((names_.size() + 1) * 10 > slots_.size() * 7) {
      grow();
      i = find(call);
    }
    names_.emplace_back(call);
    put(slots_[i], call, static_cast<std::uint32_t>(names_.size()));
    return slots_[i];
  }
  const Slot* Find(std::string_view call) const {
    const Slot& s = slots_[find(call)];
    return s.id ? &s : nullptr;
  }
  const std::string& Name(std::uint32_t id) const { return names_[id - 1]; }
  std::size_t Size() const { return names_.size(); }

 private:
  static std::size_t hash(std::string_view s) { return std::hash<std::string_view>{}(s); }
  bool holds(const Slot& s, std::string_view call) const {
    if (s.len == longKey) return names_[s.id - 1] == call;
    return s.len == call.size() && std::memcmp(s.key, call.data(), call.size()) == 0;
  }
  // The call's slot, or the empty one where it would go.
  std::size_t find(std::string_view call) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(call) & mask;; i = (i + 1) & mask)
      if (slots_[i].id == 0 || holds(slots_[i], call)) return i;
  }
  static void put(Slot& s, std::string_view call, std::uint32_t id) {
    s.id = id;
    if (call.size() <= sizeof s.key) {
      s.len = static_cast<std::uint8_t>(call.size());
      std::memcpy(s.key, call.data(), call.size());
    } else {
      s.len = longKey;
    }
  }
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old)
      if (s.id != 0) slots_[find(names_[s.id - 1])] = s;
  }

  std::vector<Slot> slots_;  // a power of two
  std::vector<std::string> names_;
};

}  // namespace

struct Index::Data {
  std::string own;
  std::vector<std::string> spotters;  // by id - 1
  TextMap<std::uint32_t> bands;       // the own spots' bands
  CallTable calls;                    // the own spots' calls come first: ids 1 to ownCalls
  std::uint32_t ownCalls = 0;
  std::vector<std::unordered_map<std::uint32_t, Three>> byBand;  // own call id - 1 → band → skimmers
  std::unordered_map<Bucket, std::vector<Entry>, BucketHash> near;

  const std::vector<Entry>* bucket(std::uint32_t band, std::int64_t khz) const {
    auto it = near.find(Bucket{band, khz});
    return it == near.end() ? nullptr : &it->second;
  }
};

Index::Index() : d_(std::make_unique<Data>()) {}
Index::~Index() = default;
Index::Index(Index&&) noexcept = default;
Index& Index::operator=(Index&&) noexcept = default;

const std::string& Index::own() const { return d_->own; }

std::vector<Spot> Index::window(const Spot& s) const {
  std::vector<Spot> out;
  auto band = d_->bands.find(s.band);
  if (band == d_->bands.end()) return out;
  const std::int64_t from = nanos(s.at - span), to = nanos(s.at + span);
  const std::int64_t k = wholeKHz(s.khz);
  for (std::int64_t b = k - 2; b <= k + 2; ++b) {
    const auto* list = d_->bucket(band->second, b);
    if (!list) continue;
    auto it = std::lower_bound(list->begin(), list->end(), from, [](const Entry& e, std::int64_t t) { return e.at < t; });
    for (; it != list->end() && it->at <= to; ++it) {
      double d = it->khz - s.khz;
      if (d < -1.0 || d > 1.0) continue;
      out.push_back(Spot{d_->spotters[it->spotter - 1], it->khz, s.band, d_->calls.Name(it->call),
                         base::Time(base::Time::duration(it->at))});
    }
  }
  return out;
}

std::vector<Spot> Index::heard(const Spot& s) const {
  auto w = window(s);
  std::erase_if(w, [&](const Spot& o) { return o.call != s.call; });
  return w;
}

int Index::spotters(std::string_view call, std::string_view band) const {
  const auto* c = d_->calls.Find(call);
  if (!c) return 0;
  if (band.empty()) return c->three.count();
  auto b = d_->bands.find(band);
  if (c->id > d_->ownCalls || b == d_->bands.end()) return 0;
  const auto& per = d_->byBand[c->id - 1];
  auto it = per.find(b->second);
  return it == per.end() ? 0 : it->second.count();
}

// Builds an index from the own spots and the archive's second stream.
struct Builder {
  Index index;
  Index::Data& d = *index.d_;
  // The own spots' times by bucket, sorted: the near test.
  std::unordered_map<Bucket, std::vector<std::int64_t>, BucketHash> wanted;
  struct Skimmer {
    std::uint32_t id;  // 0: the node itself
  };
  TextMap<Skimmer> skimmers;  // by the row's text as it stands
  std::string scratch;

  Builder(const std::string& spotter, const std::vector<Spot>& own) {
    d.own = calls::Base(spotter);
    for (const Spot& s : own) {
      auto [band, added] = d.bands.try_emplace(s.band, static_cast<std::uint32_t>(d.bands.size()));
      const std::int64_t k = wholeKHz(s.khz);
      for (std::int64_t b = k - 2; b <= k + 2; ++b) wanted[Bucket{band->second, b}].push_back(nanos(s.at));
      d.calls.Get(s.call);
    }
    d.ownCalls = static_cast<std::uint32_t>(d.calls.Size());
    d.byBand.resize(d.ownCalls);
    for (auto& [_, times] : wanted) std::sort(times.begin(), times.end());
  }

  bool isNear(const std::vector<std::int64_t>& times, std::int64_t t) const {
    auto it = std::lower_bound(times.begin(), times.end(), t - std::chrono::nanoseconds(span).count());
    return it != times.end() && *it <= t + std::chrono::nanoseconds(span).count();
  }

  void add(const RowView& o) {
    auto sk = skimmers.find(o.spotter);
    if (sk == skimmers.end()) {
      std::string name = base::ToUpper(base::TrimSpace(o.spotter));
      std::uint32_t id = 0;
      if (calls::Base(name) != d.own) {
        d.spotters.push_back(name);
        id = static_cast<std::uint32_t>(d.spotters.size());
      }
      sk = skimmers.emplace(std::string(o.spotter), Skimmer{id}).first;
    }
    const std::uint32_t who = sk->second.id;
    if (who == 0) return;  // the node's own spots, under any node suffix

    auto& c = d.calls.Get(baseCall(o.call, scratch));
    c.three.add(who);
    const std::uint32_t call = c.id;

    auto band = d.bands.find(o.band);
    if (band == d.bands.end()) return;  // no own spot on this band
    if (call <= d.ownCalls) d.byBand[call - 1][band->second].add(who);
    const Bucket key{band->second, wholeKHz(o.khz)};
    auto w = wanted.find(key);
    if (w == wanted.end() || !isNear(w->second, nanos(o.at))) return;
    d.near[key].push_back(Entry{nanos(o.at), o.khz, who, call});
  }

  Index finish() {
    for (auto& [_, list] : d.near)
      std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.at < b.at; });
    return std::move(index);
  }
};

base::Result<Loaded> Read(const std::filesystem::path& path, std::string_view spotter, base::Time day,
                          std::optional<std::vector<Spot>> own) {
  const std::string id = base::ToUpper(spotter);
  const DayKey key = DayKey::Of(day);
  if (!own) {
    // Only the node's rows are made into spots.
    own.emplace();
    Spot s;
    auto err = scan(path, maxUnpacked, [&](Record r) -> base::Error {
      if (!r.empty() && base::EqualFold(base::TrimSpace(r[0]), id) && rowInto(r, key, s) && s.spotter == id)
        own->push_back(s);
      return {};
    });
    if (err) return {Loaded{}, err};
  }
  Builder b(id, *own);
  RowView v;
  auto err = scan(path, maxUnpacked, [&](Record r) -> base::Error {
    if (rowView(r, key, v)) b.add(v);
    return {};
  });
  if (err) return {Loaded{}, err};
  return base::Result<Loaded>{Loaded{std::move(*own), b.finish()}, base::Error()};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace tallywick::bust

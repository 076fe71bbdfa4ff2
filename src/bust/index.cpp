// The scoring index: built from two streams over the archive, kept small.
#include <algorithm>
#include <array>
#include <cmath>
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

}  // namespace

struct Index::Data {
  std::string own;
  std::vector<std::string> spotters;  // by id - 1
  TextMap<std::uint32_t> bands;       // the own spots' bands
  TextMap<std::uint32_t> callIds;
  std::vector<const std::string*> callNames;  // by id - 1
  std::vector<Three> anyBand;                 // by call id - 1
  TextMap<std::unordered_map<std::uint32_t, Three>> byBand;  // own calls only: call → band → skimmers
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
      out.push_back(Spot{d_->spotters[it->spotter - 1], it->khz, s.band, *d_->callNames[it->call - 1],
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
  if (band.empty()) {
    auto it = d_->callIds.find(call);
    return it == d_->callIds.end() ? 0 : d_->anyBand[it->second - 1].count();
  }
  auto c = d_->byBand.find(call);
  auto b = d_->bands.find(band);
  if (c == d_->byBand.end() || b == d_->bands.end()) return 0;
  auto it = c->second.find(b->second);
  return it == c->second.end() ? 0 : it->second.count();
}

// Builds an index from the own spots and the archive's second stream.
struct Builder {
  Index index;
  Index::Data& d = *index.d_;
  // The own spots' times by bucket, sorted: the near test.
  std::unordered_map<Bucket, std::vector<std::int64_t>, BucketHash> wanted;
  struct Skimmer {
    std::uint32_t id;
    bool own;
  };
  TextMap<Skimmer> skimmers;

  Builder(const std::string& spotter, const std::vector<Spot>& own) {
    d.own = calls::Base(spotter);
    for (const Spot& s : own) {
      auto [band, added] = d.bands.try_emplace(s.band, static_cast<std::uint32_t>(d.bands.size()));
      const std::int64_t k = wholeKHz(s.khz);
      for (std::int64_t b = k - 2; b <= k + 2; ++b) wanted[Bucket{band->second, b}].push_back(nanos(s.at));
      d.byBand.try_emplace(s.call);
    }
    for (auto& [_, times] : wanted) std::sort(times.begin(), times.end());
  }

  bool isNear(const std::vector<std::int64_t>& times, std::int64_t t) const {
    auto it = std::lower_bound(times.begin(), times.end(), t - std::chrono::nanoseconds(span).count());
    return it != times.end() && *it <= t + std::chrono::nanoseconds(span).count();
  }

  void add(const Spot& o) {
    auto sk = skimmers.find(o.spotter);
    if (sk == skimmers.end()) {
      bool own = calls::Base(o.spotter) == d.own;
      std::uint32_t id = 0;
      if (!own) {
        d.spotters.push_back(o.spotter);
        id = static_cast<std::uint32_t>(d.spotters.size());
      }
      sk = skimmers.emplace(o.spotter, Skimmer{id, own}).first;
    }
    if (sk->second.own) return;
    const std::uint32_t who = sk->second.id;

    auto [c, added] = d.callIds.try_emplace(o.call, 0);
    if (added) {
      d.callNames.push_back(&c->first);
      d.anyBand.emplace_back();
      c->second = static_cast<std::uint32_t>(d.callNames.size());
    }
    const std::uint32_t call = c->second;
    d.anyBand[call - 1].add(who);

    auto band = d.bands.find(o.band);
    if (band == d.bands.end()) return;  // no own spot on this band
    if (auto mine = d.byBand.find(o.call); mine != d.byBand.end()) mine->second[band->second].add(who);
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
  if (!own) {
    own.emplace();
    auto err = each(path, day, [&](const Spot& s) {
      if (s.spotter == id) own->push_back(s);
    });
    if (err) return {Loaded{}, err};
  }
  Builder b(id, *own);
  if (auto err = each(path, day, [&](const Spot& o) { b.add(o); })) return {Loaded{}, err};
  return base::Result<Loaded>{Loaded{std::move(*own), b.finish()}, base::Error()};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace tallywick::bust

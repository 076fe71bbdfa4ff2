#include "spot/path.hpp"

#include <array>
#include <limits>

namespace tallywick::spot {

namespace {

// The NCDXF/IARU international beacon project.
constexpr std::array<std::string_view, 18> kNCDXFCalls = {
    "4U1UN", "VE8AT",  "W6WX",  "KH6RS", "ZL6B",  "VK6RBP", "JA2IGY", "RR9O", "VR2B",
    "4S7B",  "ZS6DN",  "5Z4B",  "4X6TU", "OH2B",  "CS3B",   "LU4AA",  "OA4B", "YV5B"};
constexpr std::array<Freq, 5> kNCDXFFreqs = {14100000, 18110000, 21150000, 24930000, 28200000};

constexpr Freq kBeaconSpan = 4999;
constexpr Freq kDuplicateSpan = 1000;
constexpr std::int64_t kTenMinutes = 600'000'000'000;  // nanoseconds
constexpr Freq kGridAbove = 28145000;
constexpr Freq kWeakAbove = 49999000;

// Same whole megahertz and within a beacon's span.
bool on(Freq f, Freq g) { return mhz(f) == mhz(g) && near(f, g, kBeaconSpan); }

}  // namespace

bool gridCall(std::string_view c) {
  auto in = [](char ch, char lo, char hi) { return ch >= lo && ch <= hi; };
  if (c.size() != 4 && c.size() != 6) return false;
  if (!in(c[0], 'A', 'R') || !in(c[1], 'A', 'R') || !in(c[2], '0', '9') || !in(c[3], '0', '9')) return false;
  return c.size() == 4 || (in(c[4], 'A', 'X') && in(c[5], 'A', 'X'));
}

Type Path::TypeOf(const Spot& s) const {
  for (Freq g : kNCDXFFreqs) {
    if (!on(s.freq, g)) continue;
    for (std::string_view c : kNCDXFCalls)
      if (s.call == c) return Type::NCDXFBeacon;
    break;  // the beacon frequencies lie far apart: no other can match
  }
  if (beacons) {
    auto it = beacons->find(std::string_view(s.call));
    if (it != beacons->end())
      for (Freq g : it->second)
        if (on(s.freq, g)) return Type::ListedBeacon;
  }
  std::string_view call(s.call);
  if (call.size() >= 2 && call.substr(call.size() - 2) == "/B") return Type::SuffixBeacon;
  return s.cq ? Type::CQSpot : Type::DXSpot;
}

std::string_view Path::filter(const Spot& s, Type t) const {
  bool admitted = false;
  for (const Window& w : windows) {
    if (w.allows(s, t)) {
      admitted = true;
      break;
    }
  }
  if (!admitted) {
    if (t == Type::DXSpot)
      for (const Window& w : windows)
        if (w.allowsAs(s, t, true)) return DropNotCQ;
    return DropWindows;
  }
  bool beacon = IsBeacon(t);
  if (noBeacons && beacon) return DropBeaconsOff;
  if (scpOnly && !beacon && !(scp && scp->contains(s.call))) return DropNotSCP;
  if (badCalls && badCalls->contains(s.call)) return DropBadCall;
  if (s.freq > kGridAbove && gridCall(s.call)) return DropGridCall;
  if (s.freq > kWeakAbove && s.snr <= 1 && s.mode != "FT8" && s.mode != "FT4") return DropWeakVHF;
  return {};
}

std::pair<Type, Drop> Path::Decide(const Spot& s, base::Time at) {
  // With tens of thousands of sightings their index is out of the cache:
  // start fetching it now, while the type and filters are worked out.
  std::uint32_t h = Sightings::Hash(s.call);
  recent_.Prefetch(h);
  Type t = TypeOf(s);
  std::string_view d = filter(s, t);
  if (!d.empty()) return {t, Drop(d)};
  if (duplicate(s, h, at)) return {t, Drop(DropDuplicate)};
  return {t, Drop()};
}

bool Path::duplicate(const Spot& s, std::uint32_t h, base::Time at) {
  std::int64_t now = at.time_since_epoch().count();
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  // A sighting ten minutes old or more is gone; one stamped later than now
  // stays. (Near the lowest time nothing can be ten minutes older.)
  recent_.PrefetchEntry(h);  // its bucket has arrived by now; expiry runs meanwhile
  if (now >= lowest + kTenMinutes) recent_.Expire(now - kTenMinutes);
  if (recent_.Near(s.call, h, s.freq, kDuplicateSpan)) return true;
  recent_.Add(s.call, h, s.freq, now);
  held_ = true;
  return false;
}

void Path::Unsent(const Spot& s, base::Time at) {
  recent_.Remove(s.call, Sightings::Hash(s.call), s.freq, at.time_since_epoch().count());
}

}  // namespace tallywick::spot

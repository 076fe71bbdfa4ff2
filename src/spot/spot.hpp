// Spot records: the vocabulary every module speaks. Plain values, copied whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tallywick::spot {

// Hertz. Kilohertz from outside are converted on entry with FromKHz.
using Freq = std::int64_t;

// khz × 1000 rounded to the nearest hertz, halves away from zero
// (14025.1 gives 14025100; -0.0005 gives -1). NaN gives 0; values beyond the
// int64 range saturate.
Freq FromKHz(double khz);
// Whole megahertz, the remainder dropped toward zero.
inline std::int64_t mhz(Freq f) { return f / 1000000; }
// |f - g| <= d.
inline bool near(Freq f, Freq g, Freq d) { return (f > g ? f - g : g - f) <= d; }

// A frequency range, both bounds included. The zero Range means "no range".
struct Range {
  Freq lo = 0;
  Freq hi = 0;

  bool has(Freq f) const { return lo <= f && f <= hi; }
  bool IsZero() const { return lo == 0 && hi == 0; }
  // "14000.0-14070.0": kHz with one decimal, exact halves to the even digit.
  std::string String() const;
  friend bool operator==(const Range&, const Range&) = default;
};

// The kind of a spot.
enum class Type : int {
  Unknown = 0,
  CQSpot = 1,
  DXSpot = 2,
  ListedBeacon = 3,
  SuffixBeacon = 4,
  NCDXFBeacon = 5,
};
// "unknown", "CQ", "DX", "BEACON", "BEACON", "NCDXF B"; "unknown" outside 1..5.
std::string_view String(Type t);
bool IsBeacon(Type t);

struct Spot;

// One spot window granted by the central server; its bounds are its own.
struct Window : Range {
  bool cq = false;      // CQ spots allowed
  bool dx = false;      // any spot allowed
  bool beacon = false;  // beacon spots allowed
  std::string modes;    // upper case; "ALL" anywhere allows every mode

  bool allows(const Spot& s, Type t) const;
  // allows for the spot as if its CQ flag were cqFlag (the "not CQ" check).
  bool allowsAs(const Spot& s, Type t, bool cqFlag) const;
  friend bool operator==(const Window&, const Window&) = default;
};

// One station heard by one input.
struct Spot {
  std::string call;   // upper case
  Freq freq = 0;      // base offset (and WSJT-X calibration) already applied
  std::int64_t snr = 0;
  std::string speed;  // WPM, baud, "31"/"63"/"125" for PSK, "6" for WSJT-X
  std::string mode;   // "CW", "RTTY", "FT8", "FT4", "PSK31", ... or the source's word
  bool cq = false;
  std::string grid;   // the source's locator, or empty
  std::string delta;  // FT8/FT4: the source's audio offset text, or empty

  friend bool operator==(const Spot&, const Spot&) = default;
};

// Hash for string keys that also looks up by string_view without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Listed beacons: call (upper case) → the frequencies where it is a beacon.
// Never changed once made, so nodes share one through a shared_ptr<const>.
using Beacons = std::unordered_map<std::string, std::vector<Freq>, TextHash, std::equal_to<>>;
// A set of calls (upper case): MASTER.SCP, the bad-call list.
using Calls = std::unordered_set<std::string, TextHash, std::equal_to<>>;

}  // namespace tallywick::spot

// Spot records: the vocabulary every module speaks. Plain values, copied whole.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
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
// A set of calls (upper case): MASTER.SCP, the bad-call list. MASTER.SCP
// holds tens of thousands of calls and every node shares it for months, so
// the calls are kept packed in one buffer with an open-addressing table of
// offsets: about 12 bytes a call, where a set of strings takes 90.
class Calls {
 public:
  Calls() = default;
  Calls(std::initializer_list<std::string_view> calls) {
    for (std::string_view c : calls) insert(c);
  }

  // Adds call; false when it was there already.
  bool insert(std::string_view call);
  bool contains(std::string_view call) const;
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }

  // Calls f with every call, in no particular order.
  template <typename F>
  void each(F f) const {
    for (std::size_t at = 0; at < arena_.size();) {
      std::size_t len = length(at);
      f(std::string_view(arena_).substr(at + head(len), len));
      at += head(len) + len;
    }
  }

  friend bool operator==(const Calls& a, const Calls& b);

 private:
  // A call's length: one byte below 255, else 255 and then four bytes.
  static constexpr unsigned char kLong = 255;
  static std::size_t head(std::size_t len) { return len < kLong ? 1 : 5; }
  std::size_t length(std::size_t at) const {
    auto b = static_cast<unsigned char>(arena_[at]);
    if (b < kLong) return b;
    std::uint32_t n;
    std::memcpy(&n, arena_.data() + at + 1, sizeof n);
    return n;
  }
  std::string_view at(std::uint32_t slot) const {
    std::size_t len = length(slot - 1);
    return std::string_view(arena_).substr(slot - 1 + head(len), len);
  }
  void grow();

  std::string arena_;                 // each call: its length, then its bytes
  std::vector<std::uint32_t> slots_;  // 1 + offset into arena_, 0 for a free slot; a power of two long
  std::size_t n_ = 0;
};

}  // namespace tallywick::spot

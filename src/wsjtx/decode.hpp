// Reading WSJT-X UDP datagrams (big-endian fields as the Qt data stream writes
// them) and the span-list datagram, and finding the sender's call in a decode.
// Pure functions: no state, no clock, no I/O. Any bytes of any length are safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tallywick::wsjtx {

inline const base::Error errMagic = base::Error::Sentinel("not a WSJT-X message (another magic number)");
inline const base::Error errShort = base::Error::Sentinel("message cut short");
// The identity of every "schema %d, not 2 or 3" error.
inline const base::Error errSchema = base::Error::Sentinel("schema not 2 or 3");
inline const base::Error errDial = base::Error::Sentinel("dial frequency out of range");

inline constexpr std::uint32_t magic = 0xADBCCBDA;
// The first 8 bytes of a span-list datagram.
inline constexpr std::string_view spanHeader{"\x01\x02\x03\x04\x05\x06\x07\x08", 8};
// Above this a dial frequency (in hertz) is refused.
inline constexpr std::uint64_t maxDialHz = 300'000'000'000;

// Message types read or named here.
enum kinds : std::uint32_t {
  kindHeartbeat = 0,
  kindStatus = 1,
  kindDecode = 2,
  kindClear = 3,
  kindClose = 6,
};

// Takes big-endian fields from the front of a byte string. Once a read finds
// too few bytes the reader is short for good: that read and every later one
// yields zero or empty, and err() is errShort.
class reader {
 public:
  explicit reader(std::string_view b) : b_(b) {}

  // n bytes, or empty when fewer remain.
  std::string_view take(std::size_t n);
  std::uint8_t u8();
  std::uint32_t u32();
  std::uint64_t u64();
  double f64();
  bool boolean();
  // A u32 length then that many bytes; the length 0xFFFFFFFF is the null
  // string, read as empty.
  std::string str();

  bool isShort() const { return short_; }
  base::Error err() const { return short_ ? errShort : base::Error(); }
  std::size_t left() const { return b_.size(); }

 private:
  std::string_view b_;
  bool short_ = false;
};

// The fields read from a WSJT-X datagram.
struct message {
  std::uint32_t kind = 0;
  std::string id;
  std::uint64_t dialHz = 0;  // Status
  std::string mode;          // Status
  bool isNew = false;        // Decode: false for decodes replayed from history
  std::int32_t snr = 0;      // Decode
  std::uint32_t df = 0;      // Decode: audio offset in hertz
  std::string text;          // Decode
  bool lowConf = false;      // Decode
  bool offAir = false;       // Decode: from a recording

  friend bool operator==(const message&, const message&) = default;
};

struct decoder {
  std::string mode;
  std::uint64_t dialHz = 0;

  friend bool operator==(const decoder&, const decoder&) = default;
};

// A sender's span list: every decoder covers its dial to dial + highestHz.
struct spanList {
  std::uint32_t highestHz = 0;
  std::vector<decoder> decoders;

  friend bool operator==(const spanList&, const spanList&) = default;
};

// A WSJT-X datagram: the header, then the Status or Decode fields; other
// types carry kind and id alone. Bytes after the fields read are ignored.
// On error the message is empty; the error is errMagic, errShort, errDial or
// one carrying errSchema.
base::Result<message> parse(std::string_view b);

// A span-list datagram, spanHeader included. Errors: errShort, errDial.
base::Result<spanList> parseSpans(std::string_view b);

// The sender's call and grid in a decoded message text.
struct Spotted {
  std::string call;  // upper case
  std::string grid;  // four characters, or empty
  bool ok = false;

  friend bool operator==(const Spotted&, const Spotted&) = default;
};
// A CQ ("CQ Q1AAA FN42", "CQ DX Q1AAA") or a reply with a roger-report
// ("Q2BBB Q1AAA R-07"); anything else is not ok.
Spotted spotted(std::string_view text);

}  // namespace tallywick::wsjtx

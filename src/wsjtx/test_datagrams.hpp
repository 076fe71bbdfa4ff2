// Builds WSJT-X datagrams for tests: big-endian fields in the order that
// WSJT-X writes them.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallywick::wsjtx::test {

class Writer {
 public:
  Writer& u8(std::uint8_t v) {
    b_.push_back(static_cast<char>(v));
    return *this;
  }
  Writer& u32(std::uint32_t v) { return be(v, 4); }
  Writer& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  Writer& u64(std::uint64_t v) { return be(v, 8); }
  Writer& f64(double v) { return u64(std::bit_cast<std::uint64_t>(v)); }
  Writer& boolean(bool v) { return u8(v ? 1 : 0); }
  // The protocol's utf8 field; nullopt is the null string.
  Writer& str(std::optional<std::string_view> s) {
    if (!s) return u32(0xFFFFFFFF);
    u32(static_cast<std::uint32_t>(s->size()));
    b_.append(*s);
    return *this;
  }
  Writer& raw(std::string_view s) {
    b_.append(s);
    return *this;
  }
  // magic, schema, type, id
  Writer& header(std::uint32_t type, std::optional<std::string_view> id, std::uint32_t schema = 2) {
    return u32(0xADBCCBDA).u32(schema).u32(type).str(id);
  }
  std::string bytes() const { return b_; }

 private:
  Writer& be(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  std::string b_;
};

inline std::string heartbeat(std::string_view id, std::uint32_t schema = 2) {
  return Writer().header(0, id, schema).u32(3).str("2.6.1").str("").bytes();
}

struct StatusFields {
  std::string id = "WSJT-X";
  std::uint64_t dialHz = 14'074'000;
  std::string mode = "FT8";
  std::uint32_t schema = 2;
};

// A Status with every field WSJT-X 2.6 writes after the dial and mode.
inline std::string status(const StatusFields& f) {
  return Writer()
      .header(1, f.id, f.schema)
      .u64(f.dialHz)
      .str(f.mode)
      .str("Q2BBB")     // DX call
      .str("-15")       // report
      .str(f.mode)      // Tx mode
      .boolean(false)   // Tx enabled
      .boolean(false)   // transmitting
      .boolean(true)    // decoding
      .u32(1500)        // Rx DF
      .u32(1500)        // Tx DF
      .str("Q1ZZZ")     // DE call
      .str("FN42")      // DE grid
      .str(std::nullopt)  // DX grid
      .boolean(false)   // Tx watchdog
      .str(std::nullopt)  // sub-mode
      .boolean(false)   // fast mode
      .u8(0)            // special operation mode
      .u32(0xFFFFFFFF)  // frequency tolerance
      .u32(15)          // T/R period
      .str("Default")   // configuration name
      .str("CQ Q1ZZZ FN42")  // Tx message
      .bytes();
}
inline std::string status(std::string_view id, std::uint64_t dialHz, std::string_view mode = "FT8") {
  return status(StatusFields{std::string(id), dialHz, std::string(mode)});
}

struct DecodeFields {
  std::string id = "WSJT-X";
  std::string text = "CQ Q1AAA FN42";
  std::int32_t snr = -10;
  std::uint32_t df = 1234;
  bool isNew = true;
  bool lowConf = false;
  bool offAir = false;
  std::uint32_t schema = 2;
};

inline std::string decode(const DecodeFields& f) {
  return Writer()
      .header(2, f.id, f.schema)
      .boolean(f.isNew)
      .u32(45'285'000)  // 12:34:45 in milliseconds since midnight
      .i32(f.snr)
      .f64(0.2)         // time offset
      .u32(f.df)
      .str("~")         // the decode's mode character (FT8)
      .str(f.text)
      .boolean(f.lowConf)
      .boolean(f.offAir)
      .bytes();
}
inline std::string decode(std::string_view id, std::string_view text) {
  DecodeFields f;
  f.id = id;
  f.text = text;
  return decode(f);
}

inline std::string closeMsg(std::string_view id) { return Writer().header(6, id).bytes(); }
// Clear with its window byte (newer versions).
inline std::string clear(std::string_view id) { return Writer().header(3, id).u8(0).bytes(); }

struct Decoder {
  std::string mode;
  std::uint64_t dialHz;
};
inline std::string spanListMsg(std::uint32_t highestHz, const std::vector<Decoder>& ds) {
  Writer w;
  w.raw(std::string_view("\x01\x02\x03\x04\x05\x06\x07\x08", 8)).u32(highestHz).u8(static_cast<std::uint8_t>(ds.size()));
  for (const auto& d : ds) w.str(d.mode).u64(d.dialHz);
  return w.bytes();
}

// Bytes from hexadecimal text (no separators).
inline std::string unhex(std::string_view hex) {
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = nib(hex[i]), lo = nib(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// A Status exactly as WSJT-X 2.6.1 sent it: schema 2, dial 14,074,000, FT8,
// every later field present, null strings among them.
inline const std::string realStatus = unhex(
    "adbccbda"  "00000002"  "00000001"  "00000006" "57534a542d58"  // magic, schema, Status, "WSJT-X"
    "0000000000d6c090"  "00000003" "465438"                       // dial, "FT8"
    "ffffffff"  "00000003" "2d3135"  "00000003" "465438"            // DX call (null), "-15", Tx mode "FT8"
    "000000"  "000005dc"  "000005dc"                                // Tx enabled, transmitting, decoding; Rx DF, Tx DF
    "ffffffff"  "ffffffff"  "ffffffff"  "00"                         // DE call, DE grid, DX grid, watchdog
    "ffffffff"  "00"  "00"  "ffffffff"  "ffffffff"                   // sub-mode, fast, special mode, tolerance, T/R period
    "00000007" "44656661756c74"  "ffffffff");                       // "Default", Tx message (null)

// A Decode as WSJT-X 2.6 sends it: new, 12:34:45, -10 dB, dt 0.2 s, 1234 Hz,
// mode "~", CQ Q1AAA FN42, not low-confidence, not off the air.
inline const std::string realDecode = unhex(
    "adbccbda"  "00000002"  "00000002"  "00000006" "57534a542d58"
    "01"  "02b2fe88"  "fffffff6"  "3fc999999999999a"  "000004d2"
    "00000001" "7e"  "0000000d" "435120513141414120464e3432"  "00"  "00");

}  // namespace tallywick::wsjtx::test

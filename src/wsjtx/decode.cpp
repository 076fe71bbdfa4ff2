/*
 * Implements the reader and the two datagram parsers. parse and parseSpans pull each field through
 * one reader in order, and check isShort once after all reads instead of after each field. This
 * works because any read after a shortfall yields zero or empty.
 */
#include "wsjtx/decode.hpp"

#include <bit>

namespace tallywick::wsjtx {

std::string_view reader::take(std::size_t n) {
  // Once short, always short: clearing b_ makes left() zero and every later take empty, even for n
  // zero.
  if (short_ || n > b_.size()) {
    short_ = true;
    b_ = {};
    return {};
  }
  auto v = b_.substr(0, n);
  b_.remove_prefix(n);
  return v;
}

namespace {

template <typename T>
T bigEndian(std::string_view v) {
  // Only a short take gives a size other than sizeof(T), and it reads as zero. For example, the
  // bytes 00 00 01 02 read as a u32 give 258.
  if (v.size() != sizeof(T)) return 0;
  T x = 0;
  for (unsigned char c : v) x = static_cast<T>((x << 8) | c);
  return x;
}

}  // namespace

std::uint8_t reader::u8() { return bigEndian<std::uint8_t>(take(1)); }
std::uint32_t reader::u32() { return bigEndian<std::uint32_t>(take(4)); }
std::uint64_t reader::u64() { return bigEndian<std::uint64_t>(take(8)); }
double reader::f64() { return std::bit_cast<double>(u64()); }
bool reader::boolean() { return u8() != 0; }

std::string reader::str() {
  std::uint32_t n = u32();
  if (short_ || n == 0xFFFFFFFF) return {};
  // take compares n with what remains before anything is copied.
  return std::string(take(n));
}

base::Result<message> parse(std::string_view b) {
  reader r(b);
  // A short magic reads as zero, which never equals magic, so isShort picks between the two
  // errors.
  if (r.u32() != magic) return {message{}, r.isShort() ? errShort : errMagic};
  std::uint32_t schema = r.u32();
  message m;
  m.kind = r.u32();
  // Skipped when short, so that a datagram ending inside the header gives errShort rather than a
  // schema error for a zero schema.
  if (!r.isShort() && schema != 2 && schema != 3) {
    return {message{}, base::Wrapped(fmt::format("schema {}, not 2 or 3", schema), errSchema)};
  }
  m.id = r.str();
  switch (m.kind) {
    case kindStatus:
      m.dialHz = r.u64();
      m.mode = r.str();
      // DX call, report, Tx mode, flags and the rest are not needed.
      break;
    case kindDecode:
      m.isNew = r.boolean();
      r.u32();  // time of the decode, milliseconds since midnight
      m.snr = static_cast<std::int32_t>(r.u32());
      r.f64();  // time offset in seconds
      m.df = r.u32();
      r.str();  // the decode's own mode character
      m.text = r.str();
      m.lowConf = r.boolean();
      m.offAir = r.boolean();
      break;
    default:
      break;
  }
  if (r.isShort()) return {message{}, errShort};
  if (m.kind == kindStatus && m.dialHz > maxDialHz) return {message{}, errDial};
  return {std::move(m), {}};
}

base::Result<spanList> parseSpans(std::string_view b) {
  reader r(b);
  // The header bytes are skipped, not compared.
  r.take(spanHeader.size());
  spanList l;
  l.highestHz = r.u32();
  std::uint8_t count = r.u8();
  // count is one byte, so there are at most 255 decoders. The loop stops at the first shortfall
  // instead of running on through empty reads.
  for (unsigned i = 0; i < count && !r.isShort(); ++i) {
    decoder d;
    d.mode = r.str();
    d.dialHz = r.u64();
    l.decoders.push_back(std::move(d));
  }
  if (r.isShort()) return {spanList{}, errShort};
  for (const auto& d : l.decoders) {
    if (d.dialHz > maxDialHz) return {spanList{}, errDial};
  }
  return {std::move(l), {}};
}

}  // namespace tallywick::wsjtx

/*
 * Builds the client's request and reads the server's answer with plain byte arithmetic, then
 * derives the offset and its value in milliseconds. ReadAnswer returns the ErrNotNTP sentinel for
 * any answer that is too short or fails the mode, leap or stratum checks. Otherwise it turns the
 * 32-bit seconds and fraction at bytes 40 to 47 into a time counted from the Unix epoch.
 */
#include "clock/ntp.hpp"

namespace tallywick::clock {

const base::Error ErrNotNTP = base::Error::Sentinel("not an NTP answer");

namespace {

// Seconds from 1900-01-01 to 1970-01-01.
constexpr std::int64_t kUnixFrom1900 = 2208988800;

// Reads the four bytes from at onward as one big-endian number; the caller has already checked the
// length.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 |
         std::uint32_t(b[at + 3]);
}

}  // namespace

std::array<std::uint8_t, kPacketSize> Request() {
  std::array<std::uint8_t, kPacketSize> p{};
  p[0] = 0x1B;
  return p;
}

base::Result<base::Time> ReadAnswer(std::span<const std::uint8_t> answer) {
  if (answer.size() < kPacketSize) return {base::Time{}, ErrNotNTP};
  const std::uint8_t first = answer[0], stratum = answer[1];
  // The low three bits of the first byte must equal 4. A first byte of 192 or more has both top
  // bits set, which is the unsynchronized case.
  if ((first & 7) != 4 || first >= 192 || stratum < 1 || stratum > 15) return {base::Time{}, ErrNotNTP};

  std::int64_t secs = be32(answer, 40);
  if (secs < (std::int64_t(1) << 31)) secs += std::int64_t(1) << 32;  // era 1, from 2036-02-07
  std::uint64_t frac = be32(answer, 44);
  // frac is below 2^32 and 10^9 is below 2^30, so the product fits in 64 bits. The shift
  // truncates, so 0xFFFFFFFF gives 999999999 ns and never a whole second.
  auto nanos = std::int64_t((frac * 1000000000u) >> 32);
  return {base::Time(std::chrono::seconds(secs - kUnixFrom1900) + std::chrono::nanoseconds(nanos)), base::Error()};
}

std::chrono::nanoseconds Offset(base::Time t0, base::Time t3, base::Time transmit) {
  // The halving truncates toward zero: a 3 ns round trip gives a 1 ns half.
  auto mid = t0 + (t3 - t0) / 2;
  return mid - transmit;
}

std::int64_t RoundMS(std::chrono::nanoseconds d) {
  // Division truncates toward zero and the remainder keeps d's sign, so -12.5 ms gives q = -12 and
  // r = -500000, which rounds to -13.
  std::int64_t q = d.count() / 1000000, r = d.count() % 1000000;
  if (r >= 500000) ++q;
  if (r <= -500000) --q;
  return q;
}

}  // namespace tallywick::clock

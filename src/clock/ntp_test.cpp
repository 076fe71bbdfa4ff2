/*
 * Tests the byte-level NTP reading and the address and duration texts, with fixed inputs and no
 * network. answer builds a packet field by field, so each case changes one thing against a known
 * transmit time. The cases cover ReadAnswer's checks, the conversion of the fraction, the era
 * rollover, the midpoint offset, rounding to milliseconds, and the forms produced by withPort,
 * splitHostPort and formatDuration.
 */
#include "clock/ntp.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "clock/forms.hpp"

namespace tallywick::clock {
namespace {

using namespace std::chrono;

std::vector<std::uint8_t> answer(std::uint8_t first, std::uint8_t stratum, std::uint32_t secs, std::uint32_t frac,
                                 std::size_t size = kPacketSize) {
  // Fields that ReadAnswer does not check are filled with 0xAA, so a reading that strayed into
  // them would show. The buffer has at least 48 bytes while the fields are written, then is cut or
  // kept at size.
  std::vector<std::uint8_t> p(std::max(size, kPacketSize), 0xAA);  // other fields: noise
  p[0] = first;
  p[1] = stratum;
  for (int i = 0; i < 4; ++i) {
    p[40 + i] = std::uint8_t(secs >> (24 - 8 * i));
    p[44 + i] = std::uint8_t(frac >> (24 - 8 * i));
  }
  p.resize(size);
  return p;
}

// 2026-12-15T00:00:00Z in seconds since 1900.
constexpr std::uint32_t k2026 = 1797292800u + 2208988800u;
// The same instant as k2026, counted from the Unix epoch, to compare with the times ReadAnswer
// returns.
const base::Time t2026 = base::Time(seconds(1797292800));

TEST(NTP, Request) {
  auto r = Request();
  EXPECT_EQ(r[0], 0x1B);
  // Every byte after the first must be zero.
  for (std::size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i], 0) << i;
}

TEST(NTP, AnswerChecks) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool ok;
  } cases[] = {
      {"version 4 server", answer(0x24, 2, k2026, 0), true},
      {"version 3 server", answer(0x1C, 1, k2026, 0), true},
      {"leap indicator 1", answer(0x64, 15, k2026, 0), true},
      {"leap indicator 2", answer(0xA4, 3, k2026, 0), true},
      {"longer than 48 bytes", answer(0x24, 2, k2026, 0, 68), true},
      {"leap indicator 3 (unsynchronized)", answer(0xE4, 2, k2026, 0), false},
      {"leap indicator 3, version 3", answer(0xDC, 2, k2026, 0), false},
      {"stratum 0", answer(0x24, 0, k2026, 0), false},
      {"stratum 16", answer(0x24, 16, k2026, 0), false},
      {"stratum 255", answer(0x24, 255, k2026, 0), false},
      {"client mode", answer(0x1B, 2, k2026, 0), false},
      {"broadcast mode", answer(0x25, 2, k2026, 0), false},
      {"symmetric mode", answer(0x21, 2, k2026, 0), false},
      {"47 bytes", answer(0x24, 2, k2026, 0, 47), false},
      {"1 byte", answer(0x24, 2, k2026, 0, 1), false},
      {"empty", {}, false},
  };
  // Each accepted case carries k2026 with a zero fraction, so each must read back as exactly
  // t2026.
  for (const auto& c : cases) {
    auto [t, err] = ReadAnswer(c.bytes);
    if (c.ok) {
      EXPECT_FALSE(err) << c.name;
      EXPECT_EQ(t, t2026) << c.name;
    } else {
      EXPECT_TRUE(base::Is(err, ErrNotNTP)) << c.name;
      // Every refusal uses the one sentinel and its text.
      EXPECT_EQ(err.Text(), "not an NTP answer");
    }
  }
}

TEST(NTP, TransmitTime) {
  struct Case {
    std::uint32_t secs, frac;
    base::Time want;
  } cases[] = {
      {k2026, 0x80000000u, t2026 + 500ms},
      {k2026, 0xFFFFFFFFu, t2026 + 999999999ns},  // truncated, never rounded up to the next second
      {k2026, 1u, t2026},
      {k2026, 0x40000000u, t2026 + 250ms},
      // The 1900 era ends at 2036-02-07T06:28:16Z; after it the count starts
      // again from 0, which is read as the next era.
      {0xFFFFFFFFu, 0, base::Time(seconds(2085978495))},
      {0u, 0, base::Time(seconds(2085978496))},
      {0x7FFFFFFFu, 0, base::Time(seconds(2085978496 + 0x7FFFFFFFll))},
      {0x80000000u, 0, base::Time(seconds(2147483648ll - 2208988800ll))},  // 1968-01-20
  };
  for (const auto& c : cases) {
    // A fraction of 0x80000000 is half of 2^32, exactly 500 ms. 0xFFFFFFFF has its top bit set and
    // stays in the first era: 4294967295 - 2208988800 = 2085978495. 0 has the bit clear and gets
    // 2^32 added, which lands one second later. 0x80000000 is the smallest first-era count and
    // comes out negative, before the Unix epoch.
    auto [t, err] = ReadAnswer(answer(0x24, 2, c.secs, c.frac));
    EXPECT_FALSE(err);
    EXPECT_EQ(t, c.want) << c.secs << " " << c.frac;
  }
}

TEST(NTP, OffsetFromTheMidpoint) {
  base::Time t0 = t2026;
  // Round trip 20 ms, server time at the midpoint: no offset.
  EXPECT_EQ(Offset(t0, t0 + 20ms, t0 + 10ms), 0ns);
  // The computer is ahead by 12.5 ms.
  EXPECT_EQ(Offset(t0, t0, t0 - 12500us), 12500us);
  EXPECT_EQ(Offset(t0, t0, t0 + 12500us), -12500us);
  // The halved round trip is truncated to whole nanoseconds.
  EXPECT_EQ(Offset(t0, t0 + 3ns, t0), 1ns);
  EXPECT_EQ(Offset(t0, t0 - 3ns, t0), -1ns);
}

TEST(NTP, RoundMS) {
  struct Case {
    nanoseconds d;
    std::int64_t want;
  } cases[] = {
      {12500us, 13},        {-12500us, -13},     {12499999ns, 12}, {-12499999ns, -12},
      {500us, 1},           {-500us, -1},        {499999ns, 0},    {0ns, 0},
      {3600s, 3600000},     {-1ms, -1},          {1500ms, 1500},   {nanoseconds::max(), 9223372036855},
  };
  // The largest duration, 9223372036854775807 ns, splits into 9223372036854 ms and 775807 ns,
  // which rounds up to 9223372036855 without overflow.
  for (const auto& c : cases) EXPECT_EQ(RoundMS(c.d), c.want) << c.d.count();
}

TEST(Forms, ServerAddress) {
  struct Case {
    std::string server, addr, host;
  } cases[] = {
      {"pool.ntp.org", "pool.ntp.org:123", "pool.ntp.org"},
      {"192.0.2.1", "192.0.2.1:123", "192.0.2.1"},
      {"192.0.2.1:1234", "192.0.2.1:1234", "192.0.2.1"},
      {"time.example:ntp", "time.example:ntp", "time.example"},
      {"2001:db8::1", "[2001:db8::1]:123", "2001:db8::1"},
      {"[2001:db8::1]:123", "[2001:db8::1]:123", "2001:db8::1"},
      {"[::1]:5123", "[::1]:5123", "::1"},
      {"[::1]", "[::1]:123", "::1"},
  };
  for (const auto& c : cases) {
    // "time.example:ntp" has one colon, so withPort keeps its named port unchanged.
    EXPECT_EQ(withPort(c.server), c.addr) << c.server;
    EXPECT_EQ(splitHostPort(withPort(c.server)).host, c.host) << c.server;
  }
  EXPECT_EQ(splitHostPort("[2001:db8::1]:123").port, "123");
  EXPECT_EQ(splitHostPort("pool.ntp.org:123").port, "123");
}

TEST(Forms, Durations) {
  struct Case {
    nanoseconds d;
    std::string want;
  } cases[] = {
      {0ns, "0s"},       {13ms, "13ms"},  {-13ms, "-13ms"},    {1500us, "1.5ms"},         {999ns, "999ns"},
      {1500ns, "1.5\xc2\xb5s"}, {3s, "3s"},     {1500ms, "1.5s"}, {60s, "1m0s"}, {1h, "1h0m0s"},
      {3723500ms, "1h2m3.5s"},  {-90s, "-1m30s"}, {5min, "5m0s"}, {100ms, "100ms"},
  };
  // The cases reach every branch of formatDuration: zero, nanoseconds, microseconds, milliseconds,
  // and the h/m/s form with its carried minutes and hours.
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.want) << c.d.count();
}

}  // namespace
}  // namespace tallywick::clock

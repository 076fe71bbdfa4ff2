/*
 * Tests for Path and its file form: how TypeOf sorts spots, which calls gridCall takes as grid
 * locators, the order in which Decide's filters give their reasons, the ten-minute duplicate rule
 * (also with out-of-order times and Unsent), and the JSON that Recent writes and SetRecent reads
 * back or refuses. The helpers below build spots and times, and each test or case uses a fresh
 * Path.
 */
#include "spot/path.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/text.hpp"

namespace tallywick::spot {
namespace {

using namespace std::chrono_literals;

// By default a spot is a CW non-CQ spot with SNR 10, which passes the weak-VHF rule.
Spot spot(std::string call, Freq f, bool cq = false, std::string mode = "CW", std::int64_t snr = 10) {
  Spot s;
  s.call = std::move(call);
  s.freq = f;
  s.cq = cq;
  s.mode = std::move(mode);
  s.snr = snr;
  return s;
}

// A window from 0 Hz to the largest frequency; with it the windows are never the drop reason in
// these tests.
Window everywhere() { return Window{{0, std::numeric_limits<Freq>::max()}, false, true, false, "ALL"}; }

// Times are seconds after a base of 1,800,000,000 seconds past the epoch, far above the lowest
// time, so duplicate always runs its expiry step.
base::Time at(std::int64_t seconds) { return base::Time(std::chrono::seconds(1'800'000'000 + seconds)); }

// Traced examples: YV5B at 28195001 is 4,999 Hz from 28200000 in the same megahertz, so it counts
// as an NCDXF beacon; 4U1UN at 14105000 is 5,000 Hz off, so it does not. K1/B/P ends in "/P", and
// "B" is too short to end in "/B".
TEST(Path, TypeOf) {
  Path p;
  // 4U1UN is listed too, but only at 7020000, away from the NCDXF frequencies, so that case can
  // reach the listed-beacon check.
  p.beacons = std::make_shared<const Beacons>(Beacons{{"K1BCN", {28200000, 14000000}}, {"4U1UN", {7020000}}});
  struct Case {
    Spot s;
    Type want;
  } cases[] = {
      {spot("4U1UN", 14101000), Type::NCDXFBeacon},
      {spot("YV5B", 28195001), Type::NCDXFBeacon},
      {spot("4U1UN", 14105000), Type::DXSpot},          // 5,000 Hz off
      {spot("4U1UN", 14105000, true), Type::CQSpot},
      {spot("ZL6B", 7020000, true), Type::CQSpot},      // off the beacon frequencies, not listed
      {spot("4U1UN", 7020000, true), Type::ListedBeacon},
      {spot("K1BCN", 28204999), Type::ListedBeacon},
      {spot("K1BCN", 28205000), Type::DXSpot},
      {spot("K1BCN", 13999600), Type::DXSpot},          // 400 Hz off but another megahertz
      {spot("K1BCN", 14000400), Type::ListedBeacon},
      {spot("K1ABC/B", 14025000, true), Type::SuffixBeacon},
      {spot("K1ABC/BX", 14025000), Type::DXSpot},
      {spot("K1/B/P", 14025000, true), Type::CQSpot},
      {spot("/B", 14025000), Type::SuffixBeacon},
      {spot("B", 14025000), Type::DXSpot},
  };
  for (const auto& c : cases) EXPECT_EQ(p.TypeOf(c.s), c.want) << c.s.call << " " << c.s.freq;
  // A null list counts as empty; 28200000 is an NCDXF frequency, but K1BCN is not an NCDXF call,
  // so the spot falls through to DX.
  p.beacons = nullptr;
  EXPECT_EQ(p.TypeOf(spot("K1BCN", 28200000)), Type::DXSpot);
}

// Refused: S is past R, Y is past X, lower case, five or seven characters, and a digit in the
// second place.
TEST(Path, GridCall) {
  for (std::string_view yes : {"FN42", "FN42AB", "AA00", "RR99XX"}) EXPECT_TRUE(gridCall(yes)) << yes;
  for (std::string_view no : {"FN42A", "FN4", "SN42", "FN42AY", "fn42", "FN42ABC", "F442", ""})
    EXPECT_FALSE(gridCall(no)) << no;
}

// The cases show that a DX spot a CQ spot would have passed gets "not CQ", while a beacon or an
// RTTY spot the window would refuse either way gets "spot windows". Beacons skip the SCP rule. The
// SCP rule is checked before the bad-call list. The grid and weak limits take only frequencies
// strictly above them, and the FT8 exemption compares mode case by case.
TEST(Path, Filters) {
  auto scp = std::make_shared<const Calls>(Calls{"K1ABC", "FN42", "JA1XYZ"});
  auto bad = std::make_shared<const Calls>(Calls{"K1BAD", "N0SCP"});
  auto beacons = std::make_shared<const Beacons>(Beacons{{"K1BCN", {14100000}}});
  Window cqOnly{{14000000, 14070000}, true, false, false, "CW"};
  struct Case {
    const char* name;
    std::vector<Window> windows;
    bool noBeacons, scpOnly;
    Spot s;
    Type type;
    std::string_view drop;
  } cases[] = {
      {"no windows", {}, false, false, spot("K1ABC", 14025000, true), Type::CQSpot, "spot windows"},
      {"not cq", {cqOnly}, false, false, spot("K1ABC", 14025000), Type::DXSpot, "not CQ"},
      {"cq passes", {cqOnly}, false, false, spot("K1ABC", 14025000, true), Type::CQSpot, ""},
      {"beacon is not 'not CQ'", {cqOnly}, false, false, spot("K1ABC/B", 14025000), Type::SuffixBeacon,
       "spot windows"},
      {"cq outside", {cqOnly}, false, false, spot("K1ABC", 14080000), Type::DXSpot, "spot windows"},
      {"cq wrong mode", {cqOnly}, false, false, spot("K1ABC", 14025000, false, "RTTY"), Type::DXSpot,
       "spot windows"},
      {"beacons off", {everywhere()}, true, false, spot("K1BCN", 14100000), Type::ListedBeacon, "beacons off"},
      {"beacon not in scp", {everywhere()}, false, true, spot("K1BCN", 14100000), Type::ListedBeacon, ""},
      {"not in scp", {everywhere()}, false, true, spot("K1XYZ", 14025000), Type::DXSpot, "not in MASTER.SCP"},
      {"scp before bad", {everywhere()}, false, true, spot("N0SCP", 14025000), Type::DXSpot,
       "not in MASTER.SCP"},
      {"bad call", {everywhere()}, false, false, spot("K1BAD", 14025000), Type::DXSpot, "bad call list"},
      {"grid at limit", {everywhere()}, false, true, spot("FN42", 28145000), Type::DXSpot, ""},
      {"grid above", {everywhere()}, false, false, spot("FN42", 28145001), Type::DXSpot, "grid-like call"},
      {"grid six", {everywhere()}, false, false, spot("FN42AB", 28145001), Type::DXSpot, "grid-like call"},
      {"grid five", {everywhere()}, false, false, spot("FN42A", 28145001), Type::DXSpot, ""},
      {"ft8 weak", {everywhere()}, false, false, spot("JA1XYZ", 50313000, false, "FT8", -20), Type::DXSpot, ""},
      {"cw weak", {everywhere()}, false, false, spot("JA1XYZ", 50313000, false, "CW", 1), Type::DXSpot,
       "weak VHF spot"},
      {"cw snr 2", {everywhere()}, false, false, spot("JA1XYZ", 50313000, false, "CW", 2), Type::DXSpot, ""},
      {"ft8 lower case", {everywhere()}, false, false, spot("JA1XYZ", 50313000, false, "ft8", 1), Type::DXSpot,
       "weak VHF spot"},
      {"weak at limit", {everywhere()}, false, false, spot("JA1XYZ", 49999000, false, "CW", -5), Type::DXSpot,
       ""},
  };
  for (const auto& c : cases) {
    Path p;
    p.windows = c.windows;
    p.noBeacons = c.noBeacons;
    p.scpOnly = c.scpOnly;
    p.scp = scp;
    p.badCalls = bad;
    p.beacons = beacons;
    auto [t, drop] = p.Decide(c.s, at(0));
    EXPECT_EQ(t, c.type) << c.name;
    EXPECT_EQ(drop, c.drop) << c.name;
    // A sighting is recorded only for a spot that is sent, so the count is 1 or 0.
    EXPECT_EQ(p.Count(), c.drop.empty() ? 1u : 0u) << c.name;
  }
  // Null lists are empty lists.
  Path p;
  p.windows = {everywhere()};
  p.scpOnly = true;
  EXPECT_EQ(p.Decide(spot("K1ABC", 14025000), at(0)).second, "not in MASTER.SCP");
  p.scpOnly = false;
  EXPECT_EQ(p.Decide(spot("K1ABC", 14025000), at(0)).second, "");
}

// With one window open everywhere, each decide returns either "" or "duplicate".
class Duplicates : public ::testing::Test {
 protected:
  Duplicates() { p.windows = {everywhere()}; }
  std::string decide(const std::string& call, Freq f, std::int64_t seconds) {
    return p.Decide(spot(call, f), at(seconds)).second;
  }
  Path p;
};

// 14026000 is 1,000 Hz from 14025000, within the duplicate span; 14023999 is 1,001 Hz away. The
// check at 600 s expires sightings stamped at or before 0, so the one sent at 0 goes and the
// repeats at 1 and 599 never held a place.
TEST_F(Duplicates, SameCallWithinOneKilohertzForTenMinutes) {
  EXPECT_EQ(decide("K1ABC", 14025000, 0), "");
  EXPECT_EQ(decide("K1ABC", 14026000, 1), "duplicate");  // 1,000 Hz away
  EXPECT_EQ(decide("K1ABC", 14023999, 2), "");           // 1,001 Hz away: a second sighting
  EXPECT_EQ(decide("K1ABD", 14025000, 3), "");           // another call
  EXPECT_EQ(decide("K1ABC", 14025000, 599), "duplicate");
  EXPECT_EQ(p.Count(), 3u);
  // Counted from the sighting that was sent, not from the repeats.
  EXPECT_EQ(decide("K1ABC", 14025000, 600), "");
  EXPECT_EQ(p.Count(), 3u);  // the first went, the new one came
}

// Expiry removes sightings stamped at or before now minus ten minutes; at t0 + 600 s - 1 ns the
// limit is t0 - 1 ns, so the sighting at t0 stays.
TEST_F(Duplicates, ExpiryIsExactToTheNanosecond) {
  base::Time t0 = at(0);
  EXPECT_EQ(p.Decide(spot("K1ABC", 14025000), t0).second, "");
  EXPECT_EQ(p.Decide(spot("K1ABC", 14025000), t0 + 600s - 1ns).second, "duplicate");
  EXPECT_EQ(p.Decide(spot("K1ABC", 14025000), t0 + 600s).second, "");
}

// A dropped spot is refused before the duplicate check, so the same call a second later is not a
// duplicate.
TEST_F(Duplicates, RefusedSpotsLeaveNoSighting) {
  p.badCalls = std::make_shared<const Calls>(Calls{"K1ABC"});
  EXPECT_EQ(decide("K1ABC", 14025000, 0), "bad call list");
  p.badCalls = nullptr;
  EXPECT_EQ(decide("K1ABC", 14025000, 1), "");
}

TEST_F(Duplicates, TimesOutOfOrder) {
  // Trace: at 990 the limit is 390, so nothing goes. At 2000 the limit is 1400, so the sighting at
  // 1000 goes. At 1700 K1ABC is new again, and W1AW stamped 2000 is still held at 1800.
  EXPECT_EQ(decide("K1ABC", 14025000, 1000), "");
  // Heard earlier by a slower input: still within ten minutes of nothing that
  // is gone, so it is a duplicate of the later sighting.
  EXPECT_EQ(decide("K1ABC", 14025000, 990), "duplicate");
  // A sighting stamped later than the check stays.
  EXPECT_EQ(decide("W1AW", 7025000, 2000), "");
  EXPECT_EQ(decide("K1ABC", 14025000, 1700), "");  // the check at 2000 took the first
  EXPECT_EQ(decide("W1AW", 7025000, 1800), "duplicate");
  // A sighting far older than the ones before it is still remembered...
  EXPECT_EQ(decide("N0OLD", 3525000, 500), "");
  // The limit at 1099 is 499, so the sighting at 500 is still held.
  EXPECT_EQ(decide("N0OLD", 3525000, 1099), "duplicate");
  // ...and goes once a check comes ten minutes after it, even if the check
  // after that is stamped earlier again.
  EXPECT_EQ(decide("X1X", 1825000, 1100), "");
  // The check at 1100 had a limit of 500 and took the sighting at 500, so this one is sent.
  EXPECT_EQ(decide("N0OLD", 3525000, 1000), "");
}

TEST_F(Duplicates, Unsent) {
  EXPECT_EQ(decide("K1ABC", 14025000, 0), "");
  // 14030000 is 5,000 Hz from the first, beyond the span, so both are sent.
  EXPECT_EQ(decide("K1ABC", 14030000, 1), "");
  p.Unsent(spot("K1ABC", 14025000), at(5));  // another time: nothing
  p.Unsent(spot("K1ABC", 14025001), at(0));  // another frequency: nothing
  EXPECT_EQ(p.Count(), 2u);
  // Only an exact match of call, frequency and time is removed.
  p.Unsent(spot("K1ABC", 14025000), at(0));
  EXPECT_EQ(p.Count(), 1u);
  EXPECT_EQ(decide("K1ABC", 14025000, 10), "");
  // The sighting from 1 s is still held, so this is a duplicate.
  EXPECT_EQ(decide("K1ABC", 14030000, 11), "duplicate");
}

// Sightings are listed in the order they were accepted, not by time: W1AW is stamped first but
// comes last. A zero fraction is left out and nanoseconds are kept.
TEST(Recent, Form) {
  Path p;
  p.windows = {everywhere()};
  EXPECT_EQ(p.Recent().first, "null");
  base::Time t0 = base::ParseRFC3339("2026-12-15T03:55:08.123Z").first;
  p.Decide(spot("K1ABC", 14025000), t0);
  p.Decide(spot("JA1XYZ", 7025500), t0 + 877ms - 123ms + 3ns);
  p.Decide(spot("W1AW", 3525000), t0 - 123ms);
  auto [bytes, err] = p.Recent();
  EXPECT_FALSE(err);
  EXPECT_EQ(bytes,
            R"([{"call":"K1ABC","hz":14025000,"at":"2026-12-15T03:55:08.123Z"},)"
            R"({"call":"JA1XYZ","hz":7025500,"at":"2026-12-15T03:55:08.877000003Z"},)"
            R"({"call":"W1AW","hz":3525000,"at":"2026-12-15T03:55:08Z"}])");
  // All gone: an empty list, not null.
  p.Decide(spot("K1ABC", 99), t0 + 1h);
  // The check at t0 + 1h expired the three earlier sightings before adding this one, so removing
  // it leaves an empty list that was once held, which is written as [].
  p.Unsent(spot("K1ABC", 99), t0 + 1h);
  EXPECT_EQ(p.Recent().first, "[]");
}

TEST(Recent, RoundTripKeepsOrderAndNanoseconds) {
  Path p;
  p.windows = {everywhere()};
  base::Time t0 = at(0) + 123456789ns;
  p.Decide(spot("K1ABC", 14025000), t0);
  // W1AW is at 5 Hz and stamped 1 ns before t0, and the next call holds a quote, a backslash and
  // angle brackets, so escaping and ordering both get tested.
  p.Decide(spot("W1AW", 5), t0 - 1ns);
  p.Decide(spot("Q\"\\<X>", 7000000), t0 + 1ns);
  auto [bytes, err] = p.Recent();
  ASSERT_FALSE(err);
  Path q;
  q.windows = p.windows;
  ASSERT_FALSE(q.SetRecent(bytes)) << bytes;
  EXPECT_EQ(q.Count(), 3u);
  EXPECT_EQ(q.Recent().first, bytes);
  // The loaded sightings count for the duplicate rule.
  EXPECT_EQ(q.Decide(spot("W1AW", 1005), t0 + 599s).second, "duplicate");
  EXPECT_EQ(q.Decide(spot("W1AW", 1005), t0 + 600s - 1ns).second, "");

  Path n;
  // Reading null keeps the never-held state, and an empty list with spaces reads as held, written
  // as [].
  ASSERT_FALSE(n.SetRecent("null"));
  EXPECT_EQ(n.Recent().first, "null");
  ASSERT_FALSE(n.SetRecent(" [ ] "));
  EXPECT_EQ(n.Recent().first, "[]");
}

// The first instant of 1678, the last nanosecond of 2261 and the lowest 64-bit frequency all read
// back unchanged.
TEST(Recent, EdgeYearsRoundTrip) {
  const std::string bytes =
      R"([{"call":"A","hz":1,"at":"1678-01-01T00:00:00Z"},)"
      R"({"call":"B","hz":-9223372036854775808,"at":"2261-12-31T23:59:59.999999999Z"}])";
  Path p;
  ASSERT_FALSE(p.SetRecent(bytes));
  EXPECT_EQ(p.Recent().first, bytes);
}

// Keys match without regard to letter case, unknown keys with nested values are skipped, and a
// +01:00 offset is written back as UTC.
TEST(Recent, KeysWithoutLetterCaseAndUnknownKeys) {
  Path p;
  ASSERT_FALSE(p.SetRecent(
      R"([{"CALL":"K1ABC","Hz":14025000,"extra":{"a":[1,{"b":null}]},"aT":"2026-12-15T04:55:08+01:00"}])"));
  EXPECT_EQ(p.Recent().first, R"([{"call":"K1ABC","hz":14025000,"at":"2026-12-15T03:55:08Z"}])");
}

TEST(Recent, BadInput) {
  // The brackets sit inside an unknown key, so only the depth limit refuses them. It fails early,
  // with no deep recursion.
  std::string deep = "[{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}]";
  struct Case {
    std::string in;
    std::string err;  // empty: any error
  } cases[] = {
      {"", "invalid JSON at byte 1"},
      {"[", ""},
      {"[{\"call\":\"K1ABC\",\"hz\":1,\"at\":\"2026-12-15T03:55:08Z\"}", ""},
      {"{}", "not a list of sightings"},
      {"17", "not a list of sightings"},
      {"[1]", "sighting 1: not an object"},
      {"[null]", "sighting 1: not an object"},
      {"[[]]", "sighting 1: not an object"},
      {R"([{"hz":1,"at":"2026-12-15T03:55:08Z"}])", R"(sighting 1: no "call")"},
      {R"([{"call":"A","hz":1.5,"at":"2026-12-15T03:55:08Z"}])", R"(sighting 1: "hz" is not an integer)"},
      {R"([{"call":"A","hz":1e400,"at":"2026-12-15T03:55:08Z"}])", ""},
      {R"([{"call":"A","hz":99999999999999999999,"at":"2026-12-15T03:55:08Z"}])",
       R"(sighting 1: "hz" is not an integer)"},
      {R"([{"call":"A","hz":9223372036854775808,"at":"2026-12-15T03:55:08Z"}])",
       R"(sighting 1: "hz" is out of range)"},
      {R"([{"call":"A","hz":null,"at":"2026-12-15T03:55:08Z"}])", R"(sighting 1: "hz" is not an integer)"},
      {R"([{"call":7,"hz":1,"at":"2026-12-15T03:55:08Z"}])", R"(sighting 1: "call" is not a text)"},
      {R"([{"call":"A","hz":1,"at":[]}])", R"(sighting 1: "at" is not an RFC 3339 time)"},
      {R"([{"call":"A","hz":1,"at":"yesterday"}])", R"(sighting 1: "at": "yesterday" is not an RFC 3339 time)"},
      {R"([{"call":"A","hz":1,"at":"9999-12-31T23:59:59Z"}])",
       R"(sighting 1: "at": "9999-12-31T23:59:59Z" is outside the years 1678 to 2261)"},
      {R"([{"call":"A","hz":1,"at":"0001-01-01T00:00:00Z"}])", ""},
      {R"([{"call":"A","hz":1,"at":"1678-01-01T00:30:00+01:00"}])",
       R"(sighting 1: "at": "1678-01-01T00:30:00+01:00" is outside the years 1678 to 2261)"},
      {R"([{"call":"A","hz":1,"at":"2261-12-31T23:30:00-01:00"}])", ""},
      {"[{\"call\":\"\xff\",\"hz\":1,\"at\":\"2026-12-15T03:55:08Z\"}]", ""},
      {std::string("[\0]", 3), ""},
      {"null x", ""},
      {deep, "JSON nested too deeply"},
  };
  // Cases with an empty expected text accept any error. For example, 2261-12-31T23:30:00-01:00
  // falls in 2262 in UTC.
  for (const auto& c : cases) {
    Path p;
    p.windows = {everywhere()};
    // The path first holds one sighting, so each case also checks that a failed read leaves none
    // and goes back to null.
    p.Decide(spot("K1ABC", 14025000), at(0));  // something to lose
    base::Error err = p.SetRecent(c.in);
    std::string shown = c.in.substr(0, 60);
    ASSERT_TRUE(err) << shown;
    if (!c.err.empty()) {
      EXPECT_EQ(err.Text(), c.err) << shown;
    }
    EXPECT_EQ(p.Count(), 0u) << shown;
    EXPECT_EQ(p.Recent().first, "null") << shown;
  }
}

}  // namespace
}  // namespace tallywick::spot

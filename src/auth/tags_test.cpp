#include "auth/tags.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "base/crypto.hpp"

namespace tallywick::auth {
namespace {

using namespace std::chrono;

base::Time utc(int y, unsigned m, unsigned d, hours h = 0h, minutes mi = 0min, nanoseconds rest = 0ns) {
  return base::Time(sys_days(year(y) / month(m) / day(d)).time_since_epoch() + h + mi + rest);
}

// The tag as the server side computes it: the first 8 hex digits of the MD5.
std::string serverTag(std::string_view text) { return base::MD5Hex(text).substr(0, 8); }

TEST(Tags, Hex8IsTheFirstFourBytesOfTheMD5) {
  // RFC 1321 digests: d41d8cd98f00..., 900150983cd2...
  EXPECT_EQ(hex8(""), "d41d8cd9");
  EXPECT_EQ(hex8("abc"), "90015098");
  EXPECT_EQ(hex8(std::string("\0\xff", 2)), serverTag(std::string("\0\xff", 2)));
}

// Pinned values guard the network's shared constants: a change here breaks
// every tag the central server checks.
TEST(Tags, NetworkConstantsArePinned) {
  EXPECT_EQ(kIDTagBefore, "Kvaro");
  EXPECT_EQ(kIDTagAfter, "Tulmi");
  EXPECT_EQ(kSpotTagCase, "ULL");
  EXPECT_EQ(ShortHash("Skimmer 2.1 Q1ABC"), "d58efa04");
  EXPECT_EQ(ShortHash("x"), "1c5f5a17");
  EXPECT_EQ(SpotHash({"Q2BBB", "K1ABC/P", "\xc3\x84" "BCD"}), "a6e7ba3f");
  EXPECT_EQ(LogHash("Q1ABC", "throttle reached", utc(2026, 12, 15, 10h), 1797292800.123), "b599baf8");
}

TEST(Tags, ShortHash) {
  struct Case {
    std::string signIn;
  } cases[] = {{"x"}, {"Skimmer 2.1 Q1ABC"}, {"CW Skimmer Server 1.9"}, {std::string(300, 'a')}};
  for (const auto& c : cases) {
    EXPECT_EQ(ShortHash(c.signIn), serverTag("Kvaro" + c.signIn + "Tulmi")) << c.signIn;
  }
  EXPECT_EQ(ShortHash(""), "");
  // The words are a setting: other words give other tags.
  TagWords other{"Abcde", "Fghij"};
  EXPECT_EQ(ShortHash("x", other), serverTag("AbcdexFghij"));
  EXPECT_EQ(ShortHash("", other), "");
}

TEST(Tags, SpotCaseRule) {
  struct Case {
    std::string call, want;
  } cases[] = {
      {"Q2BBB", "Q2bBb"},
      {"q2bbb", "Q2bBb"},
      {"K1ABC/P", "K1aBc/P"},  // "/" takes its place in the count
      {"\xc3\x84" "BCD", "\xc3\x84" "bcD"},  // one character of two bytes, left as it is
      {"A", "A"},
      {"a", "A"},
      {"ab", "Ab"},
      {"1234", "1234"},
  };
  for (const auto& c : cases) EXPECT_EQ(spotCase(c.call), c.want) << c.call;
}

TEST(Tags, SpotHash) {
  // The count starts afresh with every call, and the calls are joined without separators.
  EXPECT_EQ(SpotHash({"Q2BBB"}), serverTag("Q2bBb"));
  EXPECT_EQ(SpotHash({"Q2BBB", "k1abc/p"}), serverTag("Q2bBbK1aBc/P"));
  EXPECT_EQ(SpotHash({"AB", "CD"}), serverTag("AbCd"));
  EXPECT_EQ(SpotHash({}), "");
  EXPECT_EQ(SpotHash({""}), "");
  EXPECT_EQ(SpotHash({"Q2BBB", "", "K1ABC"}), "");
}

TEST(Tags, LogHash) {
  struct Case {
    base::Time at;
    double sent;
    std::string text;
  } cases[] = {
      {utc(2026, 12, 15, 10h), 1797292800.123, "20261215Q1ABCthrottle reached1797292800.123"},
      // The calendar comes from the message time; the time as sent may
      // already be the next day after rounding.
      {utc(2026, 12, 15, 23h, 59min, 59999600us), 1797379200.0, "20261215Q1ABCthrottle reached1797379200"},
      {utc(1999, 1, 2), 915235200.5, "19990102Q1ABCthrottle reached915235200.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogHash("Q1ABC", "throttle reached", c.at, c.sent), serverTag(c.text)) << c.text;
  EXPECT_EQ(LogHash("Q1ABC", "throttle reached", utc(2026, 12, 15, 23h, 59min, 59999600us), 1797379200.0),
            "dc2a7b41");
  EXPECT_EQ(LogHash("", "throttle reached", utc(2026, 12, 15), 1.0), "");
  EXPECT_EQ(LogHash("Q1ABC", "", utc(2026, 12, 15), 1.0), "");
}

TEST(Tags, ShortestDecimal) {
  struct Case {
    double v;
    std::string want;
  } cases[] = {
      {1765700000.123, "1765700000.123"},
      {1765700000.0, "1765700000"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {-2.25, "-2.25"},
      {0.0, "0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortestDecimal(c.v), c.want);
  EXPECT_EQ(shortestDecimal(std::numeric_limits<double>::max()).size(), 309u);
}

}  // namespace
}  // namespace tallywick::auth

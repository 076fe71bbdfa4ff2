/*
 * Checks the spot helpers against fixed cases: kilohertz rounding and saturation, megahertz
 * truncation, the near bound, range text, type names, window tests and the packed call set. Each
 * table test prints its input when a case fails, so the failing case is named.
 */
#include "spot/spot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tallywick::spot {
namespace {

TEST(Freq, FromKHzRoundsHalvesAwayFromZero) {
  struct Case {
    double khz;
    Freq want;
  } cases[] = {
      {14025.1, 14025100},  {-0.0005, -1},       {0.0005, 1},     {7025.5555, 7025556},
      {0.0004999, 0},       {1e300, std::numeric_limits<Freq>::max()},
      {-1e300, std::numeric_limits<Freq>::min()}, {std::nan(""), 0},
  };
  // -0.0005 kHz is exactly -0.5 Hz, so it rounds away to -1. 0.0004999 kHz is under half a hertz
  // and gives 0. 1e300 is beyond int64 and saturates at the maximum.
  for (const auto& c : cases) EXPECT_EQ(FromKHz(c.khz), c.want) << c.khz;
}

TEST(Freq, MegahertzAndNear) {
  EXPECT_EQ(mhz(14099999), 14);
  EXPECT_EQ(mhz(28999999), 28);
  EXPECT_EQ(mhz(29000000), 29);
  // These two are only 2 kHz apart, yet they fall in different whole megahertz, 28 and 29.
  EXPECT_NE(mhz(28999000), mhz(29001000));
  // The bound is inclusive: a gap of exactly 4999 counts as near, and 5000 does not.
  EXPECT_TRUE(near(14100000, 14104999, 4999));
  EXPECT_FALSE(near(14105000, 14100000, 4999));
}

TEST(Range, String) {
  EXPECT_EQ((Range{14000000, 14070000}).String(), "14000.0-14070.0");
  EXPECT_EQ((Range{7025500, 7030000}).String(), "7025.5-7030.0");
  EXPECT_EQ((Range{7025560, 7025250}).String(), "7025.6-7025.2");  // an exact half goes to the even digit
  EXPECT_EQ((Range{7025750, 7025550}).String(), "7025.8-7025.6");  // 7025.55 is above the half in binary
  // A negative bound keeps its sign, so the text itself holds two minus signs.
  EXPECT_EQ((Range{-1500, 0}).String(), "-1.5-0.0");
  EXPECT_TRUE(Range{}.IsZero());
}

TEST(Type, TextAndBeacon) {
  struct Case {
    int t;
    std::string_view text;
    bool beacon;
  } cases[] = {{0, "unknown", false}, {1, "CQ", false},      {2, "DX", false},      {3, "BEACON", true},
               {4, "BEACON", true},   {5, "NCDXF B", true}, {6, "unknown", false}, {-1, "unknown", false}};
  // 6 and -1 lie outside the enumerators; the cast still compiles, and String falls to its
  // default, "unknown".
  for (const auto& c : cases) {
    EXPECT_EQ(String(static_cast<Type>(c.t)), c.text) << c.t;
    EXPECT_EQ(IsBeacon(static_cast<Type>(c.t)), c.beacon) << c.t;
  }
}

TEST(Window, Allows) {
  auto spot = [](Freq f, bool cq, std::string mode) {
    Spot s;
    s.call = "K1ABC";
    s.freq = f;
    s.cq = cq;
    s.mode = std::move(mode);
    return s;
  };
  // Each window is built as range, cq, dx, beacon, modes, and all three span 14000-14070 kHz.
  Window dx{{14000000, 14070000}, false, true, false, "ALL"};
  Window cqOnly{{14000000, 14070000}, true, false, false, "CW,RTTY"};
  Window bcn{{14000000, 14070000}, false, false, true, "ALL"};
  struct Case {
    const Window* w;
    Spot s;
    Type t;
    bool want;
  } cases[] = {
      {&dx, spot(14000000, false, "CW"), Type::DXSpot, true},   // on Lo
      {&dx, spot(14070000, false, "CW"), Type::DXSpot, true},   // on Hi
      {&dx, spot(13999999, false, "CW"), Type::DXSpot, false},
      {&dx, spot(14070001, false, "CW"), Type::DXSpot, false},
      {&dx, spot(14025000, true, "XYZ"), Type::CQSpot, true},
      {&dx, spot(14025000, false, "CW"), Type::NCDXFBeacon, true},
      {&cqOnly, spot(14025000, true, "CW"), Type::CQSpot, true},
      {&cqOnly, spot(14025000, false, "CW"), Type::DXSpot, false},
      {&cqOnly, spot(14025000, true, "RTTY"), Type::CQSpot, true},
      {&cqOnly, spot(14025000, true, "FT8"), Type::CQSpot, false},
      {&cqOnly, spot(14025000, true, ""), Type::CQSpot, true},   // empty mode is in every text
      {&cqOnly, spot(14025000, true, "cw"), Type::CQSpot, false},  // case matters
      {&bcn, spot(14025000, false, "CW"), Type::ListedBeacon, true},
      {&bcn, spot(14025000, false, "CW"), Type::SuffixBeacon, true},
      {&bcn, spot(14025000, false, "CW"), Type::NCDXFBeacon, true},
      {&bcn, spot(14025000, true, "CW"), Type::CQSpot, false},
      {&bcn, spot(14025000, false, "CW"), Type::DXSpot, false},
  };
  // On failure, the window, modes, frequency, mode, CQ flag and type are all printed.
  for (const auto& c : cases)
    EXPECT_EQ(c.w->allows(c.s, c.t), c.want) << c.w->String() << " " << c.w->modes << " " << c.s.freq << " "
                                             << c.s.mode << " cq=" << c.s.cq << " " << String(c.t);
  // The zero range still holds frequency 0, since has only compares the bounds. "ALL" inside
  // "CW+ALL" admits FT8.
  Window allInside{{0, 0}, false, true, false, "CW+ALL"};
  EXPECT_TRUE(allInside.allows(spot(0, false, "FT8"), Type::DXSpot));
}

}  // namespace
}  // namespace tallywick::spot

namespace tallywick::spot {
namespace {

// Five thousand calls make the table grow several times from 16 slots. Inserting each call twice
// checks that duplicates are refused.
TEST(Calls, PackedSetKeepsEveryCallOnce) {
  Calls c;
  EXPECT_FALSE(c.contains("K1ABC"));
  std::vector<std::string> all;
  // Built with append: GCC 12 warns falsely about "literal" + string + "literal".
  for (int i = 0; i < 5000; ++i) all.push_back(std::string("Q").append(std::to_string(i)).append("ABC"));
  for (const auto& s : all) EXPECT_TRUE(c.insert(s));
  for (const auto& s : all) EXPECT_FALSE(c.insert(s)) << s;
  EXPECT_EQ(c.size(), all.size());
  for (const auto& s : all) EXPECT_TRUE(c.contains(s)) << s;
  // Near misses of stored calls (shorter, longer, lower case) must not match, and neither may the
  // empty call before it is added.
  for (const char* absent : {"", "Q5000ABC", "Q1AB", "Q1ABCD", "q1abc"}) EXPECT_FALSE(c.contains(absent)) << absent;
  // The empty call is a valid entry of length zero.
  EXPECT_TRUE(c.insert(""));
  EXPECT_TRUE(c.contains(""));
  std::string longest(70000, 'A');
  // A 70000-character call is stored in the long, five-byte length form.
  EXPECT_TRUE(c.insert(longest));
  EXPECT_TRUE(c.contains(longest));
  EXPECT_FALSE(c.contains(longest + "A"));
  // Lengths about where the stored length takes more bytes.
  std::vector<std::string> edges;
  for (std::size_t n : {254, 255, 256}) edges.push_back(std::string(n, 'B'));
  for (const auto& e : edges) EXPECT_TRUE(c.insert(e));
  for (const auto& e : edges) EXPECT_TRUE(c.contains(e)) << e.size();
  // Summing the call lengths checks that each visited every call once and never read length bytes
  // as call text.
  std::size_t seen = 0, bytes = 0;
  c.each([&](std::string_view call) {
    ++seen;
    bytes += call.size();
  });
  EXPECT_EQ(seen, c.size());
  std::size_t want = 70000 + 254 + 255 + 256;
  for (const auto& s : all) want += s.size();
  EXPECT_EQ(bytes, want);
  // Equality does not depend on insertion order.
  EXPECT_EQ((Calls{"A", "B"}), (Calls{"B", "A"}));
  EXPECT_NE((Calls{"A", "B"}), (Calls{"A", "C"}));
}

}  // namespace
}  // namespace tallywick::spot

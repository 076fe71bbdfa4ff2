/*
 * Unit tests for the text helpers of base/text.hpp and the time helpers of base/timefmt.hpp. They
 * cover quoting with escapes and a character cut, shortest round-trip number formatting,
 * fixed-point rounding, saturating rounding to int64, strict number parsing with its error texts,
 * splitting, trimming and case folding, UTF-8 repair, RFC 3339 parsing and formatting, and the
 * saturating Later and Times. Most tests are tables of input and expected output checked in a
 * loop. The input is streamed into each failure message, so a failing row names itself.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/timefmt.hpp"

namespace tallywick::base {
namespace {

TEST(Text, Quote) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"CW Skimmer", R"("CW Skimmer")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"\xff\xfe", R"("\xff\xfe")"},                      // not UTF-8
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},     // printable, kept
      {"\xc2\xa0", R"("\u00a0")"},                         // no-break space
      {"\xef\xbb\xbf", R"("\ufeff")"},                     // byte order mark
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},             // private use
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},               // surrogate: invalid
  };
  // EXPECT rather than ASSERT lets every row run even after one fails.
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

// The second argument bounds the output in characters, not bytes. A cut of 2 over three two-byte
// characters keeps four bytes, and a bound longer than the text changes nothing. The rows show
// that no marker is added at the cut.
TEST(Text, QuoteCutCountsCharacters) {
  EXPECT_EQ(Quote("14000-14070 and far too long a piece", 5), R"("14000")");
  EXPECT_EQ(Quote("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\"\xc3\xa9\xc3\xa9\"");
  EXPECT_EQ(Quote("ab", 30), R"("ab")");
}

// FormatG gives the shortest text that reads back to the same double. It uses plain notation from
// 0.0001 up to six integer digits, and exponent form with at least two exponent digits outside
// that (1e6 gives 1e+06, 0.00001 gives 1e-05). It uses up to 17 significant digits where needed,
// as 0.1 + 0.2 shows, and +Inf with an explicit sign for infinity.
TEST(Text, FormatG) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},          {60.5, "60.5"},      {-1, "-1"},           {14025.1, "14025.1"},
      {123456, "123456"}, {1e6, "1e+06"},     {1234567, "1.234567e+06"}, {0.0001, "0.0001"},
      {0.00001, "1e-05"}, {1.5e-5, "1.5e-05"}, {1e21, "1e+21"},     {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatG(c.in), c.want) << c.in;
}

// Fixed rounds the double as stored, not its decimal text. 0.25 and 0.75 are exact halves in
// binary and go to the even digit (0.2, 0.8). The double nearest 0.35 lies just below it and so
// rounds down to 0.3. 7025560 / 1000.0 is 7025.56, which rounds up to 7025.6.
TEST(Text, FixedRoundsTheBinaryValueHalvesToEven) {
  EXPECT_EQ(Fixed(14000000 / 1000.0, 1), "14000.0");
  EXPECT_EQ(Fixed(7025560 / 1000.0, 1), "7025.6");
  EXPECT_EQ(Fixed(0.25, 1), "0.2");  // exact half: even digit
  EXPECT_EQ(Fixed(0.75, 1), "0.8");
  EXPECT_EQ(Fixed(0.35, 1), "0.3");  // 0.35 is a little below the half in binary
}

// RoundAway rounds halves away from zero in both signs (2.5 to 3, -0.5 to -1) and returns an
// int64. NaN gives 0, and values past the int64 range are held at its ends.
TEST(Text, RoundAway) {
  EXPECT_EQ(RoundAway(2.5), 3);
  EXPECT_EQ(RoundAway(-2.5), -3);
  EXPECT_EQ(RoundAway(-0.5), -1);
  EXPECT_EQ(RoundAway(2.49), 2);
  EXPECT_EQ(RoundAway(std::nan("")), 0);
  EXPECT_EQ(RoundAway(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(RoundAway(-1e300), std::numeric_limits<std::int64_t>::min());
}

// ParseFloat accepts only a whole decimal literal: an optional sign, a digit on at least one side
// of the point, and an exponent that has digits. A stray character, a leading space or a hex
// prefix is an error. Underflow to 0 is accepted ("1e-400") but overflow ("1e400") is an error.
// Each row's flag is compared with err.Ok(), and the value is compared only when the row is ok.
TEST(Text, ParseNumbers) {
  struct Case {
    const char* in;
    double want;
    bool ok;
  } floats[] = {
      {"14025.0", 14025.0, true}, {"+7", 7, true}, {"-0.5", -0.5, true}, {".5", 0.5, true},
      {"5.", 5, true},           {"1e3", 1000, true}, {"1E-2", 0.01, true}, {"1e-400", 0, true},
      {"", 0, false},            {"-", 0, false},     {".", 0, false},      {"1.2.3", 0, false},
      {"14025x", 0, false},      {"0x10", 0, false},  {" 1", 0, false},     {"1e", 0, false},
      {"1e400", 0, false},
  };
  for (const auto& c : floats) {
    auto [v, err] = ParseFloat(c.in);
    EXPECT_EQ(err.Ok(), c.ok) << c.in << " " << err.Text();
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.want) << c.in;
    }
  }
  // Infinity and NaN spellings are read; they are checked with isinf and isnan because NaN never
  // compares equal.
  EXPECT_TRUE(std::isinf(ParseFloat("-Inf").first));
  EXPECT_TRUE(std::isnan(ParseFloat("nan").first));
  EXPECT_EQ(ParseFloat("abc").second.Text(), R"("abc" is not a number)");

  EXPECT_EQ(ParseInt("-5").first, -5);
  EXPECT_EQ(ParseInt("+23").first, 23);
  // The full int64 range parses, including the minimum, whose magnitude is one past the maximum.
  // One past the maximum is an out-of-range error, not a wrap.
  EXPECT_EQ(ParseInt("9223372036854775807").first, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(ParseInt("-9223372036854775808").first, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(ParseInt("9223372036854775808").second.Text(), R"("9223372036854775808" is out of range)");
  // A Result's error part tests true when it holds an error. ParseInt refuses an empty text, a
  // lone sign, a decimal point, letters, a trailing space and a hex prefix.
  for (const char* bad : {"", "+", "1.0", "dB", "1 ", "0x1"}) EXPECT_TRUE(ParseInt(bad).second) << bad;
}

// Fields splits on runs of white space, so leading and trailing blanks give no empty words.
// ToUpper changes the ASCII letters and leaves the two-byte character untouched. EqualFold ignores
// case but fails on a length difference.
TEST(Text, WordsAndCase) {
  auto words = Fields("  23 dB\t25  WPM CQ ");
  ASSERT_EQ(words.size(), 5u);
  EXPECT_EQ(words[0], "23");
  EXPECT_EQ(words[4], "CQ");
  EXPECT_TRUE(Fields(" \r\n").empty());
  EXPECT_EQ(TrimSpace(" \tve8at \r"), "ve8at");
  EXPECT_EQ(ToUpper("ve8at/b\xc3\xa9"), "VE8AT/B\xc3\xa9");
  EXPECT_TRUE(EqualFold("Limit3Min", "limit3min"));
  EXPECT_FALSE(EqualFold("Limit3Min", "limit3mi"));
}

// Trimming takes Unicode white space too; what is not white space, or not
// valid UTF-8, stays.
TEST(Text, TrimSpaceUnicode) {
  struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"Q1ABC\u00a0", "Q1ABC"},                         // a no-break space pasted behind
      {"\u3000\u2003WSJT-X 2.7.0\u202f\u0085", "WSJT-X 2.7.0"},
      {"\u00a0\u00a0", ""},
      {"a\u00a0b", "a\u00a0b"},                         // inside: kept
      {"Q1ABC\u200b", "Q1ABC\u200b"},                   // a zero-width space is no white space
      {"\xa0Q1ABC\xa0", "\xa0Q1ABC\xa0"},             // Latin-1 bytes: not UTF-8, kept
      {"Q1ABC \xc2", "Q1ABC \xc2"},                     // a cut character at the end
      {"St\u00fcbchen ", "St\u00fcbchen"},
  };
  // Quote in the message keeps invisible and non-UTF-8 inputs readable in a failure report.
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << Quote(c.in);
}

// ValidUTF8 puts one replacement character for each byte that does not fit a valid sequence, not
// one per broken character. A three-byte sequence cut to two bytes gives two replacements, and a
// three-byte surrogate encoding gives three.
TEST(Text, ValidUTF8ReplacesEachBadByte) {
  EXPECT_EQ(ValidUTF8("Gr\u00fc\u00df Gott"), "Gr\u00fc\u00df Gott");
  EXPECT_EQ(ValidUTF8("Gr\xfc\xdf Gott"), "Gr\ufffd\ufffd Gott");  // Latin-1
  EXPECT_EQ(ValidUTF8("\xe2\x82"), "\ufffd\ufffd");                // cut short
  EXPECT_EQ(ValidUTF8("\xed\xa0\x80"), "\ufffd\ufffd\ufffd");    // a surrogate
  EXPECT_EQ(ValidUTF8(""), "");
}

// All nine fraction digits survive parsing and the Nano form. The Millis form truncates to three
// digits, and the plain form drops the fraction. An offset of +02:00 is subtracted to give UTC,
// and trailing fraction zeros are dropped, so .1 prints as .1.
TEST(Time, RFC3339RoundTripsToTheNanosecond) {
  auto [t, err] = ParseRFC3339("2026-12-15T03:55:08.123456789Z");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(FormatRFC3339Nano(t), "2026-12-15T03:55:08.123456789Z");
  EXPECT_EQ(FormatRFC3339Millis(t), "2026-12-15T03:55:08.123Z");
  EXPECT_EQ(FormatRFC3339(t), "2026-12-15T03:55:08Z");
  EXPECT_EQ(FormatUTC(t, "%Y-%m-%d %H:%M"), "2026-12-15 03:55");

  auto [t2, err2] = ParseRFC3339("2026-12-15T05:55:08.1+02:00");
  ASSERT_FALSE(err2);
  EXPECT_EQ(FormatRFC3339Nano(t2), "2026-12-15T03:55:08.1Z");
  EXPECT_EQ(FormatRFC3339Nano(ParseRFC3339("1999-01-01T00:00:00Z").first), "1999-01-01T00:00:00Z");

  // Beyond the nanosecond range: an error, not an overflow.
  EXPECT_TRUE(ParseRFC3339("9999-12-31T23:59:59Z").second);
  // Time counts int64 nanoseconds, which cover about 292 years either side of 1970. So year 9999
  // and year 1 are errors, while the last nanosecond of 2261 still parses.
  EXPECT_TRUE(ParseRFC3339("0001-01-01T00:00:00Z").second);
  EXPECT_FALSE(ParseRFC3339("2261-12-31T23:59:59.999999999Z").second);
  // Each bad row breaks one rule: no time, no zone, an impossible date, a point with no digits,
  // text after the zone, or a space instead of T.
  for (const char* bad : {"", "2026-12-15", "2026-12-15T03:55:08", "2026-02-30T00:00:00Z",
                          "2026-12-15T03:55:08.Z", "2026-12-15T03:55:08Zjunk", "2026-12-15 03:55:08Z"})
    EXPECT_TRUE(ParseRFC3339(bad).second) << bad;
}

// A time or span past what the clock counts is held at its end, never
// wrapped round into the past.
TEST(Time, LaterAndTimesHoldAtTheClocksEnds) {
  using namespace std::chrono;
  using T = steady_clock::time_point;
  using D = steady_clock::duration;
  // mid lies far enough above the low end that even adding D::min() stays in range.
  const T mid = T(D(1'000'000));
  EXPECT_EQ(Later(mid, D(5)), T(D(1'000'005)));
  // A span too long for the clock gives T::max() rather than wrapping into the past.
  EXPECT_EQ(Later(mid, D::max()), T::max());
  EXPECT_EQ(Later(T::max() - D(10), D(11)), T::max());
  // Landing exactly on the end and going one past it both give the end itself.
  EXPECT_EQ(Later(T::max() - D(10), D(10)), T::max());
  EXPECT_EQ(Later(T::min() + D(10), D(-11)), T::min());
  // A negative span that stays in range is added as it is.
  EXPECT_EQ(Later(mid, D::min()), T(D(1'000'000) + D::min()));
  // Time has a different clock from steady_clock; the same template serves both.
  EXPECT_EQ(Later(Time(nanoseconds(1)), nanoseconds::max()), Time::max());

  // Times multiplies with the same saturation; zero and negative counts give plain products.
  EXPECT_EQ(Times(60, D(seconds(1))), D(seconds(60)));
  EXPECT_EQ(Times(0, D(seconds(1))), D::zero());
  EXPECT_EQ(Times(-1, D(seconds(1))), D(seconds(-1)));
  EXPECT_EQ(Times(std::numeric_limits<std::int64_t>::max(), D(seconds(1))), D::max());
  // The row takes steady_clock's duration as nanoseconds. On that basis the largest whole-second
  // count is int64 max divided by 1e9, which is 9223372036, and one more is held at D::max().
  EXPECT_EQ(Times(9'223'372'036, D(seconds(1))), D(seconds(9'223'372'036)));  // the last whole second that fits
  EXPECT_EQ(Times(9'223'372'037, D(seconds(1))), D::max());
  EXPECT_EQ(Times(std::numeric_limits<std::int64_t>::min(), D(seconds(1))), D::min());
}

}  // namespace
}  // namespace tallywick::base

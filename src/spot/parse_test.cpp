/*
 * Tests Parse and parseFreq by laying out cluster lines column by column with Line and comparing
 * each result with an expected Spot, error sentinel or error text. Table tests pin clean lines,
 * mode and speed words, mode-first lines and the error cases. Seeded random tests then check Parse
 * against parseFreq, base::ParseInt, parseBaseline and a literal reading of the PSK marker rule.
 * The last test changes random bytes and only checks that a failed parse other than ErrModeFirst
 * leaves the empty Spot. Fixed seeds make every random failure repeat on the next run.
 */
#include "spot/parse.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/text.hpp"

namespace tallywick::spot {

// Declared in Spot's own namespace rather than the anonymous one, so gtest finds it by
// argument-dependent lookup and failed EXPECT_EQ checks print each field instead of raw bytes.
void PrintTo(const Spot& s, std::ostream* os) {
  *os << "{" << s.call << " " << s.freq << " snr=" << s.snr << " speed=" << s.speed << " mode=" << s.mode
      << " cq=" << s.cq << " grid=" << s.grid << " delta=" << s.delta << "}";
}

namespace {

// Builds a cluster line column by column, so every field's place is plain:
//   0 "DX de ", 6-24 spotter and frequency (right-aligned), 26-38 call,
//   39-69 comment, 70 on the time.
struct Line {
  std::string s;
  // Starting from 75 spaces makes every column up to the time exist. The frequency field is
  // right-aligned so that it ends at column 24: "14025" is 5 bytes and goes at column 20.
  Line(std::string_view freqField, std::string_view call, std::string_view comment) : s(75, ' ') {
    put(0, "DX de ");
    put(25 - freqField.size(), freqField);
    put(26, call);
    put(39, comment);
    put(70, "1234Z");
  }
  // Grows the string with spaces when the text runs past its end, then overwrites in place.
  // Returning *this lets calls chain, as in .put(58, "PM95").put(64, "1234").
  Line& put(std::size_t col, std::string_view text) {
    if (s.size() < col + text.size()) s.resize(col + text.size(), ' ');
    s.replace(col, text.size(), text);
    return *this;
  }
  // The view points into s, so the Line must outlive any Parse call that is given it.
  operator std::string_view() const { return s; }
};

// Expected CW spot; grid and delta keep their defaults, which is what a CW line without those
// columns must give.
Spot cw(std::string call, Freq f, std::int64_t snr, std::string speed, bool cq) {
  Spot s;
  s.call = std::move(call);
  s.freq = f;
  s.snr = snr;
  s.speed = std::move(speed);
  s.mode = "CW";
  s.cq = cq;
  return s;
}

// In these cases the call is upper-cased ("k1abc" gives K1ABC), kHz becomes Hz with rounding
// (7025.55555555555 gives 7025556), and a CQ that ends at column 69 does not set cq. FT8 grid and
// delta sit at columns 58 and 64, and a blank delta column gives an empty delta.
TEST(Parse, CleanLines) {
  Spot ft8;
  ft8.call = "JA1XYZ";
  ft8.freq = 14074000;
  ft8.snr = -12;
  ft8.speed = "6";
  ft8.mode = "FT8";
  ft8.cq = true;
  ft8.grid = "PM95";
  ft8.delta = "1234";
  Spot ft8Blank = ft8;
  ft8Blank.delta = "";
  Spot rtty;
  rtty.call = "DL1ABC";
  rtty.freq = 14085500;
  rtty.snr = -5;
  rtty.speed = "45";
  rtty.mode = "RTTY";
  Spot psk = rtty;
  psk.call = "G4XYZ";
  psk.freq = 14070150;
  psk.snr = 10;
  psk.speed = "31";
  psk.mode = "PSK31";
  struct Case {
    const char* name;
    Line line;
    Spot want;
  } cases[] = {
      {"cw cq", Line("W3LPL-#:    14025.0", "K1ABC", "23 dB  25 WPM  CQ "), cw("K1ABC", 14025000, 23, "25", true)},
      {"comma", Line("W3LPL-#:    14025,0", "K1ABC", "23 dB 25 WPM"), cw("K1ABC", 14025000, 23, "25", false)},
      {"no space", Line("W3LPL-#:14025.0", "K1ABC", "23 dB 25 WPM"), cw("K1ABC", 14025000, 23, "25", false)},
      {"two decimals", Line("W3LPL-#:    7025.55", "k1abc", "+3 dB 25 WPM"), cw("K1ABC", 7025550, 3, "25", false)},
      {"long number", Line("X: 7025.55555555555", "K1ABC", "3 dB 25 WPM"), cw("K1ABC", 7025556, 3, "25", false)},
      {"only digits", Line("14025", "K1ABC", "3 dB 25 WPM"), cw("K1ABC", 14025000, 3, "25", false)},
      {"cq ends the comment", Line("W3LPL-#:    14025.0", "K1ABC", "23 dB 25 WPM").put(67, " CQ"), cw("K1ABC", 14025000, 23, "25", false)},
      {"rtty", Line("W3LPL-#:    14085.5", "DL1ABC", "-5 dB  45 BPS"), rtty},
      {"ft8", Line("W3LPL-#:    14074.0", "JA1XYZ", "-12 dB 6 FT8 CQ").put(58, "PM95").put(64, "1234"), ft8},
      {"ft8 blank delta", Line("W3LPL-#:    14074.0", "JA1XYZ", "-12 dB 6 FT8 CQ").put(58, "PM95"), ft8Blank},
      {"psk", Line("W3LPL-#:   14070.15", "G4XYZ", "10 dB  31 BPSK").put(64, "99"), psk},
  };
  // Each case must parse without error and match its Spot field for field.
  for (const auto& c : cases) {
    auto [s, err] = Parse(c.line);
    EXPECT_FALSE(err) << c.name << ": " << err.Text();
    EXPECT_EQ(s, c.want) << c.name;
  }
}

// An unknown unit word becomes the mode as it stands. A PSK marker decides the mode only inside
// columns 46-55: in the last case "31 BPSK" starts at column 55 and runs past it, so WPM still
// gives CW.
TEST(Parse, UnitAndPskWords) {
  struct Case {
    const char* name;
    std::string comment;
    const char* mode;
    const char* speed;
  } cases[] = {
      {"unknown unit kept", "5 dB 50 BAUD", "BAUD", "50"},
      {"wpm", "5 dB 50 WPM", "CW", "50"},
      {"ft4", "5 dB 6 FT4", "FT4", "6"},
      {"psk63", "5 dB   63 BPSK", "PSK63", "63"},
      {"psk31 whatever the unit", "5 dB 9 W 31 BPSK", "PSK31", "31"},
      {"125 run together", "5 dB   125BPSK x", "PSK125", "125"},
      {"125 spaced", "5 dB   125 BPSK", "PSK125", "125"},
      {"marker outside 46-55", "5 dB 20 WPM     31 BPSK", "CW", "20"},
  };
  for (const auto& c : cases) {
    auto [s, err] = Parse(Line("X: 14070.0", "K1ABC", c.comment));
    EXPECT_FALSE(err) << c.name;
    EXPECT_EQ(s.mode, c.mode) << c.name;
    EXPECT_EQ(s.speed, c.speed) << c.name;
  }
}

// A mode-first line must give the same spot as its plain twin except that the grid is not read,
// which is why want.grid is cleared before the comparison.
TEST(Parse, ModeFirst) {
  Line plain("W3LPL-#:    14025.0", "K1ABC", "23 dB 25 WPM CQ ");
  plain.put(58, "FN42");
  Line first("W3LPL-#:    14025.0", "K1ABC", "CW 23 dB 25 WPM CQ ");
  first.put(58, "FN42");
  auto [want, err0] = Parse(plain);
  ASSERT_FALSE(err0);
  EXPECT_EQ(want.grid, "FN42");
  want.grid = "";
  auto [got, err] = Parse(first);
  EXPECT_TRUE(base::Is(err, ErrModeFirst));
  EXPECT_EQ(got, want);

  auto [r, rerr] = Parse(Line("X: 14085.0", "K1ABC", "RTTY -3 dB 45 BPS"));
  EXPECT_TRUE(base::Is(rerr, ErrModeFirst));
  EXPECT_EQ(r.snr, -3);
  EXPECT_EQ(r.mode, "RTTY");

  // Four words: "CW" is taken as the SNR.
  auto [s, serr] = Parse(Line("X: 14025.0", "K1ABC", "CW 23 dB 25"));
  EXPECT_EQ(serr.Text(), R"("CW" is where the SNR should be)");
  EXPECT_EQ(s, Spot{});
}

TEST(Parse, Errors) {
  // The time starts at column 70, so a line cut to 70 bytes is ErrShort, while at71, which keeps
  // one byte of the time, must parse.
  std::string exactly70 = Line("X: 14025.0", "K1ABC", "23 dB 25 WPM").s.substr(0, 70);
  std::string at71 = Line("X: 14025.0", "K1ABC", "23 dB 25 WPM").s.substr(0, 71);
  struct Case {
    const char* name;
    std::string line;
    // A default Error tests false, so cases with {} check only the text, and an empty text checks
    // only the sentinel.
    base::Error sentinel;  // when the error is a fixed one
    std::string text;
  } cases[] = {
      {"five bytes", "DX de", ErrNotSpot, "not a spot line"},
      {"empty", "", ErrNotSpot, "not a spot line"},
      {"other prefix", "WWV de W1AW <18>:  SFI=70, A=7, K=1, No Storms -> No Storms                ", ErrNotSpot,
       "not a spot line"},
      {"lower case prefix", "dx de" + std::string(80, ' '), ErrNotSpot, "not a spot line"},
      {"70 bytes", exactly70, ErrShort, "70 characters or fewer"},
      {"prefix only", "DX de ", ErrShort, "70 characters or fewer"},
      {"relayed at 50", Line("X: 14025.0", "K1ABC", "CW    23   dB 25 WPM").s, ErrRelayed,
       "the mode is before the SNR, as in QEV's own lines"},
      {"relayed at 51", Line("X: 14025.0", "K1ABC", "CW    23    dB 25 WPM").s, ErrRelayed, ""},
      {"bad freq", Line("W3LPL-#:   14025.0X", "K1ABC", "23 dB 25 WPM").s, {}, R"(frequency: "" is not a number)"},
      {"two points", Line("W3LPL-#:   14.025.0", "K1ABC", "23 dB 25 WPM").s, {},
       R"(frequency: "14.025.0" is not a number)"},
      {"empty field", Line("", "K1ABC", "23 dB 25 WPM").s, {}, R"(frequency: "" is not a number)"},
      {"bad freq beats bad snr", Line("X: 1a", "K1ABC", "xx dB 25 WPM").s, {}, R"(frequency: "" is not a number)"},
      {"three words", Line("X: 14025.0", "K1ABC", "23 dB 25").s, {},
       "comment field \"23 dB 25" + std::string(23, ' ') + "\" is too short"},
      {"bad snr", Line("X: 14025.0", "K1ABC", "2x3 dB 25 WPM").s, {}, R"("2x3" is where the SNR should be)"},
      {"huge snr", Line("X: 14025.0", "K1ABC", "99999999999999999999 dB 2 W").s, {},
       R"("99999999999999999999" is where the SNR should be)"},
      {"one letter call", Line("X: 14025.0", " k ", "23 dB 25 WPM").s, {}, R"(call "K" is too short)"},
      {"no call", Line("X: 14025.0", "", "23 dB 25 WPM").s, {}, R"(call "" is too short)"},
  };
  // Every listed line must fail and must leave the empty Spot.
  for (const auto& c : cases) {
    auto [s, err] = Parse(c.line);
    ASSERT_TRUE(err) << c.name;
    if (c.sentinel) {
      EXPECT_TRUE(base::Is(err, c.sentinel)) << c.name << ": " << err.Text();
    }
    if (!c.text.empty()) {
      EXPECT_EQ(err.Text(), c.text) << c.name;
    }
    EXPECT_EQ(s, Spot{}) << c.name;
  }
  // One byte past 70 is enough for a full parse.
  auto [s, err] = Parse(at71);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(s.call, "K1ABC");
  // "dB" in its usual place, columns 42-43, is no relayed line.
  auto [n, nerr] = Parse(Line("X: 14025.0", "K1ABC", "23 dB 25 WPM"));
  EXPECT_FALSE(nerr);
}

TEST(ParseFreq, Forms) {
  struct Case {
    std::string field;
    Freq want;
  } cases[] = {
      {"W3LPL-#:    14025.0", 14025000}, {"W3LPL-#:    14025,0", 14025000}, {"W3LPL-#:14025.0    ", 14025000},
      {"7025.55", 7025550},              {".5", 500},                       {"5.", 5000},
      {"K1:0000000000014025", 14025000}, {"1,5", 1500},                  {"X:-14025.0", 14025000},
      {"X:12345678901234.5", 12345678901234500},
  };
  for (const auto& c : cases) {
    auto [f, err] = parseFreq(c.field);
    EXPECT_FALSE(err) << c.field << ": " << err.Text();
    EXPECT_EQ(f, c.want) << c.field;
  }
  // A point alone, a unit suffix, two points, or a point mixed with a comma must fail with a
  // "frequency: " text and a zero value.
  for (std::string bad : {"", "K1ABC-#:", ".", "14025.0KHZ", "1..2", "1,2.3"}) {
    auto [f, err] = parseFreq(bad);
    EXPECT_TRUE(base::StartsWith(err.Text(), "frequency: ")) << bad;
    EXPECT_EQ(f, 0) << bad;
  }
}

// The whole-number fast path must agree with reading through a double.
TEST(ParseFreq, ExactPathAgreesWithFloat) {
  // Up to nine whole digits and zero to three fraction digits, so every value can be read exactly
  // as a whole number of Hz.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t whole = rng() % 1000000000;
    int fracDigits = static_cast<int>(rng() % 4);
    std::string text = std::to_string(whole);
    if (fracDigits > 0) {
      text += '.';
      for (int k = 0; k < fracDigits; ++k) text += static_cast<char>('0' + rng() % 10);
    }
    auto [f, err] = parseFreq(text);
    ASSERT_FALSE(err);
    ASSERT_EQ(f, FromKHz(base::ParseFloat(text).first)) << text;
  }
}

// Parse reads the usual frequency fields on a short path of its own; it
// must agree with parseFreq on every field.
TEST(Parse, FrequencyAgreesWithParseFreq) {
  // Each of the 19 bytes is replaced two times in three from digits, separators, spaces, a tab and
  // a letter. The field is then put at columns 6-24 over an otherwise valid line, and a failure
  // must carry parseFreq's exact text.
  std::mt19937 rng(5);
  const char alphabet[] = "0123456789..,, :\tK";
  for (int i = 0; i < 50000; ++i) {
    std::string field(19, ' ');
    for (char& c : field)
      if (rng() % 3 != 0) c = alphabet[rng() % (sizeof alphabet - 1)];
    Line line("", "K1ABC", "23 dB 25 WPM");
    line.put(6, field);
    auto [want, werr] = parseFreq(field);
    auto [s, err] = Parse(line);
    if (werr) {
      EXPECT_EQ(err.Text(), werr.Text()) << field;
    } else {
      EXPECT_FALSE(err) << field << ": " << err.Text();
      EXPECT_EQ(s.freq, want) << field;
    }
  }
}

// The PSK markers against the rule read literally: each rate in turn, a
// later match overriding an earlier one, anywhere inside columns 46-55.
TEST(Parse, PskMarkersAgreeWithTheRule) {
  // Ten bytes of pieces are laid in columns 46-55 after "5 dB 9". The expected mode checks the
  // rates in order 31, 63, 125, so a later hit replaces an earlier one. "125BPSK" counts only for
  // 125.
  std::mt19937 rng(3);
  const char* pieces[] = {"31", "63", "125", " ", "BPSK", "125BPSK", "x", "1", "B"};
  for (int i = 0; i < 20000; ++i) {
    std::string field;
    while (field.size() < 10) field += pieces[rng() % std::size(pieces)];
    field.resize(10);
    Line line("X: 14070.0", "K1ABC", "5 dB 9");
    line.put(46, field);
    // A "dB" in columns 50-52 changes how the line is read (see the relayed cases in Errors), so
    // such lines are skipped.
    if (line.s.substr(50, 3).find("dB") != std::string::npos) continue;
    std::string mode, speed;
    for (const char* rate : {"31", "63", "125"}) {
      bool hit = field.find(std::string(rate) + " BPSK") != std::string::npos ||
                 (std::string_view(rate) == "125" && field.find("125BPSK") != std::string::npos);
      if (hit) mode = std::string("PSK") + rate, speed = rate;
    }
    auto [s, err] = Parse(line);
    if (err) continue;  // a field of spaces leaves too few words
    if (mode.empty()) {
      EXPECT_FALSE(base::StartsWith(s.mode, "PSK")) << field;
    } else {
      EXPECT_EQ(s.mode, mode) << field;
      EXPECT_EQ(s.speed, speed) << field;
    }
  }
}

// The SNR is read from the masks when it is a sign and up to eight digits;
// every word must give what the general integer reader gives.
TEST(Parse, SnrAgreesWithParseInt) {
  // Words run from 1 to 12 bytes, so both words of up to eight digits and longer ones come up. The
  // unit here is lower-case "db", which must still be accepted whenever the word is a valid
  // integer.
  std::mt19937 rng(11);
  const char alphabet[] = "+-0123456789x";
  for (int i = 0; i < 50000; ++i) {
    std::string word;
    for (int n = 1 + static_cast<int>(rng() % 12); n > 0; --n) {
      // Mostly digits, so that long numbers come up as often as odd bytes.
      word += rng() % 4 ? static_cast<char>('0' + rng() % 10) : alphabet[rng() % (sizeof alphabet - 1)];
    }
    auto [want, werr] = base::ParseInt(word);
    auto [s, err] = Parse(Line("X: 14025.0", "K1ABC", word + " db 25 WPM"));
    // A rejected word must be reported with its quoted text, exactly as the comment field holds
    // it.
    if (werr) {
      EXPECT_EQ(err.Text(), base::Quote(word) + " is where the SNR should be") << word;
    } else {
      ASSERT_FALSE(err) << word << ": " << err.Text();
      EXPECT_EQ(s.snr, want) << word;
    }
  }
}

// Parse may take a faster path where the processor allows; on any line it
// must give exactly what the path every processor takes gives.
TEST(Parse, EveryPathAgrees) {
  // The seeds cover CW with CQ, FT8 with grid and delta, PSK, a mode-first RTTY line and an
  // 18-byte frequency with "125BPSK".
  std::mt19937 rng(13);
  const Line seeds[] = {
      Line("W3LPL-#:    14025.0", "K1ABC", " 23 dB  25 WPM  CQ "),
      Line("W3LPL-#:    14074.0", "JA1XYZ", "-12 dB 6 FT8 CQ").put(58, "PM95").put(64, "1234"),
      Line("W3LPL-#:   14070.15", "G4XYZ", "10 dB  31 BPSK").put(64, "99"),
      Line("W3LPL-#:    14085.5", "dl1abc", "RTTY -5 dB  45 BPS"),
      Line("X:12345678901234.5", "K1ABC/P", "+3 dB 125BPSK x y"),
  };
  // The alphabet includes other whitespace bytes and bytes above 0x7F, which are negative as
  // signed char.
  const char alphabet[] = " \t\r\v.,0123456789+-CQBPSKdBWPMFTabcz\x80\xff";
  for (int i = 0; i < 100000; ++i) {
    std::string line = seeds[rng() % std::size(seeds)].s;
    for (int k = static_cast<int>(rng() % 6); k > 0; --k)
      line[rng() % line.size()] = alphabet[rng() % (sizeof alphabet - 1)];
    // One line in eight is cut to any length from zero to its full size.
    if (rng() % 8 == 0) line.resize(rng() % (line.size() + 1));
    auto [want, werr] = parseBaseline(line);
    auto [got, err] = Parse(line);
    // The error text is compared even when both are empty, so both paths must fail, or succeed, on
    // the same lines.
    ASSERT_EQ(err.Text(), werr.Text()) << line;
    ASSERT_EQ(got, want) << line;
  }
}

TEST(Parse, AnyBytesAreSafe) {
  std::mt19937 rng(1);
  Line base("W3LPL-#:    14025.0", "K1ABC", "23 dB 25 WPM CQ ");
  for (int i = 0; i < 20000; ++i) {
    // The prefix length ranges over zero to the whole line, so the empty string and every cut
    // point are tried.
    std::string s = base.s.substr(0, rng() % (base.s.size() + 1));
    // The !s.empty() guard keeps the modulo from dividing by zero on an empty prefix.
    for (int k = rng() % 4; k > 0 && !s.empty(); --k) s[rng() % s.size()] = static_cast<char>(rng());
    auto [spot, err] = Parse(s);
    // ErrModeFirst is excluded because it comes with a usable spot, not the empty one.
    if (err && !base::Is(err, ErrModeFirst)) {
      EXPECT_EQ(spot, Spot{});
    }
  }
}

}  // namespace
}  // namespace tallywick::spot

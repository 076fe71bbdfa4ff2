/*
 * Tests the legacy protocol's texts: character-by-character cleaning of free text and calls, mode
 * codes, spot rows, band limit lists, millisecond epoch rounding and its text, JSON string
 * escaping, and the three request bodies built against a fake Auth. The body tests compare exact
 * bytes, key order included, and also check what the fake Auth recorded: sign-ins, fingerprinted
 * calls, rows and sent times. Inputs that leave no tag must give ErrNoTag and no body.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qev/fake_auth.hpp"
#include "qev/utf8.hpp"
#include "qev/wire.hpp"

namespace tallywick::qev {
namespace {

// Nanoseconds since the Unix epoch, so epoch cases can sit exactly on or just beside half a
// millisecond.
base::Time at(std::int64_t ns) { return base::Time(std::chrono::nanoseconds(ns)); }

// Every spot made here has cq set and baseAdded left at its default, which row shows as flag "0";
// type defaults to CQSpot, written "1" in the rows below.
Spot spotOf(std::string call, spot::Freq f, std::string mode, std::int64_t snr, std::string speed,
            std::string grid = "", std::string delta = "", spot::Type type = spot::Type::CQSpot) {
  Spot s;
  s.call = std::move(call);
  s.freq = f;
  s.mode = std::move(mode);
  s.snr = snr;
  s.speed = std::move(speed);
  s.cq = true;
  s.grid = std::move(grid);
  s.delta = std::move(delta);
  s.type = type;
  return s;
}

// Each case checks both cleaners: text keeps "." and ",", call keeps "-" and "/", and both turn
// every other character into exactly one space, so the output has as many characters as the input.
// "Boston, MA." keeps its punctuation in text, while call turns "," and "." into spaces.
TEST(Clean, KeepsTheLengthInCharacters) {
  struct Case {
    std::string in, text, call;
  };
  for (const auto& c : std::vector<Case>{
           {"Q1ABC/P", "Q1ABC P", "Q1ABC/P"},
           {"q1abc_x-1", "q1abc x 1", "q1abc x-1"},
           {"Boston, MA.", "Boston, MA.", "Boston  MA "},
           {"J\xc3\xb6rg", "J rg", "J rg"},                     // one two-byte letter: one space
           {"\xe2\x82\xac\xf0\x9f\x93\xbb!", "   ", "   "},        // three- and four-byte characters
           {"a\xff\xfe" "b", "a  b", "a  b"},                    // each invalid byte counts as one
           {"\xe2\x82", "  ", "  "},                             // a cut sequence: two bytes, two spaces
           {std::string("a\0b", 3), "a b", "a b"},
           {"", "", ""},
       }) {
    EXPECT_EQ(text(c.in), c.text) << c.in;
    EXPECT_EQ(call(c.in), c.call) << c.in;
  }
}

// Codes are found after upper-casing, so "cw" and "Rtty" match; anything else, including a
// trailing space ("FT8 "), the empty mode and a 40-character name, falls back to "18".
TEST(Modes, CodesAfterUpperCasing) {
  struct Case {
    std::string mode, code;
  };
  for (const auto& c : std::vector<Case>{{"CW", "1"},       {"cw", "1"},        {"ft8", "34"},    {"FT4", "45"},
                                         {"PSK31", "10"},   {"Rtty", "11"},     {"DominoEx", "23"}, {"Phone", "2"},
                                         {"MSK144", "38"},  {"SIM63", "43"},    {"", "18"},       {"JS8", "18"},
                                         {"FT8 ", "18"},    {"CONTESTIA", "18"}, {std::string(40, 'x'), "18"}}) {
    EXPECT_EQ(modeCode(c.mode), c.code) << c.mode;
  }
}

// Frequencies are hertz and rows show kHz with two decimals: 14025100 Hz gives "14025.10". The
// beacon shows type NCDXFBeacon as "5", baseAdded as flag "1" and the empty mode as "18"; delta
// always carries "D:", even when empty.
TEST(Row, TheProtocolsExamples) {
  EXPECT_EQ(row(spotOf("Q2BBB", 14025100, "CW", 15, "22")),
            (Row{"14025.10", "Q2BBB", "1", "15", "22", "0", "1", "", "D:"}));
  EXPECT_EQ(row(spotOf("Q2BBB", 14075600, "FT8", -12, "6", "FN42", "1234")),
            (Row{"14075.60", "Q2BBB", "1", "-12", "6", "0", "34", "FN42", "D:1234"}));
  auto b = spotOf("Q3CCC", 7000000, "", 0, "", "", "", spot::Type::NCDXFBeacon);
  b.baseAdded = true;
  EXPECT_EQ(row(b), (Row{"7000.00", "Q3CCC", "5", "0", "", "1", "18", "", "D:"}));
  // Two decimals rounded from the binary value; odd hertz values stay sane.
  EXPECT_EQ(row(spotOf("X", 14025105, "CW", 0, ""))[0], "14025.10");  // 14025.105 is below the half in binary
  // 1 Hz is 0.001 kHz and rounds to "0.00"; -1500 Hz keeps its sign as "-1.50".
  EXPECT_EQ(row(spotOf("X", 1, "CW", 0, ""))[0], "0.00");
  EXPECT_EQ(row(spotOf("X", -1500, "CW", 0, ""))[0], "-1.50");
  // The largest Freq goes through floating point, so its text shows the double's digits ending in
  // ...776, not the exact integer quotient.
  EXPECT_EQ(row(spotOf("X", std::numeric_limits<spot::Freq>::max(), "CW", 0, ""))[0], "9223372036854776.00");
}

// Limits print "lo-hi" in kHz with one decimal, joined by ",". In the last case "cw" is not
// exactly "CW" and the FT8 span has lo equal to hi, so only the FT4 span survives; a span of
// exactly 1800000-148000000 is always left out.
TEST(Limits, SkipsEmptyAndWholeRangeSpans) {
  std::vector<Span> spans = {{{14000000, 14070000}, "CW"}, {{14070000, 14099000}, "RTTY"}};
  EXPECT_EQ(limits(spans), "14000.0-14070.0,14070.0-14099.0");
  EXPECT_EQ(limits(spans, {"CW"}), "14000.0-14070.0");
  EXPECT_EQ(limits(spans, {"RTTY"}), "14070.0-14099.0");
  EXPECT_EQ(limits(spans, {"FT8", "FT4"}), "");
  EXPECT_EQ(limits({{{1800000, 148000000}, "CW"}}), "");
  EXPECT_EQ(limits({{{7074000, 7074000}, "FT8"}, {{7074000, 7077000}, "FT4"}, {{7000000, 7040000}, "cw"}},
                   {"FT8", "FT4", "CW"}),
            "7074.0-7077.0");
}

TEST(Epoch, MillisecondsRoundedHalvesAwayFromZero) {
  struct Case {
    std::int64_t ns;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{{1765700000123000000, "1765700000.123"},
                                         {1765700000123499999, "1765700000.123"},
                                         {1765700000123500000, "1765700000.124"},
                                         {1765700000100000000, "1765700000.1"},
                                         {1765700000999500000, "1765700001"},
                                         {1765700000000000000, "1765700000"},
                                         {0, "0"},
                                         {500000, "0.001"},
                                         {-500000, "-0.001"},
                                         {-1250000000, "-1.25"}}) {
    EXPECT_EQ(epochText(epochMillis(at(c.ns))), c.text) << c.ns;
  }
  EXPECT_EQ(epochValue(1765700000123), 1765700000.123);
  // The smallest int64 prints with all its digits, although negating it would overflow an int64.
  EXPECT_EQ(epochText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775.808");
}

TEST(JSONText, EscapesAsTheServerExpects) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{
           {"plain", "\"plain\""},
           {"<a href=\"x\">&amp;</a>", "\"\\u003ca href=\\\"x\\\"\\u003e\\u0026amp;\\u003c/a\\u003e\""},
           {"back\\slash\n\r\t\b\f", "\"back\\\\slash\\n\\r\\t\\b\\f\""},
           {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
           {"J\xc3\xb6rg \xe2\x80\xa8", "\"J\xc3\xb6rg \\u2028\""},
           {"bad\xff\xc3", "\"bad\\ufffd\\ufffd\""},
       }) {
    std::string out;
    internal::putString(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Fields chosen to exercise cleaning and escaping: "_" in the call, "-" and quotes in the sign-in,
// a two-byte letter in the name, "<", ">" and "&" in the version; the third span is exactly the
// whole range, which every limits list must leave out.
ID exampleID() {
  ID id;
  id.spotterID = "Q1ABC_X/P";
  id.grid = "FN42aa";
  id.name = "J\xc3\xb6rg";
  id.qth = "Boston, MA";
  id.software = "CW Skimmer";
  id.version = "Skimmer <2.1> & co";
  id.signIn = "Q1ABC-1 \"Skim\"";
  id.skimPort = "7300";
  id.validation = "2";
  id.cqOnly = true;
  id.spans = {{{14000000, 14070000}, "CW"}, {{14070000, 14099000}, "RTTY"}, {{1800000, 148000000}, "FT8"}};
  id.scpOnly = false;
  id.showIP = true;
  id.synced = true;
  id.skew = -3;
  return id;
}

// The call is cleaned with call() ("Q1ABC_X/P" becomes "Q1ABC X/P"), name and sign-in with text(),
// the qth survives as it is because "," is kept, and the version is only JSON-escaped. Mode groups
// without a matching span get "". The clock fields are a JSON boolean and number, every other
// value a string; fingerprint and hash come from the fake Auth.
TEST(Bodies, ID) {
  fake::Auth auth;
  auto [body, err] = legacyID(auth, exampleID());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(body,
            R"({"t":"id","skimCall":"Q1ABC X/P","skimGrid":"FN42aa","skimName":"J rg","skimQth":"Boston, MA",)"
            R"("skimVersion":"Skimmer \u003c2.1\u003e \u0026 co","tlwVersion":"Tlw_v7.0b4",)"
            R"("skimSignIn":"Q1ABC 1  Skim ","SkimPort":"7300","showIP":"1",)"
            R"("bandLimits":"14000.0-14070.0,14070.0-14099.0","mIXEDBandLimits":"",)"
            R"("cWBandLimits":"14000.0-14070.0","rTTYBandLimits":"14070.0-14099.0","fTBandLimits":"",)"
            R"("justCQ":"1","skimValLevel":"2","masterSCPFilter":"0","ClockNtp":true,"ClockNtpDiff":-3,)"
            R"("fingerPrint":"0123456789abcdef0123456789abcdef","shortHash":"1a2b3c4d"})");
  // The tag is asked for with the cleaned sign-in and the fingerprint with the cleaned call, once
  // each.
  EXPECT_EQ(auth.signIns, std::vector<std::string>{"Q1ABC 1  Skim "});
  EXPECT_EQ(auth.fingerprinted, std::vector<std::string>{"Q1ABC X/P"});
}

// 1765700000123400000 ns rounds down to 1765700000.123, written as a JSON number. Each spot
// becomes one nine-text array, and the fake Auth records one row per spot.
TEST(Bodies, SpotsAndLog) {
  fake::Auth auth;
  std::vector<Spot> spots = {spotOf("Q2BBB", 14025100, "CW", 15, "22"),
                             spotOf("Q2BBB", 14075600, "FT8", -12, "6", "FN42", "1234")};
  auto [body, err] = legacySpots(auth, "Q1ABC", at(1765700000123400000), true, spots);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(body, R"({"t":"s","e":"Q1ABC","tlw":"Tlw_v7.0b4","fp":"0123456789abcdef0123456789abcdef",)"
                  R"("nTP":true,"tm":1765700000.123,"h":"5e6f7a8b","s":[)"
                  R"(["14025.10","Q2BBB","1","15","22","0","1","","D:"],)"
                  R"(["14075.60","Q2BBB","1","-12","6","0","34","FN42","D:1234"]]})");
  EXPECT_EQ(auth.rows.size(), 2u);

  // The message is escaped like any JSON string; 1765700000.500 prints as 1765700000.5. After both
  // bodies sentTimes holds one entry, the log's time as a double.
  auto [log, logErr] = legacyLog(auth, "Q1ABC", at(1765700000500000000), false, "over the limit: <40> spots");
  ASSERT_FALSE(logErr) << logErr.Text();
  EXPECT_EQ(log, R"({"t":"log","e":"Q1ABC","msg":"over the limit: \u003c40\u003e spots","nTP":false,)"
                 R"("tm":1765700000.5,"h":"9c0d1e2f"})");
  ASSERT_EQ(auth.sentTimes.size(), 1u);
  EXPECT_EQ(auth.sentTimes[0], 1765700000.5);
}

// Each of these leaves no tag and fails with ErrNoTag: an empty sign-in, an empty spot list, a
// list with one spot whose call is empty, an empty message and an empty spotter. The error text is
// fixed.
TEST(Bodies, NoTagNoBody) {
  fake::Auth auth;
  auto id = exampleID();
  id.signIn = "";
  EXPECT_TRUE(base::Is(legacyID(auth, id).second, ErrNoTag));
  EXPECT_EQ(legacyID(auth, id).second.Text(), "no tag for the message: not posted");
  EXPECT_TRUE(base::Is(legacySpots(auth, "Q1ABC", at(0), true, {}).second, ErrNoTag));
  std::vector<Spot> oneEmpty = {spotOf("Q2BBB", 14025100, "CW", 15, "22"), spotOf("", 14025200, "CW", 9, "20")};
  EXPECT_TRUE(base::Is(legacySpots(auth, "Q1ABC", at(0), true, oneEmpty).second, ErrNoTag));
  EXPECT_TRUE(base::Is(legacyLog(auth, "Q1ABC", at(0), true, "").second, ErrNoTag));
  EXPECT_TRUE(base::Is(legacyLog(auth, "", at(0), true, "text").second, ErrNoTag));
}

}  // namespace
}  // namespace tallywick::qev

/*
 * Table tests for parseBanner, Identity::Name and parseSett, plus a check that Settings equality
 * compares every field and the order of the spans. Each table row gives the input line and the
 * expected outcome. For a failing row, the row also asserts that the returned value is the empty
 * record, so callers never see partial results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skimmer/lines.hpp"

namespace tallywick::skimmer {
namespace {

TEST(ParseBanner, Table) {
  struct Case {
    std::string line;
    bool banner;
    std::string software, version;
  };
  // The embedded-NUL row is built with an explicit length of 27; the NUL splits "Skim" from "mer",
  // so the head no longer contains "skimmer" and the line is refused.
  const std::vector<Case> cases = {
      {"CW Skimmer 2.1 is operated by N0CALL", true, "CW Skimmer", "2.1"},
      {"Hello N0CALL, this is CW Skimmer Server 1.9 is operated by K1ABC", true,
       "Hello N0CALL, this is CW Skimmer Server", "1.9"},
      {"SKIMMER 3 is operated by X", true, "SKIMMER", "3"},             // capitals count
      {"RTTY Skimmer-1.5 is operated by X", true, "RTTY", "Skimmer-1.5"},
      // Only the first " is operated by " splits.
      {"Skimmer 1 is operated by A is operated by B", true, "Skimmer", "1"},
      {"Skimmer  is operated by X", true, "Skimmer", ""},  // nothing after the last space
      {"Cluster 2.1 is operated by N0CALL", false, "", ""},  // no "skimmer"
      {"Skimmer is operated by X", false, "", ""},  // no space before the split
      {"CW Skimmer 2.1 is run by N0CALL", false, "", ""},
      {"", false, "", ""},
      {"Please enter your callsign:", false, "", ""},
      {std::string("Skim\0mer 1 is operated by X", 27), false, "", ""},
  };
  for (const auto& c : cases) {
    auto [id, ok] = parseBanner(c.line);
    EXPECT_EQ(ok, c.banner) << c.line;
    if (!c.banner) {
      // A refused line must give an Identity with every field empty, not a partial split.
      EXPECT_EQ(id, Identity{}) << c.line;
      continue;
    }
    EXPECT_EQ(id.software, c.software) << c.line;
    EXPECT_EQ(id.version, c.version) << c.line;
    // signIn keeps the whole line, including the part after " is operated by ".
    EXPECT_EQ(id.signIn, c.line);
  }
}

TEST(IdentityName, Table) {
  struct Case {
    std::string software, version, name;
  };
  // Each row checks namesProduct through Name: the version stands alone only when it is a letter,
  // then letters or digits, then '-' and a digit at its start; otherwise it is joined to the
  // software with a space, even when both are empty.
  const std::vector<Case> cases = {
      {"CW Skimmer", "2.1", "CW Skimmer 2.1"},
      {"RTTY", "Skimmer-1.5", "Skimmer-1.5"},       // the version names the product
      {"X", "SkimSrv2-3beta", "SkimSrv2-3beta"},    // anchored at the start only
      {"X", "Skimmer-", "X Skimmer-"},              // a digit must follow the hyphen
      {"X", "Skimmer-a1", "X Skimmer-a1"},
      {"X", "1Skimmer-2", "X 1Skimmer-2"},          // must begin with a letter
      {"X", "Sk_immer-2", "X Sk_immer-2"},
      {"X", "A-9", "A-9"},
      {"", "", " "},
  };
  for (const auto& c : cases) {
    // signIn is left empty because Name reads only software and version.
    EXPECT_EQ((Identity{c.software, c.version, ""}.Name()), c.name) << c.software << " / " << c.version;
  }
}

TEST(ParseSett, Table) {
  using R = spot::Range;
  struct Case {
    std::string line;
    std::string err;  // "" for none
    Settings want;
  };
  // Span bounds in the expected values are hertz: "7000-7040" becomes 7000000 to 7040000. The
  // spaced row shows that words are joined before splitting at commas, so "7000 - 7040 ," reads as
  // "7000-7040,", and the empty piece after it is skipped.
  const std::vector<Case> cases = {
      {"SETT: vl2 CQ 7000-7040, 14000-14070", "", {{R{7000000, 7040000}, R{14000000, 14070000}}, true, "2"}},
      {"SETT: vl2 7000-7040,14000-14070", "", {{R{7000000, 7040000}, R{14000000, 14070000}}, false, "2"}},
      {"SETT: vl", "", {{}, false, ""}},               // an empty level is a level
      {"SETT: vlHigh CQ", "", {{}, true, "High"}},
      {"SETT: vl1 cq 7000-7001", "SETT reply with span \"cq7000-7001\"", {}},  // only "CQ" is the flag
      {"SETT:   vl1   7000 - 7040 ,  , 10100.5-10150", "", {{R{7000000, 7040000}, R{10100500, 10150000}}, false, "1"}},
      {"SETT: vl1 -3, 7000-7040,", "", {{R{7000000, 7040000}}, false, "1"}},  // "-" pieces and empties skipped
      {"SETT: vl1 7000-7040, 14000", "SETT reply with span \"14000\"", {}},
      {"SETT: vl1 7000-x", "SETT reply with span \"7000-x\"", {}},
      {"SETT: vl1 7000-", "SETT reply with span \"7000-\"", {}},
      {"SETT: vl1 7000-7040-7050", "SETT reply with span \"7000-7040-7050\"", {}},
      {"SETT: vl1 1234567890123456789012345678901234567890", "SETT reply with span \"123456789012345678901234567890\"", {}},
      {std::string("SETT: vl1 7\x01\xff-8", 15), "SETT reply with span \"7\\x01\\xff-8\"", {}},
      {"SETT: x1 7000-7040", "SETT reply with no validation level", {}},
      {"SETT: ", "SETT reply with no validation level", {}},
      {"SETT: CQ vl1", "SETT reply with no validation level", {}},
      {"vl3 1800-1810", "", {{R{1800000, 1810000}}, false, "3"}},  // without the prefix too
  };
  for (const auto& c : cases) {
    auto [s, err] = parseSett(c.line);
    // Error texts are compared whole; the long-number row shows the quoted span cut to its first
    // 30 bytes, and the byte row shows unprintable bytes escaped.
    EXPECT_EQ(err.Text(), c.err) << c.line;
    if (c.err.empty()) {
      EXPECT_EQ(s, c.want) << c.line;
    } else {
      // Every error row must give default Settings, even when earlier spans had already parsed.
      EXPECT_EQ(s, Settings{}) << c.line;
    }
  }
}

TEST(Settings, EqualityIsOrderedAndWhole) {
  // Two spans, CQ-only and level "2"; each following line changes exactly one thing: the span
  // order, the flag, the level or the span count.
  Settings a{{{1, 2}, {3, 4}}, true, "2"};
  EXPECT_EQ(a, (Settings{{{1, 2}, {3, 4}}, true, "2"}));
  EXPECT_NE(a, (Settings{{{3, 4}, {1, 2}}, true, "2"}));
  EXPECT_NE(a, (Settings{{{1, 2}, {3, 4}}, false, "2"}));
  EXPECT_NE(a, (Settings{{{1, 2}, {3, 4}}, true, "3"}));
  EXPECT_NE(a, (Settings{{{1, 2}}, true, "2"}));
}

}  // namespace
}  // namespace tallywick::skimmer

/*
 * Checks the call functions against tables of fixed cases, each row naming its inputs and the
 * expected answer. IsCall is also compared with CallRE, compiled by RE2, on many random texts.
 */
#include "calls/calls.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>

namespace tallywick::calls {
namespace {

// One table row: a and b are the inputs and want is the answer; the Base table leaves b empty.
struct Pair {
  std::string a, b, want;
};

// The cases cover node suffixes that are and are not stripped, slash parts with and without call
// shape, ties, and texts that reduce to nothing.
TEST(Base, ReducesCallsAndSpotterIDs) {
  for (const auto& c : std::vector<Pair>{
           {"q1aaa", "", "Q1AAA"},
           {" Q1AAA-1 ", "", "Q1AAA"},
           {"Q1AAA-12", "", "Q1AAA"},
           {"Q1AAA-#", "", "Q1AAA"},
           {"Q1AAA-123", "", "Q1AAA-123"},  // three digits: not a node suffix
           {"Q1AAA-X", "", "Q1AAA-X"},
           {"DL/Q1AAA/P", "", "Q1AAA"},     // country prefix and portable suffix
           {"Q1AAA/7", "", "Q1AAA"},
           {"Q1AAA/M-2", "", "Q1AAA"},
           {"VP2E/Q1AAA", "", "Q1AAA"},     // both call-shaped: the longer
           {"Q1AB/Q2CD", "", "Q1AB"},       // equally long: the first
           {"ABCDEF/XY", "", "ABCDEF"},     // none call-shaped: the longest part
           {"/Q1AAA-1", "", "Q1AAA"},
           {"//", "", "//"},                 // nothing left after the split
           {"-#", "", ""},
           {"", "", ""},
       })
    EXPECT_EQ(Base(c.a), c.want) << c.a;
}

// The fixed cases sit on the edges of the length and digit-position limits. The random texts have
// 0 to 11 characters, just beyond both ends of the 3 to 9 range, and mix boundary letters and
// digits with lower case, slash and hyphen.
TEST(IsCall, AgreesWithThePattern) {
  const RE2 re{std::string(CallRE)};
  ASSERT_TRUE(re.ok());
  for (const char* s : {"Q1A", "Q1AAA", "AB12CDEF", "ABC1DEFGH", "1A", "Q1", "Q11", "ABCD1EF", "Q1AAAAAA", "q1aaa"})
    EXPECT_EQ(IsCall(s), RE2::FullMatch(s, re)) << s;
  // A fixed seed makes every run draw the same 200000 texts, so a failure can be repeated.
  std::mt19937 rng(7);
  const std::string alphabet = "AZ09a/-";
  for (int n = 0; n < 200000; ++n) {
    std::string s(rng() % 12, ' ');
    for (char& ch : s) ch = alphabet[rng() % alphabet.size()];
    // ASSERT_EQ ends the test at the first disagreement and prints the text that caused it.
    ASSERT_EQ(IsCall(s), RE2::FullMatch(s, re)) << s;
  }
}

TEST(EditDistance, CountsCharacters) {
  struct Case {
    std::string a, b;
    int want;
  };
  // The cases cover empty texts, multi-byte characters counted as one, and stray bytes, which
  // equal only themselves.
  for (const auto& c : std::vector<Case>{
           {"", "", 0},
           {"abc", "", 3},
           {"kitten", "sitting", 3},
           {"Q1AAA", "Q1AAA", 0},
           {"\xc3\x84" "B", "AB", 1},          // Ä is one character
           {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5", 1},
           {"\xff", "\xfe", 1},                // stray bytes differ from each other
           {"\xff", "\xff", 0},
       }) {
    // Each case runs in both orders, since the distance must not depend on which text is longer.
    EXPECT_EQ(EditDistance(c.a, c.b), c.want) << c.a << " " << c.b;
    EXPECT_EQ(EditDistance(c.b, c.a), c.want) << c.b << " " << c.a;
  }
}

// ours is a and other is b. The cases probe the two-character limits on split and merged and the
// order in which the rules are tried.
TEST(Near, NamesTheKindOfDifference) {
  for (const auto& c : std::vector<Pair>{
           {"Q1AAA", "Q1AAA", ""},
           {"Q1AAA", "Q1AAAB", "split"},
           {"Q1AAA", "XQ1AAA", "split"},
           {"Q1AAA", "Q1AA", "merged"},
           {"Q1AAA", "Q1A", "merged"},
           {"Q1AAA", "Q1", ""},            // too short to count as merged
           {"Q1AAA", "Q1ABA", "edit"},
           {"Q1AAA", "1AAA", "edit"},      // ours ends with it: only the edit rule
           {"Q1AAA", "Q1AAXX", ""},
           {"AB", "AC", "edit"},
           {"AB", "ABC", "edit"},          // ours too short to split; one insertion
           {"AB", "ABCD", ""},
           {"\xc3\x84" "BC", "ABC", "edit"},
       })
    EXPECT_EQ(Near(c.a, c.b), c.want) << c.a << " " << c.b;
}

// a is the spotted call and b the real one. The last rows check empty and equal inputs, and a
// multi-byte character read in place of an ASCII letter.
TEST(Misread, DescribesTheDifference) {
  for (const auto& c : std::vector<Pair>{
           {"Q1A", "Q1ABC", "Truncated, final BC dropped"},
           {"AAA", "Q1AAA", "Truncated, leading Q1 dropped"},
           {"Q1AAAX", "Q1AAA", "Extra final X"},
           {"XQ1AAA", "Q1AAA", "Extra leading X"},
           {"X1AAA", "Q1AAA", "First letter, Q read as X"},
           {"Q1AAB", "Q1AAA", "Last letter, A read as B"},
           {"Q5AAA", "Q1AAA", "Middle digit, 1 read as 5"},
           {"Q1AA", "Q1ABA", "Middle letter B dropped"},
           {"Q1AA", "Q12AA", "Middle digit 2 dropped"},
           {"Q1ABAA", "Q1AAA", "Extra middle letter B"},
           {"Q12AAA", "Q1AAA", "Extra middle digit 2"},
           {"Q1/AA", "Q1AA", "Extra middle letter /"},  // anything not a digit is a letter
           {"ABC", "XYZ", ""},
           {"Q1AXA", "Q1AAB", ""},
           {"", "Q1AAA", ""},
           {"Q1AAA", "", ""},
           {"Q1AAA", "Q1AAA", ""},
           {"Q1\xc3\x84" "AA", "Q1AAA", "Middle letter, A read as \xc3\x84"},
       })
    EXPECT_EQ(Misread(c.a, c.b), c.want) << c.a << " " << c.b;
}

}  // namespace
}  // namespace tallywick::calls

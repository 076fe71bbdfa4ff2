#include <gtest/gtest.h>

#include "wsjtx/decode.hpp"

namespace tallywick::wsjtx {
namespace {

TEST(Spotted, Table) {
  struct Case {
    const char* text;
    Spotted want;
  };
  const Spotted none{};
  const Case cases[] = {
      // CQ calls: the call after directed-CQ words, the grid from the last word.
      {"CQ Q1AAA FN42", {"Q1AAA", "FN42", true}},
      {"CQ DX Q1AAA FN42AB", {"Q1AAA", "FN42", true}},
      {"CQ POTA Q1AAA", {"Q1AAA", "", true}},
      {"CQ Q1AAA/P", {"Q1AAA/P", "", true}},
      {"CQ <Q1AAA> FN42", {"Q1AAA", "FN42", true}},
      {"CQ <...> FN42", none},
      {"CQ <.> FN42", {"", "", false}},
      {"CQ Q1AAA", {"Q1AAA", "", true}},
      {"CQ 123 Q1AAA FN42", {"Q1AAA", "FN42", true}},
      {"CQDX Q1AAA FN42", {"Q1AAA", "FN42", true}},
      {"cq q1aaa fn42", none},  // "cq" is not a CQ, and the grid pattern is upper case
      {"CQ q1aaa/p", {"Q1AAA/P", "", true}},
      {"CQ Q1AAA fn42", {"Q1AAA", "", true}},
      {"CQ Q1AAA SS99", {"Q1AAA", "", true}},   // S is past R: not a grid
      {"CQ Q1AAA FN42AZ", {"Q1AAA", "", true}},  // Z is past X
      {"CQ Q1AAA FN4", {"Q1AAA", "", true}},
      {"CQ DX NA", none},
      {"CQ DX 12345", none},
      {"CQ DX", none},
      {"CQ", none},
      {"  CQ \t Q1AAA   FN42  ", {"Q1AAA", "FN42", true}},
      {"CQ Q1 Q1AAA", {"Q1AAA", "", true}},  // two characters are too short for a call
      // Replies with a roger-report.
      {"Q2BBB Q1AAA R-07", {"Q1AAA", "", true}},
      {"Q2BBB Q1AAA R+5", {"Q1AAA", "", true}},
      {"Q2BBB q1aaa R+15 extra", {"Q1AAA", "", true}},
      {"Q2BBB Q1AAA -07", none},
      {"Q2BBB Q1AAA R-107", none},
      {"Q2BBB Q1AAA RR73", none},
      {"Q2BBB Q1AAA 73", none},
      {"Q2 Q1AAA R-07", none},
      {"Q2BBB <Q1AAA> R-07", {"Q1AAA", "", true}},
      {"Q2BBB <...> R-07", none},
      {"Q2BBB Q1AAA", none},
      {"", none},
      {"TNX 73 GL", none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spotted(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace tallywick::wsjtx

/*
 * Pins down the visible contract of the JSON reader and writer: which texts One accepts, the exact
 * wording and position of each syntax error, the order and slicing of the member and element
 * walks, how escapes and bad bytes decode, and that quoting and layout round-trip. Error strings
 * are compared whole, so any change to a message or to how fail counts columns must be made here
 * as well.
 */
#include "config/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"

namespace tallywick::config::json {
namespace {

TEST(JSONOne, AcceptsOneValueWithWhiteSpaceAround) {
  // Each text has only white space around its value, so trimming it gives exactly the raw text
  // that One should return.
  for (std::string text : {"{}", " \t\r\n{\"a\": [1, -2.5e3, true, false, null, \"x\"]}\n\n\n", "null", "0", "\"\""}) {
    auto [raw, err] = One(text);
    EXPECT_FALSE(err) << text << ": " << err.Text();
    EXPECT_EQ(raw, std::string(base::TrimSpace(text)));
  }
}

TEST(JSONOne, SyntaxErrorsSayWhere) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Columns start at 1 and count bytes. In {"a": 01} the scan stops after the 0, so the 1 is
  // reported at column 8. The NUL cases are built with explicit lengths, because a string literal
  // would end at the NUL.
  std::vector<Case> cases = {
      {"{\"a\": 1,}", "syntax error at line 1, column 9: a key in double quotes was expected"},
      {"{\n  \"a\" 1}", "syntax error at line 2, column 7: a colon was expected"},
      {"{\"a\": 1", "syntax error at line 1, column 8: the text ends inside an object"},
      {"[1 2]", "syntax error at line 1, column 4: a comma or ] was expected"},
      {"{\"a\": 01}", "syntax error at line 1, column 8: a comma or } was expected"},
      {"{\"a\": 1.}", "syntax error at line 1, column 9: a digit was expected after the decimal point"},
      {"{\"a\": -}", "syntax error at line 1, column 8: a digit was expected"},
      {"{\"a\": 1e}", "syntax error at line 1, column 9: a digit was expected in the exponent"},
      {"{\"a\": tru}", "syntax error at line 1, column 10: a value was expected"},
      {"{\"a\": \"x\ty\"}", "syntax error at line 1, column 9: a control character inside a text (write it as an escape)"},
      {"{\"a\": \"\\x\"}", "syntax error at line 1, column 9: an unknown escape inside a text"},
      {"{\"a\": \"\\u12G4\"}", "syntax error at line 1, column 12: \\u needs four hexadecimal digits"},
      {"{\"a\": \"abc", "syntax error at line 1, column 11: the text ends inside a text value"},
      {std::string("{\"a\": \0}", 8), "syntax error at line 1, column 7: a value was expected"},
      {std::string("{\"a\": \"\0\"}", 10), "syntax error at line 1, column 8: a control character inside a text (write it as an escape)"},
      {"\xEF\xBB\xBF{}", "the text starts with a byte order mark: save the file as UTF-8 without BOM"},
      {"", "no settings: the text is empty"},
      {" \n ", "no settings: the text is empty"},
      {"'a'", "syntax error at line 1, column 1: a value was expected"},
  };
  for (const auto& c : cases) {
    auto [raw, err] = One(c.text);
    EXPECT_EQ(err.Text(), c.want) << base::Quote(c.text);
  }
}

TEST(JSONOne, AnythingAfterTheValueIsMore) {
  for (std::string text : {"{}}", "{} {}", "{}\nx", "1 2"}) {
    auto [raw, err] = One(text);
    EXPECT_TRUE(base::Is(err, ErrMore)) << base::Quote(text) << " " << err.Text();
    EXPECT_EQ(err.Text(), "more after the end of the settings");
  }
  // A NUL after the value is not white space, so it counts as more rather than as the end.
  auto [raw, err] = One(std::string("{}\n\0", 4));
  EXPECT_TRUE(base::Is(err, ErrMore));
}

TEST(JSONOne, NestingIsBounded) {
  // Exactly kMaxDepth brackets is the deepest text allowed. One more fails at column 65, where the
  // 65th bracket sits.
  std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_FALSE(One(ok).second);
  std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  EXPECT_EQ(One(deep).second.Text(), "syntax error at line 1, column 65: nested more than 64 levels deep");
  // Far deeper than any stack would take if the reader recursed without a bound.
  std::string huge(1 << 20, '[');
  EXPECT_TRUE(One(huge).second);
  std::string objects;
  // Objects share the bound: 100000 nested unclosed members also fail early.
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_TRUE(One(objects).second);
}

TEST(JSONWalk, MembersAndElementsInOrder) {
  std::string text = R"({"b": [1, {"x": "}"}], "A\u0041": "s", "c": {}})";
  std::vector<std::pair<std::string, std::string>> got;
  ASSERT_FALSE(EachMember(text, [&](std::string k, std::string_view v) {
    got.emplace_back(std::move(k), std::string(v));
    return base::Error();
  }));
  std::vector<std::pair<std::string, std::string>> want = {
      {"b", R"([1, {"x": "}"}])"}, {"AA", R"("s")"}, {"c", "{}"}};
  EXPECT_EQ(got, want);

  std::vector<std::string> elems;
  ASSERT_FALSE(EachElement(R"([ 1 , "two" , [3] ])", [&](std::string_view v) {
    elems.emplace_back(v);
    return base::Error();
  }));
  EXPECT_EQ(elems, (std::vector<std::string>{"1", "\"two\"", "[3]"}));
  // An empty list never calls f. An error from f comes back unchanged and stops after the first
  // element.
  EXPECT_FALSE(EachElement("[]", [&](std::string_view) { return base::Error("called"); }));
  EXPECT_EQ(EachElement("[1,2]", [&](std::string_view) { return base::Error("stop"); }).Text(), "stop");
}

TEST(JSONText, UnquoteEscapesAndBadBytes) {
  struct Case {
    std::string raw;
    std::string want;
  };
  // Each invalid byte gets its own U+FFFD: the overlong pair gives two, and the encoded surrogate
  // gives three.
  std::vector<Case> cases = {
      {R"("plain")", "plain"},
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // a pair makes one character
      {R"("\ud83d")", "\xEF\xBF\xBD"},            // a lone surrogate
      {R"("\ude00x")", "\xEF\xBF\xBDx"},
      {R"("\u0000")", std::string("\0", 1)},
      {"\"J\xFCrgen\"", "J\xEF\xBF\xBDrgen"},      // Latin-1, not UTF-8
      {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // an overlong form
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
      {"\"\xE2\x82\xAC\"", "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(Unquote(c.raw), c.want) << c.raw;
}

TEST(JSONText, QuotedReadsBackTheSame) {
  std::vector<std::string> texts = {"", "plain", "quote \" and \\ backslash", "tab\tnew\nline\r",
                                    std::string("nul\0byte\x1f", 9), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "</script>&"};
  for (const auto& s : texts) {
    std::string q = Quoted(s);
    auto [raw, err] = One(q);
    ASSERT_FALSE(err) << q;
    EXPECT_EQ(Unquote(raw), s);
  }
  EXPECT_EQ(Quoted("a\x01"), "\"a\\u0001\"");
  EXPECT_EQ(Quoted("J\xFCrgen"), "\"J\\ufffdrgen\"");
  EXPECT_EQ(Quoted("<&>"), "\"<&>\"");
}

TEST(JSONIndent, TwoSpacesAndTextsKeptByteForByte) {
  // The input holds numbers such as 1.50 and -0.0 whose spelling must survive, a string full of
  // brackets with an escaped quote, and an empty list with space inside.
  std::string in = R"({"b":{"x":1.50,"y":[1e3, -0.0]},"a":"{[,:]}\"","e":{},"l":[ ],"n":null,
     "u":"\u00e9"})";
  std::string want = R"({
  "b": {
    "x": 1.50,
    "y": [
      1e3,
      -0.0
    ]
  },
  "a": "{[,:]}\"",
  "e": {},
  "l": [],
  "n": null,
  "u": "\u00e9"
})";
  EXPECT_EQ(Indent(in), want);
  // Laying out an already laid-out text changes nothing.
  EXPECT_EQ(Indent(want), want);
  EXPECT_EQ(Indent("[]"), "[]");
  // A bare scalar has nothing to indent and comes back unchanged.
  EXPECT_EQ(Indent("7"), "7");
}

}  // namespace
}  // namespace tallywick::config::json

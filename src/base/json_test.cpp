/*
 * Tests for the JSON helpers that append numbers and strings to a std::string, and for the writer
 * that separates values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.hpp"

namespace tallywick::base {
namespace {

// Each double must give the shortest text that reads back exactly; the cases put the switch to
// exponent form below 1e-6 and above 1e20, and write null for NaN and infinity.
TEST(JSONTest, FloatsInTheirShortestExactForm) {
  struct {
    double v;
    std::string text;
  } cases[] = {
      {14025.1, "14025.1"},
      {14025, "14025"},
      {0, "0"},
      {-0.5, "-0.5"},
      {144174.001, "144174.001"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-1.5e-9, "-1.5e-9"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {123456789012345678901234.0, "1.2345678901234569e+23"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    json::AppendFloat(out, c.v);
    EXPECT_EQ(out, c.text) << c.text;
  }
}

TEST(JSONTest, StringEscapes) {
  struct {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"\n\r\t\b\f\x01\x1f", R"("\n\r\t\b\f\u0001\u001f")"},
      {"Zürich – ok", "\"Zürich – ok\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"bad \xff\xfe end", R"("bad \ufffd\ufffd end")"},
      {"cut \xc3", R"("cut \ufffd")"},
      {"surrogate \xed\xa0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
  };
  for (const auto& c : cases) {
    std::string out;
    json::AppendString(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// Commas fall only between members, and the largest uint64 stays exact. Raw is copied verbatim,
// and the time's fraction drops its trailing zero.
TEST(JSONTest, WriterPlacesCommas) {
  json::Writer w;
  w.BeginObject();
  w.Key("a").BeginArray().Int(-1).Uint(18446744073709551615u).Bool(false).Null().BeginObject().EndObject().EndArray();
  w.Key("b").String("x");
  w.Key("t").Time(ParseRFC3339("2026-12-14T10:17:05.120Z").first);
  w.Key("raw").Raw("[1,2]");
  w.Key("e").BeginArray().EndArray();
  w.EndObject();
  EXPECT_EQ(w.Text(),
            R"({"a":[-1,18446744073709551615,false,null,{}],"b":"x","t":"2026-12-14T10:17:05.12Z","raw":[1,2],"e":[]})");
}

}  // namespace
}  // namespace tallywick::base

/*
 * Tests that object keeps key spellings and raw value text through parse and encode, and resolves
 * keys without regard to case in name, get, set and remove. They also check that encode sorts
 * keys, keeps only the counting one of keys that differ in case, and writes each value type as
 * valid JSON.
 */
#include "config/object.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/json.hpp"

namespace tallywick::config {
namespace {

// A parse failure is recorded with EXPECT, so the test goes on with an empty object instead of
// stopping.
object parsed(std::string_view text) {
  auto [o, err] = object::parse(text);
  EXPECT_FALSE(err) << err.Text();
  return o;
}

TEST(Object, KeepsSpellingAndRawText) {
  object o = parsed(R"({"Spotter_ID": "Q1ABC", "offset": 1.50, "big": 1e3, "esc": "caf\u00e9",
     "inner": {"z": 1, "a": [ 2 , 3 ]}})");
  using M = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(o.members(), (M{{"Spotter_ID", "\"Q1ABC\""},
                            {"offset", "1.50"},
                            {"big", "1e3"},
                            {"esc", "\"caf\\u00e9\""},
                            {"inner", "{\"z\": 1, \"a\": [ 2 , 3 ]}"}}));
  // A table's members come out sorted by key; raw values keep their text and
  // their own member order.
  EXPECT_EQ(o.encode(),
            R"({"Spotter_ID":"Q1ABC","big":1e3,"esc":"caf\u00e9","inner":{"z": 1, "a": [ 2 , 3 ]},"offset":1.50})");
}

TEST(Object, NameGetSetRemoveWithoutRegardToCase) {
  // The second Telnet element is null, to check that a null in a list stays null until it is set.
  object o = parsed(R"({"Spotter_ID": "q1abc", "Inputs": {"Telnet": [{"host": "h"}, null]}, "qev": null})");
  EXPECT_EQ(o.name("spotter_id"), "Spotter_ID");
  EXPECT_EQ(o.name("grid"), "grid");
  o.setText("spotter_id", "Q1ABC");
  o.setText("grid", "JO62");
  // The existing spelling is updated in its place at the front; the new key "grid" is appended at
  // the end.
  EXPECT_EQ(o.members()[0], (std::pair<std::string, std::string>{"Spotter_ID", "\"Q1ABC\""}));
  EXPECT_EQ(o.members().back(), (std::pair<std::string, std::string>{"grid", "\"JO62\""}));

  object inputs, qev, absent;
  ASSERT_FALSE(o.get("inputs", inputs));
  std::vector<object> telnet;
  ASSERT_FALSE(inputs.get("telnet", telnet));
  ASSERT_EQ(telnet.size(), 2u);
  EXPECT_EQ(telnet[0].encode(), R"({"host":"h"})");
  EXPECT_EQ(telnet[1].encode(), "null");  // untouched, it stays null
  ASSERT_FALSE(o.get("qev", qev));
  // An absent key and a null member both leave an empty target, but only the null one comes from a
  // member that is present.
  EXPECT_EQ(qev.encode(), "{}");  // read as a target, null is empty
  ASSERT_FALSE(o.get("nothing", absent));
  EXPECT_TRUE(absent.empty());

  telnet[1].setInt("port", 7300);
  // Setting a key on the null element turns it into an object.
  EXPECT_EQ(telnet[1].encode(), R"({"port":7300})");
  inputs.setList("telnet", telnet);
  o.setObject("inputs", inputs);
  o.remove("QEV");
  // "QEV" removed the lower-case "qev"; the capitalised keys sort first.
  EXPECT_EQ(o.encode(), R"({"Inputs":{"Telnet":[{"host":"h"},{"port":7300}]},"Spotter_ID":"Q1ABC","grid":"JO62"})");

  // A text under the key is an error for both the object and the list get.
  EXPECT_TRUE(o.get("grid", absent));  // a text is no object
  EXPECT_TRUE(o.get("grid", telnet));
}

TEST(Object, KeysThatDifferOnlyInCase) {
  // A read lets the last of them count; the save keeps that one alone.
  object o = parsed(R"({"grid": "A", "Grid": "B", "grid": "C", "name": "N"})");
  // The exact repeat "grid" is dropped at parse, while the case variant "Grid" stays, which leaves
  // 3 members.
  EXPECT_EQ(o.members().size(), 3u);  // an exact repeat: the later value counts
  // Only the last of the three grid spellings, "C", is written.
  EXPECT_EQ(o.encode(), R"({"grid":"C","name":"N"})");
  object p = parsed(R"({"GRID": "A", "grid": "B"})");
  EXPECT_EQ(p.name("Grid"), "grid");
  EXPECT_EQ(p.encode(), R"({"grid":"B"})");
  p.setText("grid", "X");
  EXPECT_EQ(p.members().size(), 1u);
  object q = parsed(R"({"grid": "A", "GRID": "B"})");
  q.setText("grid", "X");
  // The write goes to the spelling that counted, "GRID", and "grid" is erased.
  EXPECT_EQ(q.encode(), R"({"GRID":"X"})");
}

TEST(Object, ValuesAreWrittenAsJSON) {
  object o;
  o.setText("t", "say \"hi\"\n");
  o.setInt("i", -7);
  o.setBool("b", false);
  ASSERT_FALSE(o.setFloat("f", 1.02));
  ASSERT_FALSE(o.setFloat("g", 1e-9));
  ASSERT_FALSE(o.setFloat("h", 2e22));
  // 1.0 / 0.0 is infinity, which JSON cannot hold.
  EXPECT_TRUE(o.setFloat("n", 1.0 / 0.0));
  o.setList("l", {});
  EXPECT_EQ(o.encode(), R"({"b":false,"f":1.02,"g":1e-09,"h":2e+22,"i":-7,"l":[],"t":"say \"hi\"\n"})");
  // The encoded text must read back as one JSON value.
  auto [raw, err] = json::One(o.encode());
  EXPECT_FALSE(err);
  EXPECT_EQ(object::parse("[1]").second.Text(), "expected an object, found a list");
  EXPECT_EQ(parsed("null").encode(), "null");
}

}  // namespace
}  // namespace tallywick::config

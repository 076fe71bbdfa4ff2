/*
 * Tests pin down the decoder's contract: keys in any letter case, the last repeated key winning,
 * error texts that name key and path as the user spelt them, syntax errors before misfits and
 * misfits before trailing text, null and absent keys, lists replaced whole, one-node decoding, and
 * the built-in text with its layout. The last test feeds malformed bytes, which must end in an
 * error or a File without crashing. Each case decodes into a fresh File or Node unless it is
 * checking what stays from an earlier decode.
 */
#include "config/decode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "config/json.hpp"

namespace tallywick::config {
namespace {

// Mixed spellings such as "Base_Offset_KHz" still land on their members; the spotter ID stays
// lower-case because decoding never changes values.
TEST(Decode, KeysMatchWithoutRegardToCase) {
  File f;
  ASSERT_FALSE(decode(R"({"QEV": {"Url": "https://a.org"}, "Nodes": [{"Spotter_ID": "q1abc",
     "INPUTS": {"Telnet": [{"HOST": "h", "Port": 7300, "Base_Offset_KHz": 1.5}]}}]})",
                      f));
  EXPECT_EQ(f.qev.url, "https://a.org");
  ASSERT_EQ(f.nodes.size(), 1u);
  EXPECT_EQ(f.nodes[0].spotterID, "q1abc");
  ASSERT_EQ(f.nodes[0].inputs.telnet.size(), 1u);
  EXPECT_EQ(f.nodes[0].inputs.telnet[0].host, "h");
  EXPECT_EQ(f.nodes[0].inputs.telnet[0].port, 7300);
  EXPECT_EQ(f.nodes[0].inputs.telnet[0].baseOffset, 1.5);
}

TEST(Decode, RepeatedKeysTheLastCounts) {
  File f;
  // Both spellings reach the same member and are applied in text order, so "LOG" overrides "log".
  ASSERT_FALSE(decode(R"({"server": {"log": "debug", "LOG": "standard"}})", f));
  EXPECT_EQ(f.server.log, "standard");
}

TEST(Decode, ErrorsNameTheKeyAndThePlace) {
  struct Case {
    std::string text;
    std::string want;
  };
  std::vector<Case> cases = {
      {R"({"nodes": [{"spoter_id": "Q1ABC"}]})", "unknown key \"spoter_id\" in nodes[0]"},
      {R"({"colour": "red"})", "unknown key \"colour\""},
      {R"({"Nodes": [{}, {"Inputs": {"udp": [{"prot": 1}]}}]})", "unknown key \"prot\" in Nodes[1].Inputs.udp[0]"},
      {R"({"server": {"port": "7560"}})", "server.port: expected a whole number, found a text"},
      {R"({"server": {"port": 75.6}})", "server.port: the number 75.6 is not a whole number"},
      {R"({"server": {"port": 1e3}})", "server.port: the number 1e3 is not a whole number"},
      {R"({"server": {"port": 99999999999999999999}})", "server.port: the number 99999999999999999999 is too large"},
      {R"({"server": {"network": "yes"}})", "server.network: expected true or false, found a text"},
      {R"({"beacons": 1})", "beacons: expected true or false, found a number"},
      {R"({"qev": []})", "qev: expected an object, found a list"},
      {R"({"nodes": {}})", "nodes: expected a list, found an object"},
      {R"({"nodes": [7]})", "nodes[0]: expected an object, found a number"},
      {R"({"nodes": [{"grid": true}]})", "nodes[0].grid: expected a text, found true"},
      {R"({"nodes": [{"inputs": {"udp": [{"calibration_factor": 1e400}]}}]})",
       "nodes[0].inputs.udp[0].calibration_factor: the number 1e400 is too large"},
      {R"([])", "expected an object, found a list"},
      {R"("x")", "expected an object, found a text"},
  };
  for (const auto& c : cases) {
    File f;
    EXPECT_EQ(decode(c.text, f).Text(), c.want) << c.text;
  }
}

TEST(Decode, SyntaxComesBeforeMisfitsAndMisfitsBeforeMore) {
  File f;
  // The unknown key comes first in the text, the broken value later.
  EXPECT_EQ(decode(R"({"x": 1, "server": {"port": }})", f).Text(),
            "syntax error at line 1, column 29: a value was expected");
  // Text after the object is ErrMore, which is held back, so the unknown key is reported instead.
  EXPECT_EQ(decode(R"({"x": 1} })", f).Text(), "unknown key \"x\"");
  auto err = decode("{\"server\": {\"port\": 8000}}\n}\n", f);
  EXPECT_TRUE(base::Is(err, json::ErrMore));
  EXPECT_EQ(err.Text(), "more after the end of the settings");
  // Only white space, including CR, LF and tab, may follow the value.
  EXPECT_FALSE(decode("{\"server\": {\"port\": 8000}}\n\n\r\n\t ", f));
}

TEST(Decode, AbsentKeysKeepValuesAndNullFollowsItsTarget) {
  File f;
  f.server.port = 8000;
  f.server.log = "debug";
  f.server.network = true;
  f.beacons = false;
  f.nodes.resize(2);
  bool given = true;
  // Port is absent and stays; null keeps the log text, resets both optional switches, empties the
  // nodes and leaves given false.
  ASSERT_FALSE(decode(R"({"server": {"log": null, "network": null}, "beacons": null, "nodes": null})", f, &given));
  EXPECT_EQ(f.server.port, 8000);
  EXPECT_EQ(f.server.log, "debug");      // null leaves a text alone
  EXPECT_FALSE(f.server.network);        // and empties an optional switch
  EXPECT_FALSE(f.beacons);
  EXPECT_TRUE(f.nodes.empty());
  EXPECT_FALSE(given);

  // An empty list counts as given, which is how a file clears the node list on purpose.
  ASSERT_FALSE(decode(R"({"nodes": []})", f, &given));
  EXPECT_TRUE(given);
  EXPECT_TRUE(f.nodes.empty());
  ASSERT_FALSE(decode(R"({"server": {}})", f, &given));
  EXPECT_FALSE(given);
  // A top-level null returns before any member, yet given still reads false because decode reset
  // it.
  ASSERT_FALSE(decode(R"(null)", f, &given));
  EXPECT_FALSE(given);
}

TEST(Decode, AListReplacesTheOldOneWhole) {
  File f;
  ASSERT_FALSE(decode(R"({"nodes": [{"grid": "AA11", "inputs": {"telnet": [{"host": "a"}, {"host": "b"}]}}]})", f));
  // The second decode replaces both lists whole: one fresh node, a one-element telnet list and a
  // default node for the null.
  ASSERT_FALSE(decode(R"({"nodes": [{"name": "N", "inputs": {"telnet": [{"port": 1}]}}, null]})", f));
  ASSERT_EQ(f.nodes.size(), 2u);
  EXPECT_EQ(f.nodes[0].grid, "");  // a fresh node, not merged with the old first one
  EXPECT_EQ(f.nodes[0].name, "N");
  ASSERT_EQ(f.nodes[0].inputs.telnet.size(), 1u);
  EXPECT_EQ(f.nodes[0].inputs.telnet[0].host, "");
  EXPECT_EQ(f.nodes[1].name, "");  // null is an empty node
}

TEST(Decode, OneNode) {
  Node n;
  ASSERT_FALSE(decode(R"({"spotter_id": "Q1ABC", "show_ip": false, "run_log": {"name": "r"},
    "qev": {"mode": "legacy", "upload": "dry"},
    "inputs": {"udp": [{"port": 2237, "software": "WSJT-X 2.6.1", "calibration_factor": 1.0005, "base_offset_khz": -0.5}]}})",
                      n));
  EXPECT_EQ(n.spotterID, "Q1ABC");
  EXPECT_EQ(n.showIP, false);
  EXPECT_EQ(n.runLog.name, "r");
  EXPECT_EQ(n.qev.upload, "dry");
  ASSERT_EQ(n.inputs.udp.size(), 1u);
  EXPECT_EQ(n.inputs.udp[0].calibration, 1.0005);
  EXPECT_EQ(n.inputs.udp[0].baseOffset, -0.5);
  // Faults are set by the checks only, so the decoder has no key for them.
  EXPECT_EQ(decode(R"({"faults": []})", n).Text(), "unknown key \"faults\"");
}

TEST(Decode, TheBuiltInConfiguration) {
  File f;
  bool given = false;
  ASSERT_FALSE(decode(defaultText(), f, &given));
  EXPECT_TRUE(given);
  EXPECT_EQ(f.qev.url, "https://spots.qevnet.org");
  EXPECT_EQ(f.qev.archiveURL, "https://archive.qevnet.org/spots/");
  ASSERT_EQ(f.nodes.size(), 1u);
  EXPECT_EQ(f.nodes[0].qev.upload, "off");
  ASSERT_EQ(f.nodes[0].inputs.telnet.size(), 1u);
  EXPECT_EQ(f.nodes[0].inputs.telnet[0].port, 0);
  // It is laid out as the program lays out what it writes.
  auto [raw, err] = json::One(defaultText());
  ASSERT_FALSE(err);
  // Re-indenting the parsed default must reproduce its text byte for byte.
  EXPECT_EQ(json::Indent(raw) + "\n", defaultText());
}

TEST(Decode, AnyBytesGiveAnErrorOrAFile) {
  // A few hostile shapes; the fuzz target covers the rest.
  std::vector<std::string> texts = {
      std::string("\0\0\0", 3), "\xFF\xFE{", "{\"nodes\": [" + std::string(5000, '['),
      "{\"server\": {\"port\": -" + std::string(100000, '9') + "}}",
      "{\"nodes\": [{\"inputs\": {\"udp\": [{\"base_offset_khz\": 1e-99999}]}}]}",
      "{\"nodes\": [{\"name\": \"\xC3\x28\xA0\xA1\"}]}",
  };
  for (const auto& t : texts) {
    File f;
    (void)decode(t, f);
  }
  File f;
  ASSERT_FALSE(decode("{\"nodes\": [{\"inputs\": {\"udp\": [{\"base_offset_khz\": 1e-99999}]}}]}", f));
  // The underflow decodes to 0 without an error.
  EXPECT_EQ(f.nodes[0].inputs.udp[0].baseOffset, 0);
  ASSERT_FALSE(decode("{\"nodes\": [{\"name\": \"\xC3\x28\"}]}", f));
  // A malformed sequence in a text is not an error; the expected value fixes the text that Unquote
  // gives in its place.
  EXPECT_EQ(f.nodes[0].name, "\xEF\xBF\xBD(");
}

}  // namespace
}  // namespace tallywick::config

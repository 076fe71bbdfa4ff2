/*
 * Tests legacyReply on its own, with no network. One full answer is compared field by field; a
 * table of readable bodies each carries a lambda that applies the expected fields to an empty
 * Reply. A second table lists unreadable bodies whose error text must start with a given prefix
 * and whose Reply must stay empty. Two last checks show that depth counting spares allowed nesting
 * and brackets inside strings.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "qev/wire.hpp"

namespace tallywick::qev {
namespace {

using namespace std::chrono_literals;

// Builds the expected window in hertz with the given flags and modes.
spot::Window window(spot::Freq lo, spot::Freq hi, bool cq, bool dx, bool beacon, std::string modes) {
  spot::Window w;
  w.lo = lo;
  w.hi = hi;
  w.cq = cq;
  w.dx = dx;
  w.beacon = beacon;
  w.modes = std::move(modes);
  return w;
}

// Covers kHz to Hz, upper-cased modes, messages trimmed with the popup last, 1.5 minutes as 90 s,
// files in a fixed order and an unknown key with nested content ignored.
TEST(Reply, AFullAnswer) {
  auto [r, err] = legacyReply(R"({
    "spotSettings": [
      {"startFreq": 14000, "endFreq": 14070, "cq": true, "de": false, "bcn": true, "modes": "cw,rtty"},
      {"startFreq": 7074, "endFreq": 7077, "cq": true, "de": true, "bcn": false, "modes": "ft8"}
    ],
    "serverEpoch": 1765700000,
    "serverUploadInterval": 30,
    "Limit3Min": 120,
    "serverMessages": ["a", "  b  "],
    "popupMsg": "c",
    "qEVServerURLAlternate": "https://alt.example.org",
    "useAlternateQEVServerURLDuration": 1.5,
    "beaconFileUrl": "https://files.example.org/bcn.csv", "beaconFileHash": "00aa",
    "masterFileUrl": "https://files.example.org/MASTER.SCP", "masterFileHash": "11BB",
    "patt3chFileUrl": "https://files.example.org/Patt3Ch.lst", "patt3chFileHash": "22cc",
    "somethingNew": {"ignored": [1, 2, 3]}
  })");
  ASSERT_FALSE(err) << err.Text();
  Reply want;
  want.windows = {window(14000000, 14070000, true, false, true, "CW,RTTY"),
                  window(7074000, 7077000, true, true, false, "FT8")};
  want.epoch = 1765700000;
  want.interval = 30;
  want.limit = 120;
  want.messages = {"a", "b", "c"};
  want.alternate = "https://alt.example.org";
  want.alternateFor = 90s;
  want.files = {{"bcn.csv", "https://files.example.org/bcn.csv", "00aa"},
                {"MASTER.SCP", "https://files.example.org/MASTER.SCP", "11BB"},
                {"Patt3Ch.lst", "https://files.example.org/Patt3Ch.lst", "22cc"}};
  EXPECT_EQ(r, want);
}

struct Case {
  const char* name;
  std::string body;
  // The lambda starts from a default Reply, so a case lists only what it changes.
  std::function<void(Reply&)> want;  // changes to the empty Reply
};

TEST(Reply, Cases) {
  std::vector<Case> cases = {
      {"empty object", "{}", [](Reply&) {}},
      {"null", "null", [](Reply&) {}},
      {"keys in any letter case", R"({"SERVEREPOCH": 5, "serveruploadinterval": -1, "limit3min": 7})",
       [](Reply& r) {
         // A negative interval is read as given; Reply treats it as "send no spots".
         r.epoch = 5;
         r.interval = -1;
         r.limit = 7;
       }},
      {"a later key of the same name wins", R"({"serverEpoch": 5, "ServerEpoch": 6})", [](Reply& r) { r.epoch = 6; }},
      {"Limit3Min null: no limit", R"({"Limit3Min": null})", [](Reply&) {}},
      {"Limit3Min 0: a limit of 0", R"({"Limit3Min": 0})", [](Reply& r) { r.limit = 0; }},
      {"null leaves a value alone", R"({"serverEpoch": null, "popupMsg": null, "spotSettings": null})",
       [](Reply&) {}},
      {"alternate for 0 minutes: none", R"({"qEVServerURLAlternate": "http://alt", "useAlternateQEVServerURLDuration": 0})",
       [](Reply&) {}},
      {"alternate without a URL: none", R"({"useAlternateQEVServerURLDuration": 10})", [](Reply&) {}},
      {"alternate minutes truncated to nanoseconds",
       R"({"qEVServerURLAlternate": "http://alt", "useAlternateQEVServerURLDuration": 1e-12})",
       [](Reply& r) {
         r.alternate = "http://alt";
         // 1e-12 minutes is 0.06 ns, truncated to 0, yet the URL stays because the minutes were
         // above zero.
         r.alternateFor = std::chrono::nanoseconds(0);
       }},
      {"alternate for ever saturates",
       R"({"qEVServerURLAlternate": "http://alt", "useAlternateQEVServerURLDuration": 1e300})",
       [](Reply& r) {
         r.alternate = "http://alt";
         // 1e300 minutes times 60e9 is far past 9.2e18, so the span saturates.
         r.alternateFor = std::chrono::nanoseconds::max();
       }},
      {"a file without its hash is not offered", R"({"beaconFileUrl": "http://x/bcn.csv", "masterFileHash": "ab"})",
       [](Reply&) {}},
      {"messages trimmed, empty ones dropped, the popup last",
       "{\"popupMsg\": \" c\\n\", \"serverMessages\": [\"a\", \"\", \"  \\t\", \" b \", null]}",
       [](Reply& r) { r.messages = {"a", "b", "c"}; }},
      {"numbers past 32 bits read whole",
       R"({"serverUploadInterval": 3000000000, "Limit3Min": 9223372036854775807})",
       [](Reply& r) {
         r.interval = 3000000000;
         // 3000000000 needs more than 32 bits, and int64 max arrives as unsigned and is still in
         // range.
         r.limit = std::numeric_limits<std::int64_t>::max();
       }},
      {"a large negative interval", R"({"serverUploadInterval": -9223372036854775808})",
       [](Reply& r) { r.interval = std::numeric_limits<std::int64_t>::min(); }},
      // A message in Latin-1 costs its odd characters, not the reply.
      {"bytes that are not UTF-8 become U+FFFD",
       "{\"popupMsg\": \"Gr\xfc\xdf Gott\", \"spotSettings\": [{\"startFreq\": 7000, \"modes\": \"cw\xa0\"}], "
       "\"serverMessages\": [\"\xe9t\xe9\"], \"od\xff" "d key\": 1, \"Limit3Min\": 5}",
       [](Reply& r) {
         // startFreq 7000 becomes 7000000 Hz, the missing endFreq stays 0, and each lone invalid
         // byte becomes one U+FFFD, which ToUpper leaves alone; the key with a bad byte is unknown
         // and ignored.
         r.windows = {window(7000000, 0, false, false, false, "CW\ufffd")};
         r.limit = 5;
         // serverMessages come first and the popup last.
         r.messages = {"\ufffdt\ufffd", "Gr\ufffd\ufffd Gott"};
       }},
      {"a popup of spaces adds nothing", "{\"popupMsg\": \" \\u00a0\\u3000 \"}", [](Reply&) {}},
      {"window modes upper-cased, missing fields zero", R"({"spotSettings": [{"modes": "all"}, null, {"StartFreq": -5}]})",
       [](Reply& r) {
         // The null entry keeps its slot as a zero window, "StartFreq" matches in any case, and -5
         // kHz becomes -5000 Hz.
         r.windows = {window(0, 0, false, false, false, "ALL"), window(0, 0, false, false, false, ""),
                      window(-5000, 0, false, false, false, "")};
       }},
  };
  // Each case must read without error and match want exactly, including fields it leaves at their
  // defaults.
  for (const auto& c : cases) {
    auto [r, err] = legacyReply(c.body);
    Reply want;
    c.want(want);
    EXPECT_FALSE(err) << c.name << ": " << err.Text();
    EXPECT_EQ(r, want) << c.name;
  }
}

TEST(Reply, UnreadableReplies) {
  struct Bad {
    std::string body;
    // Compared by prefix; an empty prefix accepts any error, as for 1e400.
    std::string err;  // the start of the error text
  };
  std::vector<Bad> cases = {
      {R"({"serverUploadInterval": 60.5})", "serverUploadInterval: 60.5 is not a whole number"},
      {R"({"serverUploadInterval": 60.0})", "serverUploadInterval: 60.0 is not a whole number"},
      {R"({"serverEpoch": "1765700000"})", "serverEpoch: \"1765700000\" is not a whole number"},
      {R"({"serverEpoch": 1e3})", "serverEpoch: 1000.0 is not a whole number"},
      {R"({"serverEpoch": 9223372036854775808})", "serverEpoch: 9223372036854775808 is out of range"},
      {R"({"serverEpoch": 123456789012345678901234567890})", "serverEpoch: 1.2345678901234568e+29 is not a whole number"},
      {R"({"Limit3Min": 9223372036854775808})", "Limit3Min: 9223372036854775808 is out of range"},
      {"{\"popupMsg\": \"a\"}\xff", "parse error"},  // a bad byte outside any text
      {R"({"Limit3Min": "10"})", "Limit3Min: \"10\" is not a whole number"},
      {R"({"Limit3Min": true})", "Limit3Min: true is not a whole number"},
      {R"({"spotSettings": {"startFreq": 1}})", "spotSettings: an object is not a list"},
      {R"({"spotSettings": [5]})", "spotSettings[0]: 5 is not an object"},
      {R"({"spotSettings": [{}, {"cq": 1}]})", "spotSettings[1].cq: 1 is not true or false"},
      {R"({"spotSettings": [{"modes": ["cw"]}]})", "spotSettings[0].modes: a list is not a text"},
      {R"({"spotSettings": [{"endFreq": 9223372036854776}]})", "spotSettings[0].endFreq: 9223372036854776 is out of range"},
      {R"({"serverMessages": "hello"})", "serverMessages: \"hello\" is not a list"},
      {R"({"serverMessages": ["a", 2]})", "serverMessages[1]: 2 is not a text"},
      {R"({"popupMsg": 5})", "popupMsg: 5 is not a text"},
      {R"({"useAlternateQEVServerURLDuration": "5"})", "useAlternateQEVServerURLDuration: \"5\" is not a number"},
      {R"({"beaconFileHash": false})", "beaconFileHash: false is not a text"},
      {R"([1, 2])", "the reply: a list is not an object"},
      {R"("text")", "the reply: \"text\" is not an object"},
      {"", "parse error"},
      {"<html>Bad Gateway</html>", "parse error"},
      {R"({"serverEpoch": 1} x)", "parse error"},
      {R"({"serverEpoch": 1e400})", ""},
      {std::string(100000, '['), "nested too deeply"},
      {std::string(65, '[') + std::string(65, ']'), "nested too deeply"},
      {"{\"popupMsg\": \"" + std::string(2 << 20, 'x'), "parse error"},
  };
  for (const auto& c : cases) {
    auto [r, err] = legacyReply(c.body);
    ASSERT_TRUE(err) << c.body.substr(0, 80);
    // rfind at position 0 checks the start of the text; output shows only the first 80 bytes of
    // large bodies.
    EXPECT_EQ(err.Text().rfind(c.err, 0), 0u) << c.body.substr(0, 80) << " gave " << err.Text();
    EXPECT_EQ(r, Reply{});
  }
  // Deep but allowed nesting inside an ignored key reads.
  auto [r, err] = legacyReply("{\"x\":" + std::string(60, '[') + std::string(60, ']') + "}");
  EXPECT_FALSE(err) << err.Text();
  // Brackets inside texts do not count.
  auto [r2, err2] = legacyReply("{\"popupMsg\":\"" + std::string(1000, '[') + "\"}");
  EXPECT_FALSE(err2) << err2.Text();
  EXPECT_EQ(r2.messages, std::vector<std::string>{std::string(1000, '[')});
}

}  // namespace
}  // namespace tallywick::qev

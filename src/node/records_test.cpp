/*
 * Checks the exact JSON text that JSON writes for a spot event and for a status with its inputs.
 * Each test fills a record by hand and compares the whole string, so it pins down key names, key
 * order, number and time formats, and what unset fields print as.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "node/records.hpp"

namespace tallywick::node {
namespace {

// Keeps only the time from ParseRFC3339's pair and drops its second element, so a test using it
// never checks whether the text parsed.
base::Time at(std::string_view s) { return base::ParseRFC3339(s).first; }

TEST(RecordsJSON, SpotEvent) {
  SpotEvent e;
  e.seq = 42;
  e.at = at("2026-12-14T10:17:05.123456789Z");
  e.khz = 14025.1;
  e.call = "Q2BBB";
  e.mode = "CW";
  e.snr = -3;
  e.speed = "22";
  e.type = "CQ";
  e.input = "127.0.0.1:7300";
  e.result = "held back";
  e.reason = "not in MASTER.SCP";
  // The nested spot's call is set apart from e.call, and "ignored" never shows in the expected
  // text: the JSON takes "call" from the event's own field.
  e.spot.call = "ignored";
  // The time keeps all nine fractional digits, khz prints as 14025.1, and the nested spot
  // contributes no keys of its own.
  EXPECT_EQ(JSON(e), R"({"seq":42,"at":"2026-12-14T10:17:05.123456789Z","khz":14025.1,"call":"Q2BBB","mode":"CW",)"
                     R"("snr":-3,"speed":"22","type":"CQ","input":"127.0.0.1:7300","result":"held back",)"
                     R"("reason":"not in MASTER.SCP"})");
}

TEST(RecordsJSON, StatusWithEveryKindOfInput) {
  Status s;
  s.spotterID = "Q1AAA/P";
  s.upload = "dry";
  s.accepted = true;
  s.lastID = at("2026-12-14T10:17:05Z");
  s.nextID = at("2026-12-14T10:22:05Z");
  s.intervalS = 10;
  s.limit = 3000;
  s.started = at("2026-12-14T10:00:00Z");
  s.messages = {"one", "two"};
  InputStatus wsjtx;
  wsjtx.kind = "wsjtx";
  wsjtx.addr = ":2237";
  wsjtx.up = true;
  wsjtx.skimmer = "WSJT-X 2.7.0";
  wsjtx.spans = {"14074.0-14077.0", "7074.0-7077.0"};
  wsjtx.port = 2237;
  // Each instance lists, in order, the id, from, mode and span that the expected JSON shows; the
  // second keeps empty mode and span.
  wsjtx.instances = {{"WSJT-X", "127.0.0.1", "FT8", "14074.0-14077.0"}, {"JTDX", "::1", "", ""}};
  wsjtx.lists = {{"127.0.0.1", {"FT8 7074.0-7077.0"}}};
  // The default-constructed first input prints as kind "telnet" with empty and zero fields. Its
  // JSON has no port, instances or lists keys, which only the wsjtx entry carries.
  s.inputs = {InputStatus{}, wsjtx};
  // Fields left unset come out as "", 0 or false, but the unset last_tick comes out as null.
  // Whole-second times print with no fraction.
  EXPECT_EQ(JSON(s),
            R"({"spotter_id":"Q1AAA/P","grid":"","name":"","qth":"","upload":"dry","accepted":true,)"
            R"("last_id":"2026-12-14T10:17:05Z","last_id_error":"","next_id":"2026-12-14T10:22:05Z",)"
            R"("interval_s":10,"stopped":false,"count":0,"limit":3000,"duplicates":0,"last_tick":null,)"
            R"("last_spots":0,"sent_hour":0,"sent_total":0,"started":"2026-12-14T10:00:00Z",)"
            R"("messages":["one","two"],"inputs":[)"
            R"({"kind":"telnet","addr":"","up":false,"skimmer":"","error":"","validation":"","cq_only":false,)"
            R"("unread":0,"odd":0,"last_bad":"","spans":[]},)"
            R"({"kind":"wsjtx","addr":":2237","up":true,"skimmer":"WSJT-X 2.7.0","error":"","validation":"",)"
            R"("cq_only":false,"unread":0,"odd":0,"last_bad":"","spans":["14074.0-14077.0","7074.0-7077.0"],)"
            R"("port":2237,"instances":[{"id":"WSJT-X","from":"127.0.0.1","mode":"FT8","span":"14074.0-14077.0"},)"
            R"({"id":"JTDX","from":"::1","mode":"","span":""}],)"
            R"("lists":[{"from":"127.0.0.1","spans":["FT8 7074.0-7077.0"]}]}]})");
}

}  // namespace
}  // namespace tallywick::node

// Reading, layering, defaults, checks and the node's run settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "config/config.hpp"
#include "config/decode.hpp"
#include "config/internal.hpp"
#include "config/json.hpp"
#include "config/test_folder.hpp"

namespace tallywick::config {
namespace {

using testing::Folder;

// A valid node with one telnet input, in JSON; extra members go at the end.
std::string nodeJSON(const std::string& id, const std::string& extra = "") {
  // Builds one node that passes check. extra is placed before the closing brace, so it must start
  // with a comma.
  return R"({"spotter_id": ")" + id +
         R"(", "grid": "JO62", "name": "Ann", "qth": "Town", "inputs": {"telnet": [{"host": "127.0.0.1", "port": 7300, "call": "q1abc"}]})" +
         extra + "}";
}

std::string withNodes(const std::vector<std::string>& nodes, const std::string& extra = "") {
  std::string list;
  for (const auto& n : nodes) list += (list.empty() ? "" : ", ") + n;
  // qev.url is always set so that check raises no qev.url error. extra follows the node list and
  // must also start with a comma.
  return R"({"qev": {"url": "https://spots.example.org"}, "nodes": [)" + list + "]" + extra + "}";
}

// The built-in node has no settings, so check gives it a fault for each missing field. Read still
// succeeds: faults belong to the node and are not errors.
TEST(Read, EmptyFolderRunsTheBuiltInConfiguration) {
  Folder d;
  auto [f, err] = Read(d.dir());
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(f.nodes.size(), 1u);
  EXPECT_EQ(f.nodes[0].faults, (std::vector<std::string>{
                                   "spotter ID is missing", "grid is missing", "operator (name) is missing",
                                   "QTH is missing", "telnet input 1 needs a host, a port (1 to 65535) and a call"}));
  EXPECT_EQ(f.server.port, 7560);
  EXPECT_EQ(f.server.log, "standard");
  EXPECT_EQ(f.localTelnet.feed, "sent");
  EXPECT_EQ(f.clock.ntpServer, "pool.ntp.org");
  EXPECT_TRUE(d.names().empty());  // the built-in text is never written out

  auto [l, lerr] = load(d.dir());
  ASSERT_FALSE(lerr);
  // With no base file, src.def holds the built-in text, src.own stays unset and src.name is empty.
  EXPECT_EQ(l.src.def, defaultText());
  EXPECT_FALSE(l.src.own);
  EXPECT_EQ(l.src.name, "");
}

TEST(Read, OwnFileLayersOverTheBase) {
  Folder d;
  d.write("config.json", withNodes({nodeJSON("Q1ABC")}, R"(, "server": {"port": 7000, "log": "debug", "network": true})"));
  d.write("Q1ABC.config.json", R"({"server": {"port": 8000}})");
  auto [f, err] = Read(d.dir());
  ASSERT_FALSE(err) << err.Text();
  // The own file overrides port only; log and network keep the base values.
  EXPECT_EQ(f.server.port, 8000);
  EXPECT_EQ(f.server.log, "debug");
  EXPECT_EQ(f.server.network, true);
  ASSERT_EQ(f.nodes.size(), 1u);
  EXPECT_EQ(f.nodes[0].spotterID, "Q1ABC");
  EXPECT_TRUE(f.nodes[0].faults.empty());

  auto [l, lerr] = load(d.dir());
  ASSERT_FALSE(lerr);
  EXPECT_EQ(l.src.name, d.path("Q1ABC.config.json"));
  // src.own holds the own file's bytes exactly as read.
  EXPECT_EQ(l.src.own, std::optional<std::string>(R"({"server": {"port": 8000}})"));
}

TEST(Read, OwnNodeListReplacesNullKeepsEmptyStays) {
  Folder d;
  d.write("config.json", withNodes({nodeJSON("Q1ABC"), nodeJSON("Q2ABC")}));
  d.write("mine.config.json", R"({"nodes": [)" + nodeJSON("Q3ABC") + "]}");
  auto [f, err] = Read(d.dir());
  ASSERT_FALSE(err) << err.Text();
  // The own list replaces the base's two nodes; it is not added to them.
  ASSERT_EQ(f.nodes.size(), 1u);
  EXPECT_EQ(f.nodes[0].spotterID, "Q3ABC");

  d.write("mine.config.json", R"({"nodes": null})");
  auto [g, gerr] = Read(d.dir());
  ASSERT_FALSE(gerr) << gerr.Text();
  // A null list counts as not given, so the base nodes come back.
  EXPECT_EQ(g.nodes.size(), 2u);

  d.write("mine.config.json", R"({"nodes": []})");
  auto [h, herr] = Read(d.dir());
  // An empty list does count as given, so check reports "no nodes" behind the file's bare name.
  EXPECT_EQ(herr.Text(), "mine.config.json: no nodes");
}

TEST(Read, TwoOwnFiles) {
  Folder d;
  d.write("b.CONFIG.JSON", "{}");
  d.write("A.config.json", "{}");
  d.write("config.json.bak", "{}");
  auto [f, err] = Read(d.dir());
  // The suffix match ignores case and ".bak" does not match. Sorting is bytewise, so "A" comes
  // before "b".
  EXPECT_EQ(err.Text(), "more than one configuration: A.config.json, b.CONFIG.JSON");
}

TEST(Read, JSONErrorsComeBehindTheFullPath) {
  Folder d;
  struct Case {
    std::string own;
    std::string want;  // behind the path and ": "
  };
  // In order: text after the object, a misspelt key, a text where a number belongs, a truncated
  // object, and an empty file.
  std::vector<Case> cases = {
      {"{\"server\": {\"port\": 8000}}}\n", "more after the end of the settings"},
      {R"({"nodes": [{"spoter_id": "Q1ABC"}]})", "unknown key \"spoter_id\" in nodes[0]"},
      {R"({"server": {"port": "8000"}})", "server.port: expected a whole number, found a text"},
      {"{\"server\": {\"port\": 8000}", "syntax error at line 1, column 26: the text ends inside an object"},
      {"", "no settings: the text is empty"},
  };
  for (const auto& c : cases) {
    d.write("Q1ABC.config.json", c.own);
    auto [f, err] = Read(d.dir());
    // Decode errors carry the full path, unlike check errors.
    EXPECT_EQ(err.Text(), d.path("Q1ABC.config.json") + ": " + c.want) << c.own;
  }
  // Trailing blank lines are fine.
  d.write("Q1ABC.config.json", "{\"server\": {\"port\": 8000}}\n\n\n");
  // Trailing blank lines after the object are accepted.
  EXPECT_FALSE(Read(d.dir()).second);
  // The base file's errors name it the same way.
  std::filesystem::remove(d.path("Q1ABC.config.json"));
  // With the own file gone, the base file's errors also carry its full path.
  d.write("config.json", "{]");
  EXPECT_EQ(Read(d.dir()).second.Text(),
            d.path("config.json") + ": syntax error at line 1, column 2: a key in double quotes was expected");
}

TEST(Read, SpotterIDKeySpeltAnotherWay) {
  Folder d;
  d.write("config.json", withNodes({R"({"Spotter_ID": "q1abc", "GRID": "JO62", "name": "A", "qth": "T"})"}));
  auto [f, err] = Read(d.dir());
  ASSERT_FALSE(err) << err.Text();
  // Keys match without regard to case, and the spotter ID is upper-cased.
  EXPECT_EQ(f.nodes[0].spotterID, "Q1ABC");
  EXPECT_EQ(f.nodes[0].grid, "JO62");
}

TEST(Read, UnreadableFilesAndFolders) {
  Folder d;
  // A missing folder fails while listing it, so the error starts with "open".
  EXPECT_TRUE(base::StartsWith(Read(d.path("nowhere")).second.Text(), "open " + d.path("nowhere") + ": "));
  std::filesystem::create_directory(d.path("config.json"));
  auto err = Read(d.dir()).second;
  // A folder named config.json is neither missing nor readable, so the error starts with "read".
  EXPECT_TRUE(base::StartsWith(err.Text(), "read " + d.path("config.json") + ": ")) << err.Text();
}

TEST(Read, CheckErrorsJoinedBehindTheFileName) {
  Folder d;
  d.write("config.json", withNodes({nodeJSON("Q1ABC")}));
  d.write("Q1ABC.config.json", R"({"server": {"port": 70000}, "nodes": []})");
  // Check errors are joined by line breaks behind the own file's bare name.
  EXPECT_EQ(Read(d.dir()).second.Text(), "Q1ABC.config.json: server.port 70000 is not a port\nno nodes");

  std::filesystem::remove(d.path("Q1ABC.config.json"));
  d.write("config.json", withNodes({nodeJSON("Q1ABC")}, R"(, "server": {"log": "loud"})"));
  // With no own file, check errors go behind "config.json".
  EXPECT_EQ(Read(d.dir()).second.Text(), "config.json: server.log \"loud\" is not standard or debug");
}

TEST(Check, ServerWideSettingsInOrder) {
  struct Case {
    std::string extra;  // members of the file besides "nodes"
    std::string want;   // the joined errors
  };
  // Port 0 is accepted for both server and local_telnet; 65536 and -1 are not. The scheme is
  // matched without regard to case. archive_url may be empty, or else must end in "/" with no
  // query or fragment. The last case shows the order in which errors are listed.
  std::vector<Case> cases = {
      {R"("qev": {"url": "https://spots.example.org"}, "server": {"port": 0})", ""},
      {R"("qev": {"url": "https://spots.example.org"}, "server": {"port": 65536})", "server.port 65536 is not a port"},
      {R"("qev": {"url": "https://spots.example.org"}, "server": {"port": -1})", "server.port -1 is not a port"},
      {R"("qev": {"url": "https://spots.example.org"}, "local_telnet": {"port": 0})", ""},
      {R"("qev": {"url": "https://spots.example.org"}, "local_telnet": {"port": 65535, "feed": "all"})", ""},
      {R"("qev": {"url": "https://spots.example.org"}, "local_telnet": {"port": -1})", "local_telnet.port -1 is not a port"},
      {R"("qev": {"url": "https://spots.example.org"}, "local_telnet": {"port": 65536, "feed": "some"})",
       "local_telnet.port 65536 is not a port\nlocal_telnet.feed \"some\" is not all or sent"},
      {R"("qev": {"url": "https://spots.example.org"}, "server": {"log": "Debug"})",
       "server.log \"Debug\" is not standard or debug"},
      {R"("qev": {"url": ""})", "qev.url \"\" is not a server address"},
      {R"("qev": {"url": "ftp://spots.example.org"})", "qev.url \"ftp://spots.example.org\" is not a server address"},
      {R"("qev": {"url": "https:///s"})", "qev.url \"https:///s\" is not a server address"},
      {R"("qev": {"url": "spots.example.org"})", "qev.url \"spots.example.org\" is not a server address"},
      {R"("qev": {"url": "http://spots.example.org:8080/upload"})", ""},
      {R"("qev": {"url": "HTTPS://spots.example.org"})", ""},
      {R"("qev": {"url": "https://s.example.org", "archive_url": ""})", ""},
      {R"("qev": {"url": "https://s.example.org", "archive_url": "https://a.example.org/days/"})", ""},
      {R"("qev": {"url": "https://s.example.org", "archive_url": "https://a.example.org/days"})",
       "qev.archive_url \"https://a.example.org/days\" is not a folder on a server"},
      {R"("qev": {"url": "https://s.example.org", "archive_url": "https://a.example.org"})",
       "qev.archive_url \"https://a.example.org\" is not a folder on a server"},
      {R"("qev": {"url": "https://s.example.org", "archive_url": "https://a.example.org/days/?x=1"})",
       "qev.archive_url \"https://a.example.org/days/?x=1\" is not a folder on a server"},
      {R"("qev": {"url": "https://s.example.org", "archive_url": "https://a.example.org/days/#top"})",
       "qev.archive_url \"https://a.example.org/days/#top\" is not a folder on a server"},
      {R"("qev": {"url": "https://s.example.org", "archive_url": "file:///days/"})",
       "qev.archive_url \"file:///days/\" is not a folder on a server"},
      {R"("server": {"port": 99999, "log": "x"}, "local_telnet": {"feed": "none"}, "qev": {"archive_url": "x"})",
       "server.port 99999 is not a port\nlocal_telnet.feed \"none\" is not all or sent\n"
       "server.log \"x\" is not standard or debug\nqev.url \"\" is not a server address\n"
       "qev.archive_url \"x\" is not a folder on a server"},
  };
  // Each case is decoded with one valid node, so any error comes from the server-wide settings.
  for (const auto& c : cases) {
    File f;
    ASSERT_FALSE(decode("{" + c.extra + R"(, "nodes": [)" + nodeJSON("Q1ABC") + "]}", f)) << c.extra;
    EXPECT_EQ(check(f).Text(), c.want) << c.extra;
  }
  File f;
  ASSERT_FALSE(decode(R"({"qev": {"url": "https://s.example.org"}, "nodes": []})", f));
  // An empty node list is an error of the whole file.
  EXPECT_EQ(check(f).Text(), "no nodes");
}

TEST(Check, Defaults) {
  File f;
  ASSERT_FALSE(decode(withNodes({R"({"spotter_id": "q1abc/p", "grid": "g", "name": "n", "qth": "q",
     "inputs": {"udp": [{"port": 2237, "software": "  WSJT-X 2.6.1 \t", "calibration_factor": 0}],
                "telnet": [{"host": "h", "port": 1, "call": "q1abc"}]}})"}),
                      f));
  ASSERT_FALSE(check(f));
  EXPECT_EQ(f.server.port, 7560);
  EXPECT_EQ(f.server.log, "standard");
  EXPECT_EQ(f.localTelnet.feed, "sent");
  EXPECT_EQ(f.clock.ntpServer, "pool.ntp.org");
  const auto& n = f.nodes[0];
  EXPECT_TRUE(n.faults.empty()) << n.faults[0];
  // Spotter IDs and calls are upper-cased and the software name is trimmed of surrounding
  // whitespace.
  EXPECT_EQ(n.spotterID, "Q1ABC/P");
  EXPECT_EQ(n.qev.mode, "legacy");
  EXPECT_EQ(n.qev.upload, "off");
  EXPECT_EQ(n.inputs.telnet[0].call, "Q1ABC");
  EXPECT_EQ(n.inputs.udp[0].software, "WSJT-X 2.6.1");
  // A calibration factor of 0 is stored as 1.
  EXPECT_EQ(n.inputs.udp[0].calibration, 1);
}

TEST(Check, NodeFaults) {
  struct Case {
    std::string node;
    std::vector<std::string> want;
  };
  // 64 characters of software name pass; 65 fail.
  std::string soft64(64, 's'), soft65(65, 's');
  std::vector<Case> cases = {
      {nodeJSON("Q1ABC"), {}},
      {nodeJSON("q1-abc/2"), {}},
      {nodeJSON("Q1 ABC"), {"spotter ID \"Q1 ABC\" can have only letters, digits, / and -"}},
      {nodeJSON("Q1_ABC"), {"spotter ID \"Q1_ABC\" can have only letters, digits, / and -"}},
      {nodeJSON("Q1ABC", R"(, "qev": {"mode": "json"})"), {"mode \"json\" is not available yet"}},
      {nodeJSON("Q1ABC", R"(, "qev": {"upload": "on"})"), {"upload \"on\" is not off, dry or live"}},
      {R"({"inputs": {"telnet": [{"host": "h", "port": 7300, "call": "c"}, {"host": "h", "port": 0, "call": "c"}, {"port": 23, "call": "c"}]}})",
       {"spotter ID is missing", "grid is missing", "operator (name) is missing", "QTH is missing",
        "telnet input 2 needs a host, a port (1 to 65535) and a call",
        "telnet input 3 needs a host, a port (1 to 65535) and a call"}},
      {nodeJSON("Q1ABC", R"(, "show_ip": false, "qev": {"mode": "legacy", "upload": "live"})"), {}},
  };
  // Builds a node with upload "dry" and the given UDP entries.
  auto udp = [&](const std::string& entries) {
    return nodeJSON("Q1ABC", R"(, "qev": {"upload": "dry"}, "inputs": {"udp": [)" + entries + "]}");
  };
  cases.push_back({udp(R"({"port": 2237, "software": ")" + soft64 + R"("})"), {}});
  cases.push_back({udp(R"({"port": 2237, "software": ")" + soft65 + R"("})"),
                   {"UDP input 1: software name and version longer than 64 characters"}});
  // 0.99 and 1.01 are themselves inside the range.
  cases.push_back({udp(R"({"port": 2237, "software": "W", "calibration_factor": 0.99}, {"port": 2238, "software": "W", "calibration_factor": 1.01})"), {}});
  cases.push_back({udp(R"({"port": 2237, "software": "W", "calibration_factor": 0.989}, {"port": 2238, "software": "W", "calibration_factor": 1.011})"),
                   {"UDP input 1: calibration factor 0.989 is not from 0.99 to 1.01",
                    "UDP input 2: calibration factor 1.011 is not from 0.99 to 1.01"}});
  // A port of 0 or a blank software name gives the single "needs" fault. Unlike 0, -2 is not
  // replaced by 1 and is out of range.
  cases.push_back({udp(R"({"port": 0, "software": " ", "calibration_factor": -2})"),
                   {"UDP input 1 needs a port (1 to 65535) and its software name and version",
                    "UDP input 1: calibration factor -2 is not from 0.99 to 1.01"}});
  cases.push_back({udp(R"({"port": 65536, "software": ")" + soft65 + R"("})"),
                   {"UDP input 1 needs a port (1 to 65535) and its software name and version",
                    "UDP input 1: software name and version longer than 64 characters"}});
  for (const auto& c : cases) {
    Node n;
    ASSERT_FALSE(decode(c.node, n)) << c.node;
    // The old fault must disappear: check replaces a node's faults rather than adding to them.
    n.faults = {"old fault"};
    check(n);
    EXPECT_EQ(n.faults, c.want) << c.node;
  }
}

// A line break in what goes to the skimmer as a line of its own would send
// it a second command: such a node does not run.
TEST(Check, ControlCharactersInWhatGoesToTheSkimmer) {
  struct Case {
    std::string host, call, password;
    std::vector<std::string> want;
  };
  // Faults are compared to the full expected text, which is built by appending this phrase.
  const std::string fault = " has a control character such as a line break";
  // NUL, DEL and the C1 character U+0085 each count as control characters. Non-ASCII letters and
  // spaces do not.
  const Case cases[] = {
      {"skimmer.local", "q1abc", "s\u00e9cret pw", {}},  // letters of any script and spaces are fine
      {"skimmer.local", "q1abc", "", {}},
      {"skimmer.local\r\nSET/NOFILTER", "q1abc", "", {"telnet input 2: the host" + fault}},
      {"skimmer.local", "q1abc\nSKIMMER/QUIT", "", {"telnet input 2: the call" + fault}},
      {"skimmer.local", "q1abc", "pw\r", {"telnet input 2: the password" + fault}},
      {"skimmer.local", "q1abc", std::string("pw\0", 3), {"telnet input 2: the password" + fault}},
      {"skimmer.local", "q1abc", "pw\u007f", {"telnet input 2: the password" + fault}},
      {"skimmer.local", "q1abc", "pw\u0085", {"telnet input 2: the password" + fault}},  // C1 next line
      {"skimmer\t.local", "\u001bq1abc", "\npw",
       {"telnet input 2: the host" + fault, "telnet input 2: the call" + fault, "telnet input 2: the password" + fault}},
  };
  // The first input is valid and the second carries the case, so each fault names input 2.
  for (const auto& c : cases) {
    // The second input is the one in question: faults name it by its number.
    std::string node = R"({"spotter_id": "Q1ABC", "grid": "JO62", "name": "Ann", "qth": "Town", "inputs": {"telnet": [)"
                       R"({"host": "h", "port": 7300, "call": "q1abc"}, {"host": )" +
                       json::Quoted(c.host) + R"(, "port": 7300, "call": )" + json::Quoted(c.call) +
                       R"(, "password": )" + json::Quoted(c.password) + "}]}}";
    Node n;
    ASSERT_FALSE(decode(node, n)) << node;
    check(n);
    EXPECT_EQ(n.faults, c.want) << node;
  }
}

TEST(Check, SpotterIDsAndUDPPortsUsedTwice) {
  auto udpNode = [](const std::string& id, const std::string& ports) {
    return nodeJSON(id, R"(, "inputs": {"udp": [)" + ports + "]}");
  };
  File f;
  // "q1abc" and "Q1ABC" collide after upper-casing. The first node is left without a fault; each
  // later user of the ID gets one.
  ASSERT_FALSE(decode(withNodes({nodeJSON("q1abc"), nodeJSON("Q1ABC"), nodeJSON("Q2ABC"), nodeJSON("Q1ABC")}), f));
  // Duplicate IDs are node faults; check itself still returns no error.
  ASSERT_FALSE(check(f));
  EXPECT_EQ(f.nodes[0].spotterID, "Q1ABC");
  EXPECT_TRUE(f.nodes[0].faults.empty());
  EXPECT_EQ(f.nodes[1].faults, std::vector<std::string>{"spotter ID Q1ABC is used by another node"});
  EXPECT_TRUE(f.nodes[2].faults.empty());
  EXPECT_EQ(f.nodes[3].faults, std::vector<std::string>{"spotter ID Q1ABC is used by another node"});

  File g;
  // Port 0 entries are not reported as duplicates. Port 2237 collides across the two nodes, and
  // only the later node gets the fault. A port repeated within one node gets a single fault.
  // Faults about individual inputs come before the duplicate faults.
  ASSERT_FALSE(decode(withNodes({udpNode("Q1ABC", R"({"port": 2237, "software": "W"}, {"port": 0, "software": "W"})"),
                                 udpNode("Q2ABC", R"({"port": 2237, "software": "W"}, {"port": 0, "software": "W"}, {"port": 2238, "software": "W"}, {"port": 2238, "software": "W"})")}),
                      g));
  ASSERT_FALSE(check(g));
  EXPECT_EQ(g.nodes[0].faults, std::vector<std::string>{"UDP input 2 needs a port (1 to 65535) and its software name and version"});
  EXPECT_EQ(g.nodes[1].faults, (std::vector<std::string>{
                                   "UDP input 2 needs a port (1 to 65535) and its software name and version",
                                   "UDP port 2237 is used by another input", "UDP port 2238 is used by another input"}));
}

TEST(NodeConfig, FromACheckedNode) {
  File f;
  ASSERT_FALSE(decode(withNodes({R"({"spotter_id": "q1abc", "grid": "JO62", "name": "Ann", "qth": "Town",
      "qev": {"upload": "live"}, "run_log": {"name": "runs"},
      "inputs": {"telnet": [{"host": "127.0.0.1", "port": 7300, "call": "q1abc", "password": "pw", "base_offset_khz": 0.0125},
                            {"host": "::1", "port": 7301, "call": "Q1ABC", "base_offset_khz": -0.0125},
                            {"host": "[fe80::1]", "port": 7302, "call": "Q1ABC"}],
                 "udp": [{"port": 2237, "software": "WSJT-X 2.6.1", "base_offset_khz": 1.5},
                         {"port": 2238, "software": "JTDX", "calibration_factor": 1.001, "base_offset_khz": -0.0005}]}})"},
                                R"(, "beacons": false, "filters": {"scp": true})"),
                      f));
  ASSERT_FALSE(check(f));
  ASSERT_TRUE(f.nodes[0].faults.empty());
  // The checked node is turned into what it runs, with the file-wide qev.url, beacons and filters
  // folded in.
  NodeConfig c = f.Node(f.nodes[0]);
  EXPECT_EQ(c.spotterID, "Q1ABC");
  EXPECT_EQ(c.grid, "JO62");
  EXPECT_EQ(c.name, "Ann");
  EXPECT_EQ(c.qth, "Town");
  EXPECT_TRUE(c.showIP);
  EXPECT_EQ(c.upload, "live");
  EXPECT_EQ(c.url, "https://spots.example.org");
  EXPECT_EQ(c.runLogName, "runs");
  EXPECT_TRUE(c.noBeacons);
  EXPECT_TRUE(c.scpOnly);
  ASSERT_EQ(c.inputs.size(), 3u);
  EXPECT_EQ(c.inputs[0].addr, "127.0.0.1:7300");
  EXPECT_EQ(c.inputs[0].call, "Q1ABC");
  EXPECT_EQ(c.inputs[0].password, "pw");
  // 0.0125 kHz is 12.5 Hz, which rounds away from zero to 13, and -0.0125 kHz gives -13.
  EXPECT_EQ(c.inputs[0].offset, 13);
  EXPECT_EQ(c.inputs[1].addr, "[::1]:7301");
  EXPECT_EQ(c.inputs[1].offset, -13);
  // An IPv6 host is bracketed once; one already in brackets is not bracketed again.
  EXPECT_EQ(c.inputs[2].addr, "[fe80::1]:7302");
  ASSERT_EQ(c.udp.size(), 2u);
  EXPECT_EQ(c.udp[0].port, 2237);
  EXPECT_EQ(c.udp[0].software, "WSJT-X 2.6.1");
  EXPECT_EQ(c.udp[0].calibration, 1);
  EXPECT_EQ(c.udp[0].offset, 1500);
  EXPECT_EQ(c.udp[1].calibration, 1.001);
  // -0.0005 kHz is -0.5 Hz, which rounds away from zero to -1.
  EXPECT_EQ(c.udp[1].offset, -1);

  // When beacons is unset, noBeacons is false; it is true only when beacons is explicitly false.
  f.beacons.reset();
  f.filters.scp = false;
  f.nodes[0].showIP = false;
  c = f.Node(f.nodes[0]);
  EXPECT_FALSE(c.noBeacons);
  EXPECT_FALSE(c.scpOnly);
  EXPECT_FALSE(c.showIP);
  f.beacons = true;
  EXPECT_FALSE(f.Node(f.nodes[0]).noBeacons);
}

TEST(Filters, TheFiltersAndSetFilters) {
  File f;
  // When beacons is unset, TheFilters reports it as true.
  EXPECT_EQ(f.TheFilters(), (Filters{false, false, true}));
  f.SetFilters(Filters{true, true, true});
  // SetFilters always stores beacons, so the optional becomes set.
  EXPECT_EQ(f.beacons, true);
  EXPECT_TRUE(f.filters.scp);
  EXPECT_TRUE(f.filters.badCalls);
  f.SetFilters(Filters{false, true, false});
  EXPECT_EQ(f.TheFilters(), (Filters{false, true, false}));

  LocalTelnet lt;
  // A default LocalTelnet is on, and On follows enabled.
  EXPECT_TRUE(lt.On());
  lt.enabled = false;
  EXPECT_FALSE(lt.On());
  lt.enabled = true;
  EXPECT_TRUE(lt.On());
}

TEST(Read, AnyBytesGiveAnErrorWithThePath) {
  Folder d;
  // A fixed seed keeps the random files the same from run to run.
  std::mt19937 rng(7);
  std::vector<std::string> files = {std::string("\0\0{}", 4), std::string(3000, '{'), "\xFF\xFE\x00{\x00}",
                                    "{\"nodes\": [{\"name\": \"\xFF\"}], }"};
  for (int i = 0; i < 60; ++i) {
    // Each random tail is 0 to 63 bytes of any value, behind a "{".
    std::string s(static_cast<std::size_t>(rng() % 64), '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    files.push_back("{" + s);
  }
  for (const auto& bytes : files) {
    d.write("x.config.json", bytes);
    auto [f, err] = Read(d.dir());
    ASSERT_TRUE(err) << base::Quote(bytes);
    // The full-path prefix shows that every file fails in reading or decoding, not in check, whose
    // errors carry only the bare name.
    EXPECT_TRUE(base::StartsWith(err.Text(), d.path("x.config.json") + ": ")) << err.Text();
  }
}

}  // namespace
}  // namespace tallywick::config

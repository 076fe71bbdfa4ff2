// Opening forms and saving changes: every key, spelling and value the change
// does not concern stays; a save with faults writes nothing.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "config/config.hpp"
#include "config/internal.hpp"
#include "config/test_folder.hpp"

namespace tallywick::config {
namespace {

using testing::Folder;

// Read in binary so that saved files can be compared with the expected bytes exactly.
std::string testdata(const std::string& name) {
  std::ifstream in(std::string(TALLYWICK_TESTDATA) + "/config/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every value of a File, to compare two reads.
std::string dump(const File& f) {
  // Shows an optional flag as true, false or absent, so an absent value is not mistaken for false.
  auto opt = [](const std::optional<bool>& b) { return b ? (*b ? "true" : "false") : "absent"; };
  // Covers each value of a File, so two equal dumps mean a save changed no value.
  std::string s = fmt::format("qev {} {}; beacons {}; filters {} {}; server {} {} {}; skimmer {}; lt {} {} {}; clock {}\n",
                              f.qev.url, f.qev.archiveURL, opt(f.beacons), f.filters.scp, f.filters.badCalls,
                              f.server.port, f.server.log, opt(f.server.network), f.skimmer.referenceFolder,
                              opt(f.localTelnet.enabled), f.localTelnet.port, f.localTelnet.feed, f.clock.ntpServer);
  for (const auto& n : f.nodes) {
    s += fmt::format("node {} {} {} {} {} {} {} {} {}\n", n.spotterID, n.grid, n.name, n.qth, opt(n.showIP), n.qev.mode,
                     n.qev.upload, n.runLog.name, fmt::join(n.faults, "|"));
    for (const auto& t : n.inputs.telnet)
      s += fmt::format("  telnet {} {} {} {} {}\n", t.host, t.port, t.call, t.password, t.baseOffset);
    for (const auto& u : n.inputs.udp)
      s += fmt::format("  udp {} {} {} {}\n", u.port, u.software, u.calibration, u.baseOffset);
  }
  return s;
}

// EXPECT rather than ASSERT, so a failed read is reported and the test goes on with whatever Read
// returned.
File mustRead(const Folder& d) {
  auto [f, err] = Read(d.dir());
  EXPECT_FALSE(err) << err.Text();
  return f;
}

// Builds an edit of the node with this ID, opened at this position.
Change edit(const std::string& id, int at, const Form& form) {
  Change c;
  c.opened = id;
  c.at = at;
  c.form = form;
  return c;
}

Form opened(const Folder& d, const std::string& id, int at) {
  Change c;
  c.opened = id;
  c.at = at;
  auto [form, err] = Open(d.dir(), c);
  EXPECT_FALSE(err) << err.Text();
  return form;
}

Global storedGlobal(const Folder& d) {
  auto [g, err] = OpenGlobal(d.dir());
  EXPECT_FALSE(err) << err.Text();
  return g;
}

// Each test starts from a base config.json and the own file from testdata. Values missing from the
// own file show through from config.json, as with network.
class Saving : public ::testing::Test {
 protected:
  void SetUp() override {
    d.write("config.json", R"({"qev": {"url": "https://base.example.org"}, "server": {"network": true}})");
    d.write("Q1ABC.config.json", testdata("Q1ABC.config.json"));
  }
  std::string own() const { return d.readFile("Q1ABC.config.json"); }

  Folder d;
};

TEST_F(Saving, OpenFillsTheForm) {
  Form f = opened(d, "Q1ABC", 0);
  Form want;
  want.spotterID = "Q1ABC";
  want.grid = "JO62qm";
  want.name = "Ann";
  want.qth = "Berlin";
  want.upload = "dry";
  want.host = "127.0.0.1";
  want.port = "7300";
  want.call = "Q1ABC";
  want.udpPort = "2237";
  want.software = "WSJT-X 2.6.1";
  want.calibrate = "1.0005";
  // The form never carries the password, even though the file has one.
  EXPECT_EQ(f, want);  // the password stays in the file

  // The second node has no telnet input, so its telnet fields are empty; upload defaults to "off"
  // and a missing calibration shows as "1".
  Form second = opened(d, "Q2XYZ", 1);
  EXPECT_EQ(second.host, "");
  EXPECT_EQ(second.port, "");
  EXPECT_EQ(second.upload, "off");
  EXPECT_EQ(second.udpPort, "2238");
  EXPECT_EQ(second.calibrate, "1");

  // A new node's form starts with grid, name and QTH copied from the first node.
  Change add;
  add.add = true;
  auto [fresh, err] = Open(d.dir(), add);
  ASSERT_FALSE(err);
  Form wantAdd;
  wantAdd.upload = "off";
  wantAdd.grid = "JO62qm";
  wantAdd.name = "Ann";
  wantAdd.qth = "Berlin";
  EXPECT_EQ(fresh, wantAdd);

  Change gone;
  gone.opened = "Q9ZZZ";
  // An ID that no node carries reports ErrNodeGone.
  EXPECT_TRUE(base::Is(Open(d.dir(), gone).second, ErrNodeGone));
}

TEST_F(Saving, OpenGlobalShowsTheStoredSettings) {
  Global g = storedGlobal(d);
  Global want;
  want.enabled = true;
  want.port = "7550";
  want.feed = "all";
  // The three switches are scp, bad calls and beacons, in that order.
  want.filters = Filters{false, true, true};
  want.log = "standard";
  want.network = true;  // from config.json
  want.folder = "";
  EXPECT_EQ(g, want);

  d.write("Q1ABC.config.json", R"({"local_telnet": {"feed": "most"}, "server": {"log": "loud"}})");
  // Both bad values are reported together, one per line.
  EXPECT_EQ(OpenGlobal(d.dir()).second.Text(),
            "local_telnet.feed \"most\" is not all or sent\nserver.log \"loud\" is not standard or debug");
}

TEST_F(Saving, AnUnchangedFormRewritesTheFileSortedAndEqual) {
  File before = mustRead(d);
  auto [n, err] = Save(d.dir(), edit("Q1ABC", 0, opened(d, "Q1ABC", 0)));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(n.spotterID, "Q1ABC");
  EXPECT_TRUE(n.faults.empty());
  EXPECT_EQ(n.inputs.telnet[0].password, "s3cret");
  // Keys sorted, the user's spelling kept (Nodes, Spotter_ID), untouched values
  // as written (1.50, 1e3, the qev object's member order), two spaces, one
  // final line feed.
  EXPECT_EQ(own(), testdata("Q1ABC.saved.json"));
  // The rewritten file may differ in layout, but every value read back must be the same.
  EXPECT_EQ(dump(mustRead(d)), dump(before));
  EXPECT_EQ(d.names(), (std::vector<std::string>{"Q1ABC.config.json", "config.json"}));

  // Saving again changes nothing more.
  ASSERT_FALSE(Save(d.dir(), edit("Q1ABC", 0, opened(d, "Q1ABC", 0))).second);
  EXPECT_EQ(own(), testdata("Q1ABC.saved.json"));
}

TEST_F(Saving, PasswordKeptOnlyForTheSameServerAndCall) {
  Form f = opened(d, "Q1ABC", 0);
  // Spaces and letter case differ, but after trimming and upper-casing this is the stored call, so
  // the password is kept.
  f.call = " q1abc ";  // the same call, as typed
  ASSERT_FALSE(Save(d.dir(), edit("Q1ABC", 0, f)).second);
  EXPECT_EQ(mustRead(d).nodes[0].inputs.telnet[0].password, "s3cret");

  f.password = "n3w";
  ASSERT_FALSE(Save(d.dir(), edit("Q1ABC", 0, f)).second);
  EXPECT_EQ(mustRead(d).nodes[0].inputs.telnet[0].password, "n3w");

  f = opened(d, "Q1ABC", 0);
  // A different call drops the password, so the key disappears from the file.
  f.call = "Q1ABC/P";
  auto [n, err] = Save(d.dir(), edit("Q1ABC", 0, f));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(n.inputs.telnet[0].password, "");
  EXPECT_EQ(own().find("password"), std::string::npos);  // the key itself is gone

  // The second input never had one and keeps having none.
  EXPECT_EQ(mustRead(d).nodes[0].inputs.telnet[1].password, "");
}

TEST_F(Saving, OnlyTheFirstInputsAreOnTheForm) {
  Form f = opened(d, "Q1ABC", 0);
  // Blank host, port and call remove the first telnet entry, and a blank UDP port removes the
  // first UDP entry.
  f.host = "  ";
  f.port = "";
  f.call = "";
  f.udpPort = " ";
  ASSERT_FALSE(Save(d.dir(), edit("Q1ABC", 0, f)).second);
  File after = mustRead(d);
  ASSERT_EQ(after.nodes[0].inputs.telnet.size(), 1u);
  EXPECT_EQ(after.nodes[0].inputs.telnet[0].host, "192.0.2.7");  // the second became the first
  EXPECT_EQ(after.nodes[0].inputs.telnet[0].baseOffset, 1000);
  EXPECT_TRUE(after.nodes[0].inputs.udp.empty());
  EXPECT_EQ(own().find("\"udp\""), own().rfind("\"udp\""));  // only node 2 still has one
  // The telnet entry that moved up keeps its base offset exactly as written, 1e3.
  EXPECT_NE(own().find("\"telnet\": [\n          {\n            \"base_offset_khz\": 1e3"), std::string::npos) << own();

  // Filling the form again adds a first input before the remaining one.
  f.host = "10.0.0.1";
  f.port = "7373";
  f.call = "q1abc";
  f.udpPort = "2240";
  f.software = "WSJT-X 2.7";
  ASSERT_FALSE(Save(d.dir(), edit("Q1ABC", 0, f)).second);
  after = mustRead(d);
  // Filling the form again edits the first entry in place, so the count stays one.
  ASSERT_EQ(after.nodes[0].inputs.telnet.size(), 1u);  // the first entry is set, not a new one
  EXPECT_EQ(after.nodes[0].inputs.telnet[0].host, "10.0.0.1");
  EXPECT_EQ(after.nodes[0].inputs.telnet[0].port, 7373);
  EXPECT_EQ(after.nodes[0].inputs.telnet[0].call, "Q1ABC");
  EXPECT_EQ(after.nodes[0].inputs.telnet[0].baseOffset, 1000);  // base offsets are not on the form
  ASSERT_EQ(after.nodes[0].inputs.udp.size(), 1u);
  EXPECT_EQ(after.nodes[0].inputs.udp[0].port, 2240);
  EXPECT_EQ(after.nodes[0].inputs.udp[0].calibration, 1.0005);  // still on the form
}

// Fields pasted from a web page or a mail often carry a no-break space or
// an ideographic space at either end: they are trimmed like any other.
TEST_F(Saving, FormFieldsTrimmedOfUnicodeWhiteSpace) {
  Form f = opened(d, "Q1ABC", 0);
  // Each field has a Unicode space at one end; all are trimmed before saving, and the spotter ID
  // and call are upper-cased.
  f.spotterID = "q1abc\u00a0";
  f.grid = "\u3000JO62";
  f.host = "10.0.0.1\u202f";
  f.port = "\u00a07373";
  f.call = "q1abc\u00a0";
  f.udpPort = "2240\u2003";
  f.software = "\u00a0WSJT-X 2.7\u00a0";
  ASSERT_FALSE(Save(d.dir(), edit("Q1ABC", 0, f)).second);
  File after = mustRead(d);
  const auto& n = after.nodes[0];
  EXPECT_TRUE(n.faults.empty()) << n.faults[0];
  EXPECT_EQ(n.spotterID, "Q1ABC");
  EXPECT_EQ(n.grid, "JO62");
  EXPECT_EQ(n.inputs.telnet[0].host, "10.0.0.1");
  EXPECT_EQ(n.inputs.telnet[0].port, 7373);
  EXPECT_EQ(n.inputs.telnet[0].call, "Q1ABC");
  EXPECT_EQ(n.inputs.udp[0].port, 2240);
  EXPECT_EQ(n.inputs.udp[0].software, "WSJT-X 2.7");
}

TEST_F(Saving, CalibrationText) {
  struct Case {
    std::string text;
    std::string fault;       // "" when the save goes through
    std::string calibration; // the raw value written, "" when the key is gone
  };
  std::vector<Case> cases = {
      {"1.0", "", ""},
      {" 1 ", "", ""},
      {"", "", ""},
      {"1.001", "", "1.001"},
      {"0.9950", "", "0.995"},
      {"abc", "calibration factor \"abc\" is not a number", ""},
      {"inf", "calibration factor \"inf\" is not a number", ""},
      {"0", "calibration factor 0 is not from 0.99 to 1.01", ""},
      {"1.02", "UDP input 1: calibration factor 1.02 is not from 0.99 to 1.01", ""},
  };
  for (const auto& c : cases) {
    // Rewrites the fixture files, so each case starts from the original own file.
    SetUp();
    std::string before = own();
    Form f = opened(d, "Q1ABC", 0);
    f.calibrate = c.text;
    auto [n, err] = Save(d.dir(), edit("Q1ABC", 0, f));
    EXPECT_EQ(err.Text(), c.fault) << c.text;
    if (!c.fault.empty()) {
      EXPECT_EQ(own(), before) << c.text;
      continue;
    }
    auto at = own().find("\"calibration_factor\": ");
    if (c.calibration.empty()) {
      EXPECT_EQ(at, std::string::npos) << c.text;
    } else {
      ASSERT_NE(at, std::string::npos) << c.text;
      // 22 is the length of "\"calibration_factor\": ". The value is followed by a comma because
      // the keys are sorted, so port comes after it.
      EXPECT_EQ(own().substr(at + 22, c.calibration.size() + 1), c.calibration + ",") << c.text;
    }
  }
}

TEST_F(Saving, LiveOnlyAfterBeingAsked) {
  Form f = opened(d, "Q1ABC", 0);
  f.upload = "live";
  std::string before = own();
  EXPECT_EQ(Save(d.dir(), edit("Q1ABC", 0, f)).second.Text(),
            "live is turned on only after being asked: open Settings again");
  EXPECT_EQ(own(), before);

  f.goLive = true;
  auto [n, err] = Save(d.dir(), edit("Q1ABC", 0, f));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(n.qev.upload, "live");
  // goLive is only a confirmation and is never stored.
  EXPECT_EQ(own().find("go_live"), std::string::npos);

  // A node that is live already needs no new confirmation.
  Form again = opened(d, "Q1ABC", 0);
  EXPECT_EQ(again.upload, "live");
  EXPECT_FALSE(again.goLive);
  EXPECT_FALSE(Save(d.dir(), edit("Q1ABC", 0, again)).second);
}

TEST_F(Saving, AllFaultsTogetherAndNothingWritten) {
  Form f = opened(d, "Q1ABC", 0);
  f.upload = "live";
  f.calibrate = "abc";
  f.grid = " ";
  f.spotterID = "q2xyz";
  f.udpPort = "2238";  // node 2's port
  std::string before = own();
  auto [n, err] = Save(d.dir(), edit("Q1ABC", 0, f));
  // put's faults come first, then check's, then the ID clash, then the port clash.
  EXPECT_EQ(err.Text(),
            "live is turned on only after being asked: open Settings again\n"
            "calibration factor \"abc\" is not a number\n"
            "grid is missing\n"
            "spotter ID Q2XYZ is used by another node\n"
            "UDP port 2238 is used by another input");
  EXPECT_EQ(n.spotterID, "");
  EXPECT_EQ(own(), before);
  EXPECT_EQ(d.names(), (std::vector<std::string>{"Q1ABC.config.json", "config.json"}));
}

TEST_F(Saving, AddingANode) {
  Change add;
  add.add = true;
  add.form = Open(d.dir(), add).first;
  add.form->spotterID = "q2xyz";
  add.form->host = "h";
  add.form->port = "1";
  add.form->call = "c";
  // Q2XYZ belongs to the existing second node.
  EXPECT_EQ(Save(d.dir(), add).second.Text(), "spotter ID Q2XYZ is used by another node");
  add.form->spotterID = "Q3NEW";
  // A taken ID counts even though no node in the file carries it; the empty entry never clashes.
  add.taken = {"", "Q3NEW"};  // running elsewhere
  EXPECT_EQ(Save(d.dir(), add).second.Text(), "spotter ID Q3NEW is used by another node");
  add.taken.clear();
  add.form->udpPort = "2237";  // node 1's
  add.form->software = "W";
  EXPECT_EQ(Save(d.dir(), add).second.Text(), "UDP port 2237 is used by another input");
  add.form->udpPort = "2239";
  auto [n, err] = Save(d.dir(), add);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(n.spotterID, "Q3NEW");
  // The grid came from the first node when the add form was opened.
  EXPECT_EQ(n.grid, "JO62qm");  // from the first node
  File after = mustRead(d);
  ASSERT_EQ(after.nodes.size(), 3u);
  EXPECT_EQ(after.nodes[2].spotterID, "Q3NEW");
  EXPECT_EQ(after.nodes[2].qev.upload, "off");
  EXPECT_EQ(after.nodes[2].inputs.udp[0].port, 2239);
}

TEST_F(Saving, OwnUDPPortsDoNotCountAgainstThemselves) {
  Form f = opened(d, "Q2XYZ", 1);
  f.host = "h";
  f.port = "23";
  f.call = "c";
  // Q2XYZ's own port 2238 is excluded from the clash check.
  EXPECT_FALSE(Save(d.dir(), edit("Q2XYZ", 1, f)).second);
}

TEST_F(Saving, RemovingANode) {
  Change rm;
  rm.opened = "Q1ABC";
  rm.at = 0;
  auto [n, err] = Save(d.dir(), rm);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(n.spotterID, "");
  File after = mustRead(d);
  ASSERT_EQ(after.nodes.size(), 1u);
  EXPECT_EQ(after.nodes[0].spotterID, "Q2XYZ");
  rm.opened = "Q2XYZ";
  // Removing the only node left is refused with ErrLastNode, and the file keeps that node.
  EXPECT_TRUE(base::Is(Save(d.dir(), rm).second, ErrLastNode));
  EXPECT_EQ(mustRead(d).nodes.size(), 1u);
}

TEST_F(Saving, FindsTheNodeByItsIDWhenPositionsShift) {
  // Someone swapped the nodes by hand after the form was opened at 0.
  File f = mustRead(d);
  std::swap(f.nodes[0], f.nodes[1]);
  Change c;
  c.opened = "Q1ABC";
  c.at = 0;
  // The node now at 0 has another ID, so find falls back to the position where the ID appears
  // once.
  EXPECT_EQ(find(f, c).first, 1);
  c.at = 1;
  EXPECT_EQ(find(f, c).first, 1);
  // With two nodes carrying the ID case-insensitively and neither at c.at, the node cannot be
  // identified; when c.at does point at one of them, that position is used.
  f.nodes[0].spotterID = "q1abc";  // now two nodes carry it, neither at c.at
  c.at = 5;
  EXPECT_TRUE(base::Is(find(f, c).second, ErrNodeGone));
  c.at = 0;
  EXPECT_EQ(find(f, c).first, 0);
}

TEST(FirstSave, CreatesTheOwnFileNamedAfterTheFirstValidID) {
  Folder d;
  std::string base = R"({"qev": {"url": "https://base.example.org"}, "nodes": [{"spotter_id": "bad id"},
      {"spotter_id": "", "grid": "g", "name": "n", "qth": "q", "inputs": {"telnet": [{"host": "h", "port": 1, "call": "c", "password": "p"}]}}]})";
  d.write("config.json", base);
  Form f = opened(d, "", 1);
  f.spotterID = "q1abc/p";
  auto [n, err] = Save(d.dir(), edit("", 1, f));
  ASSERT_FALSE(err) << err.Text();
  // The new own file is named after the edited node's ID, with "/" becoming "_". config.json keeps
  // its bytes.
  EXPECT_EQ(d.names(), (std::vector<std::string>{"Q1ABC_P.config.json", "config.json"}));
  EXPECT_EQ(d.readFile("config.json"), base);
  File after = mustRead(d);
  ASSERT_EQ(after.nodes.size(), 2u);  // the whole node list moved to the own file
  EXPECT_EQ(after.nodes[1].spotterID, "Q1ABC/P");
  // The password comes through from config.json because the server and call are unchanged.
  EXPECT_EQ(after.nodes[1].inputs.telnet[0].password, "p");
  auto mode = std::filesystem::status(d.path("Q1ABC_P.config.json")).permissions();
  EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// With no files at all, only the changed log level is written. network is reset so that putNetwork
// is not called.
TEST(FirstSave, OnlyTheLogLevelIntoTallywick7) {
  Folder d;  // nothing: the built-in configuration
  Global g = storedGlobal(d);
  g.log = "debug";
  g.network.reset();
  Change c;
  c.global = g;
  auto [n, err] = Save(d.dir(), c);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(d.names(), std::vector<std::string>{"tallywick7.config.json"});
  EXPECT_EQ(d.readFile("tallywick7.config.json"), "{\n  \"server\": {\n    \"log\": \"debug\"\n  }\n}\n");
}

TEST_F(Saving, ServerSettingsWriteOnlyWhatChanged) {
  d.write("Q1ABC.config.json", R"({"Server": {"Network": false, "port": 7561}, "nodes": null})");
  Global g = storedGlobal(d);
  Change c;
  c.global = g;
  ASSERT_FALSE(Save(d.dir(), c).second);
  // Nothing changed: the file comes back in the program's layout only.
  EXPECT_EQ(own(), "{\n  \"Server\": {\n    \"Network\": false,\n    \"port\": 7561\n  },\n  \"nodes\": null\n}\n");

  // "network" absent in the own file but true in config.json: setting it to
  // its value writes nothing; the own file's key, once there, is updated.
  d.write("Q1ABC.config.json", R"({"local_telnet": {"port": 0}})");
  g = storedGlobal(d);
  ASSERT_EQ(g.network, true);
  c.global = g;
  ASSERT_FALSE(Save(d.dir(), c).second);
  // network already matches the value from config.json, so the own file gains no server key.
  EXPECT_EQ(own(), "{\n  \"local_telnet\": {\n    \"port\": 0\n  }\n}\n");

  std::filesystem::remove(d.path("config.json"));
  g = storedGlobal(d);
  ASSERT_EQ(g.network, std::nullopt);
  // Without config.json, network is absent, so false is still written.
  g.network = false;  // absent: written even though false is what absence means
  g.enabled = false;
  g.port = " 7373 ";
  g.feed = "all";
  g.folder = "  none ";
  c.global = g;
  ASSERT_FALSE(Save(d.dir(), c).second);
  // The port and folder are written trimmed; enabled and feed are written because they differ from
  // what was stored.
  EXPECT_EQ(own(),
            "{\n  \"local_telnet\": {\n    \"enabled\": false,\n    \"feed\": \"all\",\n    \"port\": 7373\n  },\n"
            "  \"server\": {\n    \"network\": false\n  },\n  \"skimmer\": {\n    \"reference_folder\": \"none\"\n  }\n}\n");
}

TEST_F(Saving, FilterSwitchesAndReady) {
  std::vector<std::pair<LocalTelnet, std::optional<Filters>>> calls;
  Change c;
  c.ready = [&](const LocalTelnet& lt, const std::optional<Filters>& f) {
    calls.emplace_back(lt, f);
    return base::Error();
  };
  c.global = storedGlobal(d);
  ASSERT_FALSE(Save(d.dir(), c).second);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first.port, 7550);
  EXPECT_EQ(calls[0].first.feed, "all");
  // The switches match the stored ones, so ready receives no filters.
  EXPECT_EQ(calls[0].second, std::nullopt);  // unchanged switches

  c.global->filters = Filters{true, true, false};
  ASSERT_FALSE(Save(d.dir(), c).second);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].second, (Filters{true, true, false}));
  File after = mustRead(d);
  EXPECT_EQ(after.TheFilters(), (Filters{true, true, false}));
  // Beacons is stored as a top-level key.
  EXPECT_NE(own().find("\"beacons\": false"), std::string::npos);

  // Ready's refusal is a fault: nothing is written.
  std::string before = own();
  c.global->filters = Filters{false, false, true};
  c.ready = [](const LocalTelnet&, const std::optional<Filters>&) { return base::Error("MASTER.SCP is missing"); };
  // ready's error is reported as the fault, and the file is not written.
  EXPECT_EQ(Save(d.dir(), c).second.Text(), "MASTER.SCP is missing");
  EXPECT_EQ(own(), before);

  // Bad server values: Ready is not asked, and all errors come in order.
  bool asked = false;
  c.ready = [&](const LocalTelnet&, const std::optional<Filters>&) {
    asked = true;
    return base::Error();
  };
  c.global->port = "0";
  c.global->feed = "most";
  c.global->log = "loud";
  // All three errors come in the order they were collected, and ready is not called.
  EXPECT_EQ(Save(d.dir(), c).second.Text(),
            "the local telnet port is a number from 1 to 65535, or empty\n"
            "local_telnet.feed \"most\" is not all or sent\n"
            "server.log \"loud\" is not standard or debug");
  EXPECT_FALSE(asked);
  EXPECT_EQ(own(), before);
}

TEST_F(Saving, AFormAndServerSettingsTogether) {
  Change c = edit("Q2XYZ", 1, opened(d, "Q2XYZ", 1));
  c.form->upload = "dry";
  c.global = storedGlobal(d);
  c.global->log = "debug";
  c.global->port = "x";
  // A global error also stops the node change, since every fault blocks the whole save.
  EXPECT_EQ(Save(d.dir(), c).second.Text(), "the local telnet port is a number from 1 to 65535, or empty");
  c.global->port = "";
  auto [n, err] = Save(d.dir(), c);
  ASSERT_FALSE(err) << err.Text();
  File after = mustRead(d);
  EXPECT_EQ(after.nodes[1].qev.upload, "dry");
  EXPECT_EQ(after.server.log, "debug");
  // An empty port field leaves the local telnet port at 0.
  EXPECT_EQ(after.localTelnet.port, 0);
}

}  // namespace
}  // namespace tallywick::config

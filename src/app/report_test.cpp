// The diagnostics report, its uptime and input lines, and the hiding of secrets.
#include "app/report.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/logfile.hpp"
#include "config/test_folder.hpp"
#include "platform/system.hpp"

namespace tallywick::app {
namespace {

using namespace std::chrono;
using config::testing::Folder;

// Builds a UTC time of day on a fixed date, which the tests use as start and end times.
base::Time at(int h, int m, int s) {
  return base::Time(sys_days(year(2026) / 12 / 15) + hours(h) + minutes(m) + seconds(s));
}

// The cases sit on the rounding edges: 20 s rounds down, exactly 30 s rounds up, 59 m 29 s stays
// at 59 m, and 59 m 40 s rolls over into hours.
TEST(Since, RoundsToTheNearestMinute) {
  struct Case {
    seconds up;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {seconds(20), "0 m"},
           {seconds(30), "1 m"},
           {minutes(59) + seconds(29), "59 m"},
           {minutes(59) + seconds(40), "1 h 0 m"},
           {hours(26) + minutes(3), "26 h 3 m"},
       }) {
    EXPECT_EQ(since(at(0, 0, 0), at(0, 0, 0) + c.up), c.want) << c.up.count();
  }
}

// A UDP input with one instance and one span list, used by both the input and the report tests.
node::InputStatus udpInput() {
  node::InputStatus in;
  in.kind = "wsjtx";
  in.port = 2237;
  in.up = true;
  in.skimmer = "WSJT-X 2.6.1";
  in.instances = {{"WSJT-X", "127.0.0.1", "FT8", "14074.0-14077.0"}};
  in.lists = {{"127.0.0.1", {"FT8 14074.0-14077.0", "FT4 14080.0-14083.0"}}};
  return in;
}

// Covers both layouts in both states: UDP receiving, UDP not open, telnet connected and telnet
// down.
TEST(Input, OneLinePerKindAndState) {
  auto udp = udpInput();
  EXPECT_EQ(input(udp),
            "UDP port 2237: receiving, WSJT-X 2.6.1; WSJT-X from 127.0.0.1 FT8 14074.0-14077.0; span list from "
            "127.0.0.1: FT8 14074.0-14077.0, FT4 14080.0-14083.0");
  node::InputStatus closed;
  closed.kind = "wsjtx";
  closed.port = 2238;
  closed.error = "address in use";
  closed.unread = 3;
  closed.lastBad = "short datagram";
  EXPECT_EQ(input(closed),
            "UDP port 2238: down, ; port not open: address in use; 3 messages dropped, the last: short datagram");

  // kind is left at its default, which is not "wsjtx", so this input is shown in the telnet
  // layout.
  node::InputStatus up;
  up.addr = "127.0.0.1:7300";
  up.up = true;
  up.skimmer = "CW Skimmer 2.1";
  up.validation = "on";
  up.cqOnly = false;
  up.spans = {"CW 7000.0-7040.0", "CW 14000.0-14060.0"};
  up.odd = 2;
  // unread is zero, so only the wrong-layout count is appended.
  EXPECT_EQ(input(up),
            "telnet 127.0.0.1:7300: connected, CW Skimmer 2.1, validation on, CQ only false, spans CW 7000.0-7040.0, "
            "CW 14000.0-14060.0; 2 lines in the wrong layout, read anyway");
  node::InputStatus down;
  down.addr = "skimmer.lan:7300";
  down.error = "connection refused";
  down.unread = 1;
  down.lastBad = "DX de junk";
  EXPECT_EQ(input(down), "telnet skimmer.lan:7300: down, connection refused; 1 lines not read, the last: DX de junk");
}

// A snapshot that reaches every branch of report. It has five nodes, one per state, and one file
// with a date and one without.
web::Snapshot fullSnapshot() {
  web::Snapshot s;
  s.version = "7.0b4";
  s.build = "1a2b3c4";
  s.host = "shack";
  s.clock = {"pool.ntp.org", true, -12};
  s.telnet = {7550, 2, ""};
  // The first file has a date, so its line count and Skimmer copy appear. The second has none, so
  // only its error follows the state.
  s.files = {{"MASTER.SCP", "current", "2026-12-01", 40123, 0, "", "", "copied"},
             {"bcn.csv", "update", "", 0, 0, "", "download failed", ""}};
  s.folder = "/home/op/.config/Tallywick7";
  s.network = true;
  s.addresses = {"http://127.0.0.1:7560/", "http://192.168.1.5:7560/"};

  // This node has faults and no spotter ID, so it is listed as "(new node)".
  web::NodeSnapshot fault;
  fault.faults = {"spotter ID is missing", "grid is missing"};
  web::NodeSnapshot stopped;
  stopped.spotterID = "Q2XYZ";
  stopped.stopped = "run log: permission denied";
  web::NodeSnapshot live;
  live.spotterID = "Q1ABC";
  node::Status st;
  st.spotterID = "Q1ABC";
  st.upload = "live";
  st.accepted = true;
  st.lastID = at(3, 4, 5);
  st.sentHour = 17;
  st.messages = {"welcome"};
  node::InputStatus tel;
  tel.addr = "127.0.0.1:7300";
  st.inputs = {tel, udpInput()};
  live.status = st;
  web::NodeSnapshot refused;
  refused.spotterID = "Q3AAA";
  node::Status rs;
  rs.spotterID = "Q3AAA";
  rs.upload = "dry";
  rs.lastIDError = "unknown spotter";
  refused.status = rs;
  // This node has no faults, no stop reason and no status, so it shows "starting" and adds no UDP
  // port.
  web::NodeSnapshot starting;
  starting.spotterID = "Q4BBB";
  s.nodes = {fault, stopped, live, refused, starting};
  return s;
}

// The uptime from 09:30:10 to 12:00:00 is 2 h 29 m 50 s, which rounds to "2 h 30 m". The start
// time is shown to the minute, as 09:30Z.
TEST(Report, WholeServer) {
  auto text = report(7560, "linux/amd64", at(12, 0, 0), at(9, 30, 10),
                     {"2026-12-15 11:00:00Z WARN skimmer lost (×2)"}, fullSnapshot());
  EXPECT_EQ(text,
            "Tallywick 7.0b4, build 1a2b3c4\n"
            "Report: 2026-12-15 12:00:00Z\n"
            "Host: shack (linux/amd64), up 2 h 30 m since 2026-12-15 09:30Z\n"
            "Data folder: /home/op/.config/Tallywick7\n"
            "Clock: pool.ntp.org, offset -12 ms, synced\n"
            "\n"
            "Ports\n"
            "  Page: 7560, other computers may use it: http://127.0.0.1:7560/  http://192.168.1.5:7560/\n"
            "  Local User Telnet: 7550, 2 users\n"
            "  UDP 2237 (Q1ABC): open\n"
            "\n"
            "Nodes\n"
            "  (new node): not configured: spotter ID is missing; grid is missing\n"
            "  Q2XYZ: stopped: run log: permission denied\n"
            "  Q1ABC: live, ID accepted 03:04:05Z, 17 spots this hour\n"
            "    QEV: welcome\n"
            "    telnet 127.0.0.1:7300: down\n"
            "    UDP port 2237: receiving, WSJT-X 2.6.1; WSJT-X from 127.0.0.1 FT8 14074.0-14077.0; span list from "
            "127.0.0.1: FT8 14074.0-14077.0, FT4 14080.0-14083.0\n"
            "  Q3AAA: dry, ID refused: unknown spotter, 0 spots this hour\n"
            "    no skimmer\n"
            "  Q4BBB: starting\n"
            "\n"
            "Reference files\n"
            "  MASTER.SCP: current, 40123 lines, 2026-12-01; Skimmer's copy: copied\n"
            "  bcn.csv: update, download failed\n"
            "\n"
            "Recent problems (the log's last 20 different warnings and errors, repeats counted)\n"
            "  2026-12-15 11:00:00Z WARN skimmer lost (×2)\n");
}

// A default snapshot: no nodes, no files, no problems and an empty clock.
TEST(Report, EmptyServer) {
  web::Snapshot s;
  s.telnet.error = "ports 7550 and 7555 are in use";
  // An uptime of 20 s rounds down to "0 m".
  auto text = report(7560, "linux/amd64", at(0, 0, 20), at(0, 0, 0), {}, s);
  EXPECT_NE(text.find("up 0 m since"), std::string::npos);
  EXPECT_NE(text.find("Clock: , offset 0 ms, not synced\n"), std::string::npos);
  // With no files, the Reference files section is only its heading followed by the next section's
  // empty line.
  EXPECT_NE(text.find("\nPorts\n  Page: 7560, this computer only\n  Local User Telnet: ports 7550 and 7555 are in use\n"
                      "\nNodes\n  none\n\nReference files\n\nRecent problems"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("repeats counted)\n  none\n")) << text;

  // Once the error is cleared and the port is still 0, the telnet line reads "off".
  s.telnet.error.clear();
  EXPECT_NE(report(7560, "", at(0, 0, 0), at(0, 0, 0), {}, s).find("  Local User Telnet: off\n"), std::string::npos);
}

TEST(Hide, ReplacesEverySecretForm) {
  struct Case {
    std::string name, text;
    std::vector<std::string> secrets;
    std::string want;
  };
  // Each case gives a text, its secrets and the expected result. The name is printed on failure.
  for (const auto& c : std::vector<Case>{
           {"join code with and without dashes", "code ACD-EFG, typed acdefg or AcD-eFg",
            {"ACD-EFG", "ACDEFG"}, "code [hidden], typed [hidden] or [hidden]"},
           {"short secret only as a whole word", "pw x1 in box1 and x1y, x1.", {"x1"},
            "pw [hidden] in box1 and x1y, [hidden]."},
           {"quoted form of a secret with a quote", R"(password="se\"cret" or se"cret)", {"se\"cret"},
            R"(password="[hidden]" or [hidden])"},
           {"longest first", "abcdef and abc", {"abc", "abcdef"}, "[hidden] and [hidden]"},
           {"pattern characters are literal", "a.b* and axbb", {"a.b*"}, "[hidden] and axbb"},
           {"no secrets", "nothing (here)", {"", ""}, "nothing (here)"},
           {"not UTF-8", "is p\xffw, P\xffW.", {"p\xffw"}, "is [hidden], [hidden]."},
       }) {
    EXPECT_EQ(hide(c.text, c.secrets), c.want) << c.name;
  }
}

// A configuration with two telnet inputs that have passwords.
const char* kConfig = R"({"qev": {"url": "https://spots.example.org"}, "nodes": [{"spotter_id": "Q1ABC",
  "grid": "JO62", "name": "Ann", "qth": "Town", "inputs": {"telnet": [
    {"host": "127.0.0.1", "port": 7300, "call": "q1abc", "password": "Sesame7"},
    {"host": "127.0.0.1", "port": 7301, "call": "q1abc", "password": "zz"}]}}]})";

TEST(Secrets, PasswordsAndTheJoinCode) {
  Folder d;
  d.write("config.json", kConfig);
  // The key "Code" differs in case and is still found. Other keys such as "key" are not collected.
  d.write("join_code", R"({"Code": "ACD-EFG", "key": "AAAA"})");
  // Passwords come first in configuration order, then the code as written and then without its
  // dash.
  EXPECT_EQ(secrets(d.dir()), (std::vector<std::string>{"Sesame7", "zz", "ACD-EFG", "ACDEFG"}));

  // A configuration that does not read gives no passwords; a damaged join
  // code file gives no code.
  d.write("config.json", "{");
  d.write("join_code", "not json");
  EXPECT_TRUE(secrets(d.dir()).empty());
}

TEST(Diagnostics, HiddenReportAlsoGoesToTheLog) {
  Folder d;
  d.write("config.json", kConfig);
  d.write("join_code", R"({"code": "ACD-EFG", "key": "AAAA"})");
  // A logged warning that quotes a password, so lastProblems brings it into the report where hide
  // must mask it.
  d.write(std::string(kLogName),
          "time=2026-12-15T08:00:00Z level=WARN msg=\"wrong password Sesame7\" node=Q1ABC\n");
  web::Snapshot s;
  s.version = "7.0b4";
  // The join code inside the folder path is hidden as well.
  s.folder = "/data/ACD-EFG";
  base::MemorySink sink;
  base::Logger log(sink.sink(), std::make_shared<base::LevelVar>());
  auto text = diagnostics(s, d.dir(), 7560, at(12, 0, 0), log);
  EXPECT_EQ(text.find("Sesame7"), std::string::npos);
  EXPECT_EQ(text.find("ACD-EFG"), std::string::npos);
  EXPECT_NE(text.find("Data folder: /data/[hidden]\n"), std::string::npos);
  EXPECT_NE(text.find("  2026-12-15 08:00:00Z WARN wrong password [hidden] node=Q1ABC\n"), std::string::npos);
  EXPECT_NE(text.find("(" + platform::SystemText() + ")"), std::string::npos);

  auto lines = sink.Lines();
  ASSERT_GT(lines.size(), 3u);
  EXPECT_NE(lines[0].find("msg=\"diagnostics report, as shown in the page\""), std::string::npos);
  EXPECT_NE(lines[1].find("msg=\"diagnostics: Tallywick 7.0b4, build \""), std::string::npos);
  // Record 0 is the introduction, records 1 to 5 are the five header lines, and record 6 is the
  // empty line before Ports.
  EXPECT_NE(lines[6].find("msg=\"diagnostics: \""), std::string::npos);  // the empty line before Ports
  EXPECT_NE(lines.back().find("msg=\"diagnostics:   2026-12-15 08:00:00Z WARN wrong password [hidden]"),
            std::string::npos);
  std::size_t reportLines = std::count(text.begin(), text.end(), '\n');
  // Each report line gives one record, plus the introduction. The trimmed trailing line feed adds
  // no extra record.
  EXPECT_EQ(lines.size(), reportLines + 1);
}

}  // namespace
}  // namespace tallywick::app

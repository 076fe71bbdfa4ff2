/*
 * Tests the status commands from outside: the output helpers, decoding of the page's messages,
 * flag and configuration handling, the socket exchanges against fake pages that misbehave on
 * purpose, start's handling of a child, and the real program when TALLYWICK_EXE is defined.
 * TempDir gives each test folders of its own, removed at the end. config writes a configuration
 * whose inputs point at ports nothing listens on. quick shortens every timing so failures end well
 * under a second. FakePage serves one WebSocket at a time on its own thread and runs the test's
 * script on each.
 */
#include "app/commands.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/timefmt.hpp"
#include "node/records.hpp"
#include "platform/process.hpp"
#include "web/join.hpp"
#include "web/messages.hpp"

namespace tallywick::app {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace fs = std::filesystem;
using asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// --- Helpers. -----------------------------------------------------------

class TempDir {
 public:
  // mkdtemp replaces the trailing XXXXXX in place and creates the directory, so each TempDir gets
  // a new folder of its own.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tw-commands-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  // The error_code overload keeps the destructor from throwing; failures to remove are ignored.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // With no name, the folder itself; otherwise name joined with a slash, e.g. path("a") gives
  // <dir>/a. Nothing is created.
  std::string path(const std::string& name = "") const { return name.empty() ? path_ : path_ + "/" + name; }
  // Creates the folder and any parents before returning its path; an existing folder is left as it
  // is.
  std::string folder(const std::string& name) const {
    fs::create_directories(path(name));
    return path(name);
  }

 private:
  std::string path_;
};

// Truncates earlier content; binary mode writes the bytes unchanged.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

// A port on loopback that nothing listens on at this moment.
int freePort() {
  // Binding port 0 lets the system choose. The acceptor closes on return, so nothing holds the
  // port for the caller.
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

// A free UDP port.
int freeUDPPort() {
  // As freePort, for a UDP socket.
  asio::io_context io;
  asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
  return s.local_endpoint().port();
}

// A configuration that the program reads and serves: one node that runs
// (its inputs find nobody), one with a fault, and one new node.
std::string config(int port, bool network = false) {
  // Braces are doubled because fmt reads single ones as fields. The telnet and UDP input ports are
  // found afresh at each call, so the first node's inputs stay down; the second node lacks a grid,
  // the third a spotter ID.
  return fmt::format(R"({{
  "qev": {{"url": "http://127.0.0.1:9/"}},
  "server": {{"port": {}, "network": {}}},
  "clock": {{"ntp_server": "127.0.0.1"}},
  "local_telnet": {{"enabled": false}},
  "skimmer": {{"reference_folder": "none"}},
  "nodes": [
    {{"spotter_id": "q1abc", "grid": "FN42", "name": "Ann", "qth": "Here",
      "inputs": {{"telnet": [{{"host": "127.0.0.1", "port": {}, "call": "Q1ABC"}}],
                  "udp": [{{"port": {}, "software": "WSJT-X 2.6"}}]}}}},
    {{"spotter_id": "Q2XYZ", "grid": "", "name": "Bob", "qth": "There"}},
    {{"spotter_id": "", "grid": "FN42", "name": "Cy", "qth": "Where"}}
  ]
}})",
                     port, network ? "true" : "false", freePort(), freeUDPPort());
}

// These values show in checked messages: the 500 ms exchange gives "no answer within 500 ms", the
// 1000 ms wait "has not answered in 1 seconds".
Timing quick() {
  Timing t;
  t.running = 300ms;
  t.exchange = 500ms;
  t.wait = 1000ms;
  t.step = 20ms;
  return t;
}

// Default options with only the timing shortened.
Options quickOptions() {
  Options o;
  o.timing = quick();
  return o;
}

using Page = websocket::stream<tcp::socket>;

// A page on loopback that runs a script on each WebSocket it accepts, one
// connection at a time, on a thread of its own. Without an upgrade it only
// holds the connections it accepts and never says a word.
class FakePage {
 public:
  using Script = std::function<void(Page&)>;

  // Binding port 0 picks the page's port. The thread starts in the body, after every member, stop_
  // and connections_ included, exists.
  explicit FakePage(Script script, bool upgrade = true)
      : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), script_(std::move(script)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, upgrade] { serve(upgrade); });
  }
  // serve blocks in accept, so stop_ is set first and a connection then wakes it. join also waits
  // for a script still running, and a script in drain runs until its client goes.
  ~FakePage() {
    stop_ = true;
    // A connection of our own wakes the blocking accept.
    asio::io_context io;
    tcp::socket s(io);
    error_code ec;
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port_)), ec);
    thread_.join();
  }
  int port() const { return port_; }
  int connections() const { return connections_; }
  // Both take the mutex: record runs on the serve thread, received on the test's.
  std::string received() {
    std::lock_guard<std::mutex> l(mu_);
    return received_;
  }
  void record(const std::string& s) {
    std::lock_guard<std::mutex> l(mu_);
    received_ += s;
  }

 private:
  // Connections are counted before any handshake, so a failed upgrade still counts. Without
  // upgrade, sockets stay in held and close only when serve returns. With it, each script runs to
  // its end before the next accept, and closing the TCP socket afterwards fails the client's
  // pending read.
  void serve(bool upgrade) {
    std::vector<tcp::socket> held;
    for (;;) {
      tcp::socket s(io_);
      error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stop_) return;
      ++connections_;
      if (!upgrade) {
        held.push_back(std::move(s));
        continue;
      }
      Page ws(std::move(s));
      ws.accept(ec);
      if (ec) continue;
      // Scripts write text frames unless they say otherwise.
      ws.text(true);
      script_(ws);
      ws.next_layer().close(ec);
    }
  }

  asio::io_context io_;
  // Declared after io_, which it is built on.
  tcp::acceptor acceptor_;
  Script script_;
  int port_ = 0;
  std::thread thread_;
  // Atomic because the destructor sets it while serve reads it on another thread.
  std::atomic<bool> stop_{false};
  // Read by the test while serve counts on its own thread.
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::string received_;
};

// Errors are ignored: a client that has gone only cuts the script short.
void say(Page& ws, const std::string& text) {
  error_code ec;
  ws.write(asio::buffer(text), ec);
}

// Waits for the client to go (or for anything it sends, which is dropped).
void drain(Page& ws) {
  // The loop below ends at the first read error, such as the one the client's close produces.
  beast::flat_buffer b;
  error_code ec;
  while (!ec) ws.read(b, ec);
}

// Returns s as a JSON string literal, quoted and escaped, so a path can be pasted into
// hand-written JSON.
std::string jsonText(const std::string& s) {
  std::string out;
  base::json::AppendString(out, s);
  return out;
}

// nodes is pasted as raw JSON, so a test can pass a list of tabs or pad it past a read limit.
std::string helloFor(const std::string& folder, const std::string& nodes = "[]") {
  return fmt::format(R"({{"type":"hello","version":"7.0b4","build":"abc1234","host":"shack","rules":{{"folder":{},"access":{{"addresses":["http://127.0.0.1:7560/"]}}}},"node":0,"nodes":{}}})",
                     jsonText(folder), nodes);
}

// Keeps the time and drops the parse result's error.
base::Time at(std::string_view text) { return base::ParseRFC3339(text).first; }

// Only addr and up are set; everything else keeps its default.
node::InputStatus telnetInput(std::string addr, bool up) {
  node::InputStatus in;
  in.addr = std::move(addr);
  in.up = up;
  return in;
}

// The port is carried twice: in port and in addr after a colon, e.g. ":2237".
node::InputStatus udpInput(int port, bool up) {
  node::InputStatus in;
  in.kind = "wsjtx";
  in.addr = ":" + std::to_string(port);
  in.port = port;
  in.up = up;
  return in;
}

// --- The output helpers. ------------------------------------------------

TEST(OutputTest, LocalTelnet) {
  // A non-zero port shows even beside an error. With port 0 the error shows if there is one,
  // otherwise "off".
  struct Case {
    int port;
    int users;
    const char* error;
    const char* want;
  } cases[] = {
      {7550, 2, "", "7550"},
      {7555, 0, "ignored while listening", "7555"},
      {0, 0, "port 7550 is in use", "port 7550 is in use"},
      {0, 3, "", "off"},
  };
  for (const auto& c : cases) EXPECT_EQ(localTelnet(web::Telnet{c.port, c.users, c.error}), c.want) << c.port;
}

// Inputs are listed in order, joined by a comma and a space. An empty list reads "no skimmer".
TEST(OutputTest, Skimmers) {
  struct Case {
    std::vector<node::InputStatus> inputs;
    std::string want;
  } cases[] = {
      {{}, "no skimmer"},
      {{telnetInput("127.0.0.1:7300", true)}, "skimmer connected 127.0.0.1:7300"},
      {{telnetInput("[::1]:7300", false)}, "skimmer down [::1]:7300"},
      {{udpInput(2237, true)}, "UDP receiving port 2237"},
      {{telnetInput("sk:7300", false), udpInput(2238, false), telnetInput("b:1", true)},
       "skimmer down sk:7300, UDP down port 2238, skimmer connected b:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(skimmers(c.inputs), c.want);
}

// Accepted with a time shows it in UTC to the second, e.g. 03:04:05.999+02:00 becomes 01:04:05Z,
// and the error is ignored. Refused with an error shows the error. No time shows "ID not sent yet"
// either way.
TEST(OutputTest, IDState) {
  struct Case {
    bool accepted;
    std::optional<base::Time> last;
    std::string error;
    std::string want;
  } cases[] = {
      // The time is shown in UTC whatever the offset it was written with.
      {true, at("2026-12-15T03:04:05.999+02:00"), "", "ID accepted 01:04:05Z"},
      {true, at("2026-12-15T23:59:59Z"), "stale error", "ID accepted 23:59:59Z"},
      {true, std::nullopt, "", "ID not sent yet"},
      {false, at("2026-12-15T10:00:00Z"), "unknown spotter", "ID refused: unknown spotter"},
      {false, std::nullopt, "", "ID not sent yet"},
  };
  for (const auto& c : cases) {
    node::Status s;
    s.accepted = c.accepted;
    s.lastID = c.last;
    s.lastIDError = c.error;
    EXPECT_EQ(idState(s), c.want);
  }
}

// Worked: the first column's widest cell, "Q1ABC", has 5 characters, so each first cell pads to 7.
// The middle one's widest, "live", pads each cell to 6.
TEST(OutputTest, TablePadsEachColumnToItsWidestCellPlusTwo) {
  struct Case {
    std::vector<std::vector<std::string>> rows;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{{"A"}}, "A\n"},
      {{{"Q1ABC", "off", "x"}, {"Q9", "live", "longer"}}, "Q1ABC  off   x\nQ9     live  longer\n"},
      // A row's last cell sets no width and gets no padding.
      {{{"Q1ABC", "not configured: grid is missing"}, {"Q2", "dry", "ok"}},
       "Q1ABC  not configured: grid is missing\nQ2     dry  ok\n"},
      // Width counts characters, not bytes.
      {{{"Ünï", "a"}, {"abcd", "b"}}, "Ünï   a\nabcd  b\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(table(c.rows), c.want);
}

// Five tabs, one per row state: 1 full, 2 with faults, 3 stopped, 4 with no status entry and 5
// with an entry but no status. The last two both print as starting.
Asked sample() {
  Asked a;
  a.hello.version = "7.0b4";
  a.hello.build = "abc1234+";
  a.hello.host = "shack";
  a.hello.telnet = {7550, 1, ""};
  a.hello.folder = "/data";
  a.hello.nodes = {
      {1, "Q1ABC", {}, ""},
      {2, "", {"spotter ID is missing", "grid is missing"}, ""},
      {3, "Q3S", {}, "skimmer: stopped for good"},
      {4, "Q4NEW", {}, ""},
      {5, "Q5NONE", {}, ""},
  };
  node::Status s;
  s.spotterID = "Q1ABC";
  s.upload = "dry";
  s.accepted = true;
  s.lastID = at("2026-12-15T08:07:06Z");
  s.sentHour = 42;
  s.inputs = {telnetInput("127.0.0.1:7300", true), udpInput(2237, false)};
  a.status[1] = s;
  a.status[5] = std::nullopt;  // a status message without a status
  return a;
}

// Faults are joined with "; ", and an empty spotter ID shows as "(new node)".
TEST(OutputTest, RowsShowEveryStateOfATab) {
  auto r = rows(sample());
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0], (std::vector<std::string>{"Q1ABC", "dry", "skimmer connected 127.0.0.1:7300, UDP down port 2237",
                                            "ID accepted 08:07:06Z", "42 spots this hour"}));
  EXPECT_EQ(r[1], (std::vector<std::string>{"(new node)", "not configured: spotter ID is missing; grid is missing"}));
  EXPECT_EQ(r[2], (std::vector<std::string>{"Q3S", "stopped: skimmer: stopped for good"}));
  EXPECT_EQ(r[3], (std::vector<std::string>{"Q4NEW", "starting"}));
  EXPECT_EQ(r[4], (std::vector<std::string>{"Q5NONE", "starting"}));
}

// With the nodes cut to one only Q1ABC's row prints. With no access the Page and Join code lines
// are left out, and the notice follows the telnet line.
TEST(OutputTest, PrintAsked) {
  Asked a = sample();
  a.hello.nodes.resize(1);
  a.hello.notice = "New reference files are ready.";
  std::ostringstream out;
  printAsked(a, out);
  EXPECT_EQ(out.str(),
            "Host: shack\n"
            "Tallywick 7.0b4, build abc1234+, running\n"
            "Local User Telnet: 7550\n"
            "New reference files are ready.\n"
            "Q1ABC  dry  skimmer connected 127.0.0.1:7300, UDP down port 2237  ID accepted 08:07:06Z  "
            "42 spots this hour\n");

  // With access rules: the page's addresses, and the join code or why none.
  Asked b;
  // b has access with no code, so its join code line says there is none, and its telnet, never
  // set, reads off.
  b.hello.version = "7.0b4";
  b.hello.build = "unknown";
  b.hello.host = "h";
  b.hello.access = web::Access{};
  b.hello.access->addresses = {"http://127.0.0.1:7560/", "http://192.0.2.7:7560/"};
  std::ostringstream local;
  printAsked(b, local);
  EXPECT_EQ(local.str(),
            "Host: h\nTallywick 7.0b4, build unknown, running\n"
            "Page: http://127.0.0.1:7560/  http://192.0.2.7:7560/\n"
            "Join code: none, this computer only\nLocal User Telnet: off\n");
  // A code, once set, shows instead of the explanation.
  b.hello.access->code = "ACD-EFG";
  std::ostringstream network;
  printAsked(b, network);
  EXPECT_THAT(network.str(), HasSubstr("\nJoin code: ACD-EFG\n"));
}

// Before a code exists the text says when one is made. Once LoadJoin has made one, joinCode shows
// it. After a join_code file written by hand, LoadJoin's ErrNotJoinCode text shows.
TEST(OutputTest, JoinCode) {
  TempDir d;
  EXPECT_EQ(joinCode(d.path()), "none yet: it is made at the first start that serves the network");
  auto [join, err] = web::LoadJoin(d.path());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(joinCode(d.path()), join->Code());
  writeFile(d.path("join_code"), R"({"code":"ACD-EFG","key":"c2hvcnQ="})");
  EXPECT_EQ(joinCode(d.path()), web::ErrNotJoinCode.Text());
}

// --- Reading the page's messages. ---------------------------------------

node::Status fullStatus() {
  // Every field is set away from its default so the round trip below checks each one.
  node::Status s;
  s.spotterID = "Q1ABC";
  s.grid = "FN42";
  s.name = "Ann";
  s.qth = "Here";
  s.upload = "live";
  s.accepted = true;
  s.lastID = at("2026-12-15T08:07:06.5Z");
  s.lastIDError = "";
  s.nextID = at("2026-12-15T08:12:06Z");
  s.intervalS = 10;
  s.stopped = false;
  s.count = 3;
  s.limit = 100;
  s.duplicates = 2;
  s.lastTick = at("2026-12-15T08:10:00Z");
  s.lastSpots = 7;
  s.sentHour = 40;
  s.sentTotal = 400;
  s.started = at("2026-12-15T07:00:00Z");
  s.messages = {"welcome"};
  node::InputStatus t = telnetInput("127.0.0.1:7300", true);
  t.skimmer = "CW Skimmer 2.1";
  t.validation = "strict";
  t.cqOnly = true;
  t.unread = 1;
  t.odd = 2;
  t.lastBad = "bad line";
  t.spans = {"14000.0-14070.0"};
  node::InputStatus u = udpInput(2237, true);
  u.instances = {{"WSJT-X", "127.0.0.1", "FT8", "14074.0-14077.0"}};
  u.lists = {{"127.0.0.1", {"FT8 14074.0-14077.0"}}};
  s.inputs = {t, u};
  return s;
}

TEST(DecodeTest, StatusReadsBackWhatTheNodeWrites) {
  node::Status s = fullStatus();
  // Compares the two as JSON text, so every field must survive decoding. The default status, with
  // its nulls and empty lists, must too.
  auto [back, err] = decodeStatus(node::JSON(s));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(node::JSON(back), node::JSON(s));

  node::Status none;  // nulls and empty lists
  auto [empty, eerr] = decodeStatus(node::JSON(none));
  ASSERT_FALSE(eerr) << eerr.Text();
  EXPECT_EQ(node::JSON(empty), node::JSON(none));
}

TEST(DecodeTest, Incoming) {
  // Keys match whatever their case, e.g. "TYPE" and "Req". A field the type does not use may be of
  // any kind. A wrong kind in a used field, a fractional req, a non-object or broken JSON fails.
  struct Case {
    std::string bytes;
    bool ok;
    std::string type;
    std::int64_t req;
    int node;
    bool hasStatus;
  } cases[] = {
      {R"({"type":"answer","req":1})", true, "answer", 1, 0, false},
      {R"({"TYPE":"answer","Req":2,"node":"not read for an answer"})", true, "answer", 2, 0, false},
      {R"({"type":"status","node":3,"status":{"spotter_id":"Q1ABC","sent_hour":5}})", true, "status", 0, 3, true},
      {R"({"type":"status","node":4})", true, "status", 0, 4, false},
      {R"({"type":"status","node":4,"status":null})", true, "status", 0, 4, false},
      // Only what the type needs is read.
      {R"({"type":"spots","node":"x","status":7,"spots":[{"call":1}]})", true, "spots", 0, 0, false},
      {R"({"type":"hello","nodes":"not a list","version":"7.0b4"})", true, "hello", 0, 0, false},
      {R"({"node":1})", true, "", 0, 0, false},
      // What cannot be read.
      {R"({"type":"status","node":"3"})", false, "", 0, 0, false},
      {R"({"type":"status","node":1,"status":{"sent_hour":"many"}})", false, "", 0, 0, false},
      {R"({"type":"status","node":1,"status":{"last_id":"yesterday"}})", false, "", 0, 0, false},
      {R"({"type":"status","node":1,"status":[]})", false, "", 0, 0, false},
      {R"({"type":"answer","req":1.5})", false, "", 0, 0, false},
      {R"({"type":7})", false, "", 0, 0, false},
      {R"(["type","answer"])", false, "", 0, 0, false},
      {R"({"type":"answer","req":1)", false, "", 0, 0, false},
      {"", false, "", 0, 0, false},
  };
  for (const auto& c : cases) {
    auto [in, err] = decodeIncoming(c.bytes);
    EXPECT_EQ(!err, c.ok) << c.bytes << ": " << err.Text();
    if (err || !c.ok) continue;
    EXPECT_EQ(in.type, c.type) << c.bytes;
    EXPECT_EQ(in.req, c.req) << c.bytes;
    EXPECT_EQ(in.node, c.node) << c.bytes;
    EXPECT_EQ(in.status.has_value(), c.hasStatus) << c.bytes;
  }
  // The status body is read into a node::Status rather than kept as text.
  auto [in, err] = decodeIncoming(R"({"type":"status","node":3,"status":{"spotter_id":"Q1ABC","sent_hour":5}})");
  ASSERT_TRUE(in.status);
  EXPECT_EQ(in.status->spotterID, "Q1ABC");
  EXPECT_EQ(in.status->sentHour, 5);
}

TEST(DecodeTest, HelloAsTheHubWritesIt) {
  // The message is built the way the hub builds it and encoded, so the decoder meets its real
  // layout. Fields the hello result does not keep, such as clock, files and feed, must not stop
  // decoding.
  web::Rules rules;
  rules.folder = "/home/op/Tallywick7";
  rules.feed = "sent";
  web::Access access;
  access.code = "ACD-EFG";
  access.addresses = {"http://127.0.0.1:7560/", "http://[2001:db8::1]:7560/"};
  rules.access = access;
  web::Message m;
  m.type = "hello";
  m.version = "7.0b4";
  m.build = "abc1234";
  m.host = "shack";
  m.clock = clock::Status{};
  m.telnet = web::Telnet{7550, 2, ""};
  m.files = {web::File{"MASTER.SCP", "current", "2026-12-01", 40000, 300000, "", "", ""}};
  m.rules = rules;
  m.notice = "a notice";
  m.nodes = {{1, "Q1ABC", {}, ""}, {2, "", {"grid is missing"}, ""}, {3, "Q3S", {}, "gone"}};

  auto [h, err] = decodeHello(web::Encode(m));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(h.version, "7.0b4");
  EXPECT_EQ(h.build, "abc1234");
  EXPECT_EQ(h.host, "shack");
  EXPECT_EQ(h.notice, "a notice");
  EXPECT_EQ(h.telnet, (web::Telnet{7550, 2, ""}));
  EXPECT_EQ(h.folder, "/home/op/Tallywick7");
  ASSERT_TRUE(h.access);
  EXPECT_EQ(h.access->code, "ACD-EFG");
  EXPECT_EQ(h.access->addresses, access.addresses);
  ASSERT_EQ(h.nodes.size(), 3u);
  EXPECT_EQ(h.nodes[1].key, 2);
  EXPECT_EQ(h.nodes[1].faults, std::vector<std::string>{"grid is missing"});
  EXPECT_EQ(h.nodes[2].stopped, "gone");
}

TEST(DecodeTest, HelloFieldsMissingOrOfTheWrongKind) {
  // Missing fields and nulls are accepted, and keys match whatever their case. A field of the
  // wrong kind fails, and each error starts with "hello: ".
  struct Case {
    std::string bytes;
    bool ok;
  } cases[] = {
      {R"({"type":"hello"})", true},
      {R"({"Type":"hello","VERSION":"7.0b4","Rules":{"Folder":"/x","Access":null},"nodes":null,"notice":null})", true},
      {R"({"type":"hello","version":7})", false},
      {R"({"type":"hello","nodes":{"key":1}})", false},
      {R"({"type":"hello","nodes":[{"key":"1"}]})", false},
      {R"({"type":"hello","nodes":[{"faults":"grid"}]})", false},
      {R"({"type":"hello","telnet":{"port":"7550"}})", false},
      {R"({"type":"hello","telnet":[]})", false},
      {R"({"type":"hello","rules":{"folder":["/x"]}})", false},
      {R"({"type":"hello","rules":{"access":{"addresses":"http://127.0.0.1:7560/"}}})", false},
      {R"({"type":"hello","rules":"/x"})", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    auto [h, err] = decodeHello(c.bytes);
    EXPECT_EQ(!err, c.ok) << c.bytes << ": " << err.Text();
    if (err) {
      EXPECT_THAT(err.Text(), StartsWith("hello: "));
    }
  }
}

TEST(DecodeTest, SameFolderIsTheSameDirectoryNotTheSameText) {
  // Matching goes by the directory, not the text: a trailing slash, a symlink and ".." all match.
  // A folder that does not exist, or an empty path, never does.
  TempDir d;
  std::string a = d.folder("a"), b = d.folder("b");
  fs::create_directory_symlink(a, d.path("link"));
  EXPECT_TRUE(sameFolder(a, a));
  EXPECT_TRUE(sameFolder(a, a + "/"));
  EXPECT_TRUE(sameFolder(a, d.path("link")));
  EXPECT_TRUE(sameFolder(d.path("b/../a"), a));
  EXPECT_FALSE(sameFolder(a, b));
  EXPECT_FALSE(sameFolder(d.path("gone"), d.path("gone")));
  EXPECT_FALSE(sameFolder(a, ""));
  // The instance's folder must be absolute: a relative one depends on where
  // each program runs.
  std::error_code ec;
  // Moving into the temp folder makes "a" resolve to a, showing that the refusal is not about
  // where the path points. The old directory is restored afterwards, ignoring errors.
  auto cwd = fs::current_path();
  fs::current_path(d.path());
  EXPECT_FALSE(sameFolder(a, "a"));
  fs::current_path(cwd, ec);
}

// --- Flags, folder and configuration. -----------------------------------

TEST(CommandTest, FlagsAndLeftovers) {
  // Help exits 0 with its usage. An unknown flag, a bad value, a missing value, a leftover word
  // and a browser other than none exit 2. says lists substrings the output must hold.
  TempDir d;
  struct Case {
    std::string word;
    std::vector<std::string> args;
    int code;
    std::vector<std::string> says;
  } cases[] = {
      {"status", {"-h"}, 0, {"Usage of status:", "-data", "data folder (default: the user's own)"}},
      {"stop", {"--help"}, 0, {"Usage of stop:"}},
      {"start", {"-help"}, 0, {"Usage of start:", "-browser", "none: a server, with no tray icon", "-decisions",
                               "write a line for every spot to <spotter ID>_decisions.log"}},
      {"status", {"-nope"}, 2, {"-nope", "Usage of status:"}},
      {"start", {"-decisions=maybe"}, 2, {"Usage of start:"}},
      {"stop", {"-data"}, 2, {"Usage of stop:"}},
      {"status", {"-data", d.path(), "now"}, 2, {"tallywick7 status: unexpected \"now\": only flags follow it\n",
                                                  "Usage of status:"}},
      {"start", {"x\ty"}, 2, {"tallywick7 start: unexpected \"x\\ty\": only flags follow it\n"}},
      {"start", {"-browser", "tray", "-data", d.path()}, 2, {"--browser can only be none\n"}},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(command(c.word, c.args, out, false, quickOptions()), c.code) << c.word << " " << c.args.front();
    for (const auto& s : c.says) EXPECT_THAT(out.str(), HasSubstr(s)) << c.word << " " << c.args.front();
  }
}

TEST(CommandTest, NoFolderOrAnUnreadableConfiguration) {
  // Each of the three commands exits 2 for a missing folder, an invalid port in a readable file,
  // and a file cut short. With the invalid port, every fault is printed, one per line.
  TempDir d;
  std::string bad = d.folder("bad");
  writeFile(bad + "/config.json", R"({"qev": {"url": "http://127.0.0.1:9/"}, "server": {"port": 70000}, "nodes": []})");
  std::string garbled = d.folder("garbled");
  writeFile(garbled + "/config.json", "{\"server\": ");
  for (std::string word : {"start", "stop", "status"}) {
    std::ostringstream out;
    EXPECT_EQ(command(word, {"-data", d.path("nowhere")}, out, false, quickOptions()), 2);
    EXPECT_THAT(out.str(), StartsWith("the configuration: open " + d.path("nowhere") + ": ")) << word;

    std::ostringstream out2;
    EXPECT_EQ(command(word, {"-data", bad}, out2, false, quickOptions()), 2);
    EXPECT_EQ(out2.str(), "the configuration: config.json: server.port 70000 is not a port\nno nodes\n") << word;

    std::ostringstream out3;
    EXPECT_EQ(command(word, {"-data", garbled}, out3, false, quickOptions()), 2);
    EXPECT_THAT(out3.str(), StartsWith("the configuration: " + garbled + "/config.json: ")) << word;
  }
}

TEST(CommandTest, NotRunning) {
  // With nothing on the port, status exits 1 and shows where the page will be. A network
  // configuration adds a join code line, which shows the code once LoadJoin has made it. With
  // "network" absent, passing true as status's third argument adds the line.
  TempDir d;
  int port = freePort();
  std::string local = d.folder("local");
  writeFile(local + "/config.json", config(port));
  std::string network = d.folder("network");
  writeFile(network + "/config.json", config(port, true));
  std::string unsaid = d.folder("unsaid");  // no "network": the headless flag decides
  writeFile(unsaid + "/config.json", R"({"qev":{"url":"http://127.0.0.1:9/"},"server":{"port":)" + std::to_string(port) + R"(},"nodes":[{}]})");
  std::string page = fmt::format("http://127.0.0.1:{}/", port);

  std::ostringstream out;
  EXPECT_EQ(status({"-data", local}, out, false, quickOptions()), 1);
  EXPECT_EQ(out.str(), "Tallywick is not running, with the data folder " + local + "\nPage, once started: " + page + "\n");

  std::ostringstream out2;
  EXPECT_EQ(status({"-data", network}, out2, false, quickOptions()), 1);
  EXPECT_THAT(out2.str(), StartsWith("Tallywick is not running, with the data folder " + network +
                                     "\nPage, once started: " + page));
  EXPECT_THAT(out2.str(), HasSubstr("\nJoin code: none yet: it is made at the first start that serves the network\n"));
  auto [join, jerr] = web::LoadJoin(network);
  ASSERT_FALSE(jerr);
  std::ostringstream out3;
  EXPECT_EQ(status({"-data", network}, out3, false, quickOptions()), 1);
  EXPECT_THAT(out3.str(), HasSubstr("\nJoin code: " + join->Code() + "\n"));

  std::ostringstream out4, out5;
  EXPECT_EQ(status({"-data", unsaid}, out4, false, quickOptions()), 1);
  EXPECT_THAT(out4.str(), ::testing::Not(HasSubstr("Join code")));
  EXPECT_EQ(status({"-data", unsaid}, out5, true, quickOptions()), 1);
  EXPECT_THAT(out5.str(), HasSubstr("Join code: none yet"));

  std::ostringstream out6;
  EXPECT_EQ(stopCmd({"-data", local}, out6, quickOptions()), 1);
  EXPECT_EQ(out6.str(), "Tallywick is not running, with the data folder " + local + "\n");
}

// --- Against pages that misbehave. --------------------------------------

TEST(SocketTest, AListenerThatNeverSpeaks) {
  // The page takes connections but never upgrades them, so every exchange runs to its deadline
  // instead of failing fast.
  TempDir d;
  FakePage silent({}, false);
  Timing t = quick();
  auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(isRunning(silent.port(), d.path(), t));
  auto [asked, err] = ask(silent.port(), d.path(), t);
  EXPECT_EQ(err.Text(), "not running");
  EXPECT_EQ(askStop(silent.port(), t).Text(), "no answer within 500 ms");
  // Each exchange ended at its deadline: 300 + 300 + 500 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
}

TEST(SocketTest, NothingListens) {
  // freePort's port has no listener, so the connection is refused before the deadline. Ports 0 and
  // 70000 fail before any connection.
  int port = freePort();
  EXPECT_FALSE(isRunning(port, "/"));
  EXPECT_THAT(askStop(port, quick()).Text(), StartsWith(fmt::format("connecting to 127.0.0.1:{}: ", port)));
  EXPECT_FALSE(isRunning(0, "/"));
  EXPECT_FALSE(isRunning(70000, "/"));
}

TEST(SocketTest, HellosThatDoNotCount) {
  // Each case gets a fresh page that says one message and holds. Only a hello with a version
  // string and an absolute folder naming the same existing directory counts. The last case pads
  // the nodes past the 1 MiB greeting limit.
  TempDir d;
  std::string folder = d.folder("data");
  std::string other = d.folder("other");
  struct Case {
    std::string name;
    std::string hello;
    bool running;
  } cases[] = {
      {"good", helloFor(folder), true},
      {"through a link", helloFor(d.path("data/../data")), true},
      {"another folder", helloFor(other), false},
      {"a folder that is gone", helloFor(d.path("gone")), false},
      {"a relative folder", helloFor("data"), false},
      {"no version", R"({"type":"hello","rules":{"folder":)" + jsonText(folder) + "}}", false},
      {"an empty version", R"({"type":"hello","version":"","rules":{"folder":)" + jsonText(folder) + "}}", false},
      {"a version that is a number", R"({"type":"hello","version":7,"rules":{"folder":)" + jsonText(folder) + "}}", false},
      {"no rules", R"({"type":"hello","version":"7.0b4"})", false},
      {"a folder that is a list", R"({"type":"hello","version":"7.0b4","rules":{"folder":[)" + jsonText(folder) + "]}}", false},
      {"not a hello", R"({"type":"status","version":"7.0b4","rules":{"folder":)" + jsonText(folder) + "}}", false},
      {"not JSON", "<html>", false},
      {"over the read limit", helloFor(folder, "[]" + std::string(1 << 20, ' ')), false},
  };
  for (const auto& c : cases) {
    // A copy per case; the script reads it on the page's thread.
    std::string hello = c.hello;
    FakePage page([&](Page& ws) {
      say(ws, hello);
      drain(ws);
    });
    EXPECT_EQ(isRunning(page.port(), folder, quick()), c.running) << c.name;
  }
}

TEST(SocketTest, ClosedMidMessage) {
  TempDir d;
  std::string folder = d.folder("data");
  FakePage page([&](Page& ws) {
    // The first frame of a message, then nothing more.
    error_code ec;
    // write_some with false sends a frame not marked final. The script then returns and serve
    // closes the socket, so the read fails well before the 300 ms deadline.
    std::string part = helloFor(folder);
    ws.write_some(false, asio::buffer(part.data(), part.size() / 2), ec);
  });
  auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(isRunning(page.port(), folder, quick()));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 250ms);  // not by the deadline
}

// A page that greets, then plays a script of messages.
std::unique_ptr<FakePage> playing(const std::string& folder, std::vector<std::string> after) {
  // Each connection gets the whole script, so isRunning's connection sees its first message too;
  // the page then holds until the client goes.
  return std::make_unique<FakePage>([folder, after](Page& ws) {
    error_code ec;
    for (const auto& m : after) ws.write(asio::buffer(m), ec);
    drain(ws);
  });
}

TEST(SocketTest, AskGathersTheHelloAndEachTabsStatus) {
  TempDir d;
  std::string folder = d.folder("data");
  std::string nodes = R"([{"key":1,"spotter_id":"Q1ABC"},{"key":2,"spotter_id":"Q2"},{"key":3,"spotter_id":"","faults":["grid is missing"]}])";
  // Traced through ask: the status for 9 comes before any hello and is dropped. "not json" and the
  // spots are skipped, as is node 2's status that fails to decode. Statuses for 1, 2 and 3 make
  // three of three, so the LATE status is never read.
  std::vector<std::string> script = {
                                  R"({"type":"status","node":9,"status":{"spotter_id":"EARLY"}})",
                                  helloFor(folder, nodes),
                                  "not json",
                                  R"({"type":"spots","node":1,"spots":[{"call":"X"}]})",
                                  R"({"type":"status","node":1,"status":{"spotter_id":"Q1ABC","upload":"dry","sent_hour":3}})",
                                  R"({"type":"status","node":2,"status":{"sent_hour":"bad"}})",
                                  R"({"type":"status","node":2})",
                                  R"({"type":"status","node":3})",
                                  R"({"type":"status","node":1,"status":{"spotter_id":"LATE"}})",
                              };
  // isRunning's connection gets the greeting alone; ask's the whole script.
  int n = 0;
  // n is touched only on the page's thread, where connections are served one at a time.
  FakePage page([&](Page& ws) {
    if (n++ == 0) {
      say(ws, helloFor(folder, nodes));
    } else {
      for (const auto& m : script) say(ws, m);
    }
    drain(ws);
  });
  auto [a, err] = ask(page.port(), folder, quick());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(a.hello.nodes.size(), 3u);
  // Nodes 1 to 3 are present; node 2 holds an empty status from its message without a body.
  EXPECT_EQ(a.status.size(), 3u);
  ASSERT_TRUE(a.status[1]);
  EXPECT_EQ(a.status[1]->spotterID, "Q1ABC");
  EXPECT_EQ(a.status[1]->sentHour, 3);
  EXPECT_FALSE(a.status[2]);
  EXPECT_EQ(a.status.count(9), 0u);

  // The first column is 12 wide: "(new node)" has 10 characters, plus two.
  std::ostringstream out;
  printAsked(a, out);
  EXPECT_THAT(out.str(), HasSubstr("Q1ABC       dry  no skimmer  ID not sent yet  3 spots this hour\n"
                                   "Q2          starting\n"
                                   "(new node)  not configured: grid is missing\n"));
}

// With an empty node list the count is met right after the hello, well inside the 500 ms deadline.
TEST(SocketTest, AskStopsAtOnceWithoutTabs) {
  TempDir d;
  std::string folder = d.folder("data");
  auto page = playing(folder, {helloFor(folder)});
  auto begun = std::chrono::steady_clock::now();
  auto [a, err] = ask(page->port(), folder, quick());
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(a.hello.nodes.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 400ms);
}

// The three cases end at the deadline, at a hello that decodeHello rejects although isRunning's
// check passed it, and at a message past the 16 MiB limit, reported as a read error and not as a
// timeout.
TEST(SocketTest, AskFails) {
  TempDir d;
  std::string folder = d.folder("data");
  std::string oneTab = R"([{"key":1,"spotter_id":"Q1ABC"}])";
  struct Case {
    std::string name;
    std::vector<std::string> script;
    std::string err;
  } cases[] = {
      {"a status that never comes", {helloFor(folder, oneTab)}, "no answer within 500 ms"},
      {"a hello it cannot read",
       {R"({"type":"hello","version":"7.0b4","rules":{"folder":)" + jsonText(folder) + R"(},"nodes":{"key":1}})"},
       "hello: \"nodes\" is not a list"},
      {"a message over the read limit",
       {helloFor(folder, oneTab), R"({"type":"spots","text":")" + std::string(16 << 20, 'x') + "\"}"},
       "reading from the page: "},
  };
  for (const auto& c : cases) {
    // isRunning's connection reads the first message of the same script.
    auto page = playing(folder, c.script);
    auto [a, err] = ask(page->port(), folder, quick());
    EXPECT_THAT(err.Text(), StartsWith(c.err)) << c.name;
    // Two connections: isRunning's and ask's.
    EXPECT_EQ(page->connections(), 2) << c.name;
  }
}

// Each page records the first message it reads, then plays its replies. Only an answer with req 1
// or the socket's close ends the wait early; "hold" keeps the connection until the client closes
// it at the 500 ms deadline. Every case ends with no error.
TEST(SocketTest, AskStopSendsTheRequestAndWaitsForItsAnswer) {
  struct Case {
    std::string name;
    std::vector<std::string> replies;
    bool waitsForDeadline;
  } cases[] = {
      {"answered", {R"({"type":"hello","version":"7.0b4"})", R"({"type":"answer","req":2})", "junk",
                    R"({"type":"answer","req":1})"}, false},
      {"closed without an answer", {R"({"type":"hello"})"}, false},
      {"never answered", {R"({"type":"answer","req":2})", "hold"}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> replies = c.replies;
    // The script runs only once askStop connects, and self is set before that.
    FakePage* self = nullptr;
    FakePage page([&](Page& ws) {
      beast::flat_buffer b;
      error_code ec;
      ws.read(b, ec);
      if (self) self->record(beast::buffers_to_string(b.data()));
      for (const auto& r : replies) {
        if (r == "hold") {
          drain(ws);
          return;
        }
        ws.write(asio::buffer(r), ec);
      }
    });
    self = &page;
    auto begun = std::chrono::steady_clock::now();
    EXPECT_FALSE(askStop(page.port(), quick())) << c.name;
    auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_EQ(page.received(), R"({"type":"stop","req":1})") << c.name;
    if (c.waitsForDeadline) {
      EXPECT_GE(took, 450ms) << c.name;
    } else {
      EXPECT_LT(took, 450ms) << c.name;
    }
  }
}

// --- start's child, without the program. --------------------------------

TEST(StartTest, AChildThatDoesNotStayOrDoesNotAnswer) {
  // Three children: one that cannot be started, one that exits at once with status 1, and one that
  // stays but never serves, so the 1000 ms wait runs out.
  TempDir d;
  std::string folder = d.folder("data");
  writeFile(folder + "/config.json", config(freePort()));
  {
    Options o = quickOptions();
    o.executable = d.path("missing");
    std::ostringstream out;
    EXPECT_EQ(startCmd({"-data", folder}, out, false, o), 1);
    EXPECT_THAT(out.str(), StartsWith("not started: fork/exec " + d.path("missing") + ": "));
  }
  {
    Options o = quickOptions();
    o.executable = "/bin/false";
    std::ostringstream out;
    EXPECT_EQ(startCmd({"-data", folder, "-browser", "none"}, out, false, o), 1);
    EXPECT_EQ(out.str(), "Tallywick stopped as it started: exit status 1 - tallywick7.log in " + folder + " says why\n");
  }
  {
    // The child's arguments, and a child that stays but never serves.
    writeFile(d.path("child"), "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args\"\nexec sleep 30\n");
    ::chmod(d.path("child").c_str(), 0700);
    // The child script writes its arguments to args beside itself, then sleeps, so it stays
    // without serving.
    Options o = quickOptions();
    o.executable = d.path("child");
    int pid = 0;
    // The pid is kept so the test can end the child itself.
    o.started = [&](int p) { pid = p; };
    std::ostringstream out;
    // The recorded line shows that the child gets "--browser none" ahead of the flags given.
    EXPECT_EQ(startCmd({"-data", folder, "-decisions"}, out, true, o), 1);
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(out.str(), "Tallywick has not answered in 1 seconds: tallywick7.log in " + folder + " says why\n");
    std::ifstream args(d.path("args"));
    std::string line;
    std::getline(args, line);
    EXPECT_EQ(line, "--browser none -data " + folder + " -decisions");
  }
}

// --- Against the program itself. ----------------------------------------

#ifdef TALLYWICK_EXE

// The program serving a data folder of its own, started as a server; it is
// stopped (SIGTERM, at worst SIGKILL) when the test ends.
class Instance {
 public:
  // Writes a configuration for port into a new folder named name; nothing runs until start.
  Instance(const TempDir& d, const std::string& name, int port) : folder_(d.folder(name)), port_(port) {
    writeFile(folder_ + "/config.json", config(port));
  }
  ~Instance() { end(); }

  const std::string& folder() const { return folder_; }
  int port() const { return port_; }

  // Starts the program and waits until it serves its folder.
  bool start() {
    // The callback holds its own copy of done_, so the promise lives as long as the callback does.
    auto [pid, err] = platform::StartDetached(TALLYWICK_EXE, {"-browser", "none", "-data", folder_},
                                              [done = done_](base::Error e) { done->set_value(std::move(e)); });
    if (err) {
      ADD_FAILURE() << err.Text();
      return false;
    }
    pid_ = pid;
    mine_ = true;
    // Polls every 50 ms for up to 20 s. If the child ends first, start returns false at once.
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      if (ended(0ms)) return false;
      if (isRunning(port_, folder_, quick())) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Whether the program has ended within d.
  bool ended(std::chrono::milliseconds d) { return ended_.wait_for(d) == std::future_status::ready; }
  // ended_ is shared, so it can be waited on and read more than once; StatusOfARunningInstance
  // calls exit twice.
  base::Error exit() { return ended_.get(); }
  // The process ID of a start that the test did not make itself.
  void adopt(int pid) { pid_ = pid; }

  // A child started here gets SIGTERM unless it has ended, then SIGKILL if it takes over 10 s. An
  // adopted one gets SIGTERM, then kill(pid, 0) is polled every 20 ms up to 500 times, about 10 s,
  // before SIGKILL.
  void end() {
    if (pid_ <= 0) return;
    if (!mine_ || !ended(0ms)) ::kill(pid_, SIGTERM);
    if (mine_) {
      if (!ended(10s)) ::kill(pid_, SIGKILL);
      ended(10s);
    } else {
      // Started by the command: wait until the process is gone.
      for (int i = 0; i < 500 && ::kill(pid_, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
      if (::kill(pid_, 0) == 0) ::kill(pid_, SIGKILL);
    }
    pid_ = 0;
  }

 private:
  std::string folder_;
  int port_;
  int pid_ = 0;
  bool mine_ = false;  // started here, so ended_ tells its end
  std::shared_ptr<std::promise<base::Error>> done_ = std::make_shared<std::promise<base::Error>>();
  // Declared after done_, whose future it takes.
  std::shared_future<base::Error> ended_ = done_->get_future().share();
};

// The status output once every running node has reported.
std::string settledStatus(const std::string& folder, int& code) {
  // Up to 100 tries 50 ms apart, about 5 s, until no tab reads starting or status fails.
  std::string text;
  for (int i = 0; i < 100; ++i) {
    std::ostringstream out;
    code = status({"-data", folder}, out, false);
    text = out.str();
    if (code != 0 || !base::Contains(text, "starting")) break;
    std::this_thread::sleep_for(50ms);
  }
  return text;
}

class ProgramTest : public ::testing::Test {
 protected:
  TempDir dir;
};

// The regex expects config's three tabs in order. The first tab's inputs are down because nothing
// listens on their ports.
TEST_F(ProgramTest, StatusOfARunningInstance) {
  Instance a(dir, "a", freePort());
  ASSERT_TRUE(a.start());
  int code = -1;
  std::string text = settledStatus(a.folder(), code);
  EXPECT_EQ(code, 0) << text;
  std::string page = fmt::format("http://127.0.0.1:{}/", a.port());
  EXPECT_THAT(text, StartsWith("Host: "));
  EXPECT_THAT(text, HasSubstr("\nTallywick 7.0b4, build "));
  EXPECT_THAT(text, HasSubstr(", running\nPage: " + page + "\nJoin code: none, this computer only\n"
                              "Local User Telnet: off\n"));
  EXPECT_THAT(text, ::testing::ContainsRegex(
                        "\nQ1ABC       off  skimmer down 127\\.0\\.0\\.1:[0-9]+, UDP down port [0-9]+  ID [^\n]+  "
                        "0 spots this hour\n"
                        "Q2XYZ       not configured: grid is missing\n"
                        "\\(new node\\)  not configured: spotter ID is missing\n$"));

  // An instance of another data folder on the same port is not this folder's.
  std::string b = dir.folder("b");
  // b's configuration uses a's port. The instance there greets with a's folder, so b sees nothing
  // running, and stopping b leaves a running.
  writeFile(b + "/config.json", config(a.port()));
  std::ostringstream out;
  EXPECT_EQ(status({"-data", b}, out, false), 1);
  EXPECT_EQ(out.str(), "Tallywick is not running, with the data folder " + b + "\nPage, once started: " + page + "\n");
  std::ostringstream stopOther;
  EXPECT_EQ(stopCmd({"-data", b}, stopOther), 1);
  EXPECT_FALSE(a.ended(0ms));

  // A second start of the same folder shows the first and starts nothing.
  Options o;
  // started counts launches; none may happen when the folder is already served.
  o.executable = TALLYWICK_EXE;
  int launched = 0;
  o.started = [&](int) { ++launched; };
  std::ostringstream again;
  EXPECT_EQ(startCmd({"-data", a.folder(), "-browser", "none"}, again, false, o), 0);
  EXPECT_THAT(again.str(), StartsWith("Tallywick is already running, with the data folder " + a.folder() +
                                      "\nHost: "));
  EXPECT_EQ(launched, 0);

  // stop, and the program ends well.
  std::ostringstream stopped;
  EXPECT_EQ(stopCmd({"-data", a.folder()}, stopped), 0);
  EXPECT_EQ(stopped.str(), "Tallywick has stopped\n");
  // The process gets 10 s to end after the stop, and its exit must carry no error.
  ASSERT_TRUE(a.ended(10s));
  EXPECT_FALSE(a.exit()) << a.exit().Text();
}

TEST_F(ProgramTest, StartServesAndStatusFollows) {
  Instance a(dir, "a", freePort());
  Options o;
  o.executable = TALLYWICK_EXE;
  // Adopting makes the destructor end the child even if a check fails before the stop.
  o.started = [&](int pid) { a.adopt(pid); };
  std::ostringstream out;
  EXPECT_EQ(startCmd({"-data", a.folder(), "-browser", "none"}, out, false, o), 0) << out.str();
  EXPECT_THAT(out.str(), StartsWith("Host: "));
  EXPECT_THAT(out.str(), HasSubstr("Q2XYZ"));
  EXPECT_TRUE(isRunning(a.port(), a.folder()));
  std::ostringstream stopped;
  EXPECT_EQ(stopCmd({"-data", a.folder()}, stopped), 0);
  EXPECT_EQ(stopped.str(), "Tallywick has stopped\n");
}

TEST_F(ProgramTest, StartOfAConfigurationThatFails) {
  // Something else has the page's port: it takes connections and drops them.
  FakePage other([](Page&) {});
  // The program is set to the port FakePage holds, so it fails as it starts and writes why in its
  // log.
  Instance a(dir, "a", other.port());
  Options o;
  o.executable = TALLYWICK_EXE;
  o.started = [&](int pid) { a.adopt(pid); };
  std::ostringstream out;
  EXPECT_EQ(startCmd({"-data", a.folder(), "-browser", "none"}, out, false, o), 1);
  EXPECT_EQ(out.str(),
            "Tallywick stopped as it started: exit status 1 - tallywick7.log in " + a.folder() + " says why\n");
  std::ifstream log(a.folder() + "/tallywick7.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_THAT(text, HasSubstr("already in use"));
}

#endif  // TALLYWICK_EXE

}  // namespace
}  // namespace tallywick::app

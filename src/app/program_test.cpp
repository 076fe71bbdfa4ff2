// The program itself, run as a station runs it: a throwaway data folder, a
// free page port, a scripted skimmer and a scripted central server on
// loopback, and SIGTERM to end it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "config/test_folder.hpp"
#include "http/fake_server.hpp"

// The test's own environment, passed on to the spawned program.
extern char** environ;

namespace tallywick::app {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Binds port 0 on loopback to learn a free port. The acceptor closes when the function returns, so
// the port is free again by the time the program is given it.
int freePort() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// One run of tallywick7, its standard error kept in a file.
class program {
 public:
  // Starts the program with the pages turned off and the data folder set, then the extra
  // arguments. Standard output goes to /dev/null, and standard error goes to a new or emptied file
  // named after the data folder with ".stderr" added.
  program(const std::string& data, std::vector<std::string> args = {}) : err_(data + ".stderr") {
    std::vector<std::string> all = {TALLYWICK_EXE, "-browser", "none", "-data", data};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  // A program still running when the object goes is killed with SIGKILL, then reaped within five
  // seconds.
  ~program() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      wait(5s);
    }
  }

  // Only sends the signal; wait is what reaps the program and records its code.
  void terminate() { ::kill(pid_, SIGTERM); }
  // The exit code once the program has ended within limit; -1 otherwise.
  int wait(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!exited_) {
      int status = 0;
      // Polls without blocking every 10 ms. The code is the exit status, or 128 plus the signal
      // number when a signal ended the program.
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      // Gives up with -1 at the limit and leaves the program running.
      if (std::chrono::steady_clock::now() > until) return -1;
      std::this_thread::sleep_for(10ms);
    }
    return code_;
  }
  std::string stderrText() const {
    std::ifstream in(err_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string err_;
  pid_t pid_ = 0;
  bool exited_ = false;
  int code_ = -1;
};

// Waits until pred holds, at most limit.
template <typename F>
bool eventually(F pred, std::chrono::milliseconds limit = 10s) {
  // Polls every 20 ms and checks pred once more after each sleep until the limit has passed.
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// "GET path" on the page; the status and body, or status 0 when nothing answers.
std::pair<int, std::string> get(int port, const std::string& path) {
  // Each call uses its own connection. A refused connection or a broken reply throws and comes
  // back as status 0, which is how eventually waits for the page to come up.
  try {
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    // A GET for path over HTTP/1.1 (version 11) with no body.
    beast::http::request<beast::http::empty_body> req(beast::http::verb::get, path, 11);
    req.set(beast::http::field::host, fmt::format("127.0.0.1:{}", port));
    beast::http::write(s, req);
    beast::flat_buffer buf;
    beast::http::response<beast::http::string_body> res;
    beast::http::read(s, buf, res);
    return {res.result_int(), res.body()};
  } catch (const std::exception&) {
    return {0, ""};
  }
}

// A page on the program's WebSocket: reads messages, sends requests.
class page {
 public:
  // Connects and does the WebSocket handshake on "/ws" synchronously, before the object is used.
  explicit page(int port) : ws_(io_) {
    tcp::socket& s = ws_.next_layer();
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    ws_.handshake(fmt::format("127.0.0.1:{}", port), "/ws");
  }
  // Blocks until one message arrives, then parses it as JSON.
  nlohmann::json next() {
    beast::flat_buffer buf;
    ws_.read(buf);
    return nlohmann::json::parse(beast::buffers_to_string(buf.data()));
  }
  // The next message of this type.
  nlohmann::json until(const std::string& type) {
    // Messages of any other type are read and thrown away.
    for (;;) {
      auto m = next();
      if (m.value("type", "") == type) return m;
    }
  }
  void send(const nlohmann::json& m) { ws_.write(asio::buffer(m.dump())); }

 private:
  asio::io_context io_;
  beast::websocket::stream<tcp::socket> ws_;
};

// The "key" of each entry in a hello's "nodes" array, with 0 for an entry that has none.
std::vector<int> keysOf(const nlohmann::json& hello) {
  std::vector<int> out;
  for (const auto& n : hello.value("nodes", nlohmann::json::array())) out.push_back(n.value("key", 0));
  return out;
}

// A skimmer server that signs its users in and then sends one CW spot.
class skimmer {
 public:
  // Listens on a free loopback port and serves one connection on its own thread.
  skimmer() : acc_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acc_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  // Closing the acceptor and the socket ends a blocked accept or read, so the thread can leave
  // serve before join.
  ~skimmer() {
    stop_ = true;
    boost::system::error_code ec;
    acc_.close(ec);
    if (sock_) sock_->close(ec);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  // Accepts one client and reads its first line. It answers with a banner and a settings line,
  // waits 300 ms, then sends one spot. After that it reads and throws away lines until told to
  // stop or until the connection fails.
  void serve() {
    try {
      tcp::socket s(io_);
      acc_.accept(s);
      // sock_ points at a socket local to this function, so it is set back to nullptr before serve
      // returns.
      sock_ = &s;
      asio::streambuf in;
      asio::read_until(s, in, "\r\n");  // the call
      asio::write(s, asio::buffer(std::string("CW Skimmer 2.1 is operated by Q1AAA\r\n")));
      asio::write(s, asio::buffer(std::string("SETT: vl2 14000-14070\r\n")));
      std::this_thread::sleep_for(300ms);
      // The fields are padded to fixed widths to build one spot line for Q2BBB at 14025.0, 23 dB
      // and 25 WPM.
      std::string line = fmt::format("DX de {:<19} {:<13}{:<31}{}\r\n", "Q1AAA-#:   14025.0", "Q2BBB",
                                     "23 dB 25 WPM CQ", "1017Z");
      asio::write(s, asio::buffer(line));
      while (!stop_) {
        asio::read_until(s, in, "\r\n");
        in.consume(in.size());
      }
    } catch (const std::exception&) {
    }
    sock_ = nullptr;
  }

  asio::io_context io_;
  tcp::acceptor acc_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  tcp::socket* sock_ = nullptr;
  std::thread thread_;
};

// The central server: accepts every ID with a one-second upload interval.
http::fake::Server central() {
  // Requests ending in "/id.php" get spot settings for 14000–14070 in CW with a server upload
  // interval of 1. Every other request gets "ok".
  return http::fake::Server([](const http::fake::Seen& s) {
    http::fake::Answer a;
    if (s.target.ends_with("/id.php")) {
      a.body = R"({"spotSettings":[{"startFreq":14000,"endFreq":14070,"cq":true,"de":true,"bcn":false,)"
               R"("modes":"CW"}],"serverUploadInterval":1,"Limit3Min":100})";
    } else {
      a.body = "ok";
    }
    return a;
  });
}

std::string nodeJSON(const std::string& id, const std::string& upload, int skimmerPort) {
  // A skimmer port of 0 leaves the node without telnet inputs.
  std::string inputs = skimmerPort
                           ? fmt::format(R"(, "inputs": {{"telnet": [{{"host": "127.0.0.1", "port": {}, "call": "Q1AAA"}}]}})",
                                         skimmerPort)
                           : "";
  return fmt::format(R"({{"spotter_id": "{}", "grid": "FN31", "name": "Ann", "qth": "Here", "qev": {{"upload": "{}"}}{}}})",
                     id, upload, inputs);
}

// A configuration on a free page port that leaves nothing to the outside.
std::string configJSON(int port, const std::string& qev, const std::string& nodes) {
  // Sets the central URL and the page port, turns local telnet off and points the time server at a
  // loopback address.
  return fmt::format(R"({{"qev": {{"url": "{}"}}, "server": {{"port": {}}}, "local_telnet": {{"enabled": false}},
    "clock": {{"ntp_server": "127.0.0.1:9"}}, "nodes": [{}]}})",
                     qev, port, nodes);
}

TEST(Program, StartsWithAnEmptyFolderAndStopsOnTerminate) {
  config::testing::Folder d;
  std::string data = d.path("data");  // not there yet: the program makes it
  int port = freePort();
  // Only the page port is set: the rest is the built-in configuration.
  std::filesystem::create_directories(data);
  // The configuration file holds only the page port.
  std::ofstream(data + "/tallywick7.config.json") << fmt::format(R"({{"server": {{"port": {}}}}})", port);
  program p(data);
  // The page answering 200 marks a finished start. On failure, the program's standard error is
  // shown.
  ASSERT_TRUE(eventually([&] { return get(port, "/").first == 200; })) << p.stderrText();
  EXPECT_THAT(get(port, "/").second, HasSubstr("<html"));
  EXPECT_EQ(get(port, "/nothing-here").first, 404);
  // These files are expected in the data folder once the page is up.
  for (const char* name : {"MASTER.SCP", "bcn.csv", "Patt3Ch.lst", "tallywick7.log"})
    EXPECT_TRUE(std::filesystem::exists(data + "/" + name)) << name;
  p.terminate();
  // SIGTERM is expected to end the program with code 0 and a "msg=stopped" record on standard
  // error.
  EXPECT_EQ(p.wait(15s), 0) << p.stderrText();
  EXPECT_THAT(p.stderrText(), HasSubstr("msg=stopped"));
}

TEST(Program, StartUpErrorsEndWithTheirText) {
  struct tc {
    const char* name;
    std::string config;  // the own file; empty: none
    std::vector<std::string> args;
    std::string says;
  };
  // The acceptor busy holds this port for the whole test, so the case that asks for it finds it
  // taken.
  int taken = freePort();
  asio::io_context io;
  tcp::acceptor busy(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(taken)));
  std::vector<tc> cases = {
      {"a configuration that is not JSON", "{\"server\": ", {}, "stopped: "},
      {"a bad log setting", R"({"server": {"log": "loud"}})", {}, "stopped: "},
      {"a taken page port", fmt::format(R"({{"server": {{"port": {}}}}})", taken), {},
       fmt::format("stopped: Port {} is already in use", taken)},
      {"a bad browser value", "", {"-browser", "window"}, "stopped: --browser can only be none or tray"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::testing::Folder d;
    // An empty config in a case means no file is written.
    if (!c.config.empty()) d.write("tallywick7.config.json", c.config);
    std::string before = c.config.empty() ? "" : d.readFile("tallywick7.config.json");
    // -browser is given last, so a bad one wins over the "none" the runner sets.
    program p(d.dir(), c.args);
    // Each start-up error is expected to end the program with code 1 and its text on standard
    // error.
    EXPECT_EQ(p.wait(15s), 1);
    EXPECT_THAT(p.stderrText(), HasSubstr(c.says));
    // A start that fails must leave the user's configuration file as it was.
    if (!c.config.empty()) {
      EXPECT_EQ(d.readFile("tallywick7.config.json"), before) << "the user's file changed";
    }
  }
}

TEST(Program, ADryNodeWritesWhatItWouldSendToItsRunLog) {
  config::testing::Folder d;
  auto qev = central();
  skimmer sk;
  int port = freePort();
  d.write("config.json", configJSON(port, qev.URL(), nodeJSON("Q1AAA", "dry", sk.port())));
  program p(d.dir());
  // Looks through the data folder for a file whose name starts with "Q1AAA_" and ends with ".log",
  // and returns its text, or empty text when there is none yet.
  auto runLog = [&]() -> std::string {
    for (const auto& e : std::filesystem::directory_iterator(d.dir())) {
      std::string n = e.path().filename().string();
      if (n.starts_with("Q1AAA_") && n.ends_with(".log")) return d.readFile(n);
    }
    return "";
  };
  // The skimmer's spot for Q2BBB must reach the run log within 20 seconds.
  EXPECT_TRUE(eventually([&] { return runLog().find("Q2BBB") != std::string::npos; }, 20s))
      << runLog() << p.stderrText();
  // Checks every request the central server received: none may end in "/s.php".
  for (const auto& r : qev.Requests()) EXPECT_FALSE(r.target.ends_with("/s.php")) << "a dry node posted spots";
  p.terminate();
  EXPECT_EQ(p.wait(15s), 0) << p.stderrText();
}

TEST(Program, APageSaveRestartsOnlyTheSavedNode) {
  config::testing::Folder d;
  int port = freePort();
  d.write("config.json", configJSON(port, "http://127.0.0.1:9", nodeJSON("Q1AAA", "off", 0) + "," +
                                                                     nodeJSON("Q1BBB", "off", 0)));
  program p(d.dir());
  ASSERT_TRUE(eventually([&] { return get(port, "/").first == 200; })) << p.stderrText();
  page pg(port);
  // The first hello lists the tab keys of the two nodes.
  auto before = keysOf(pg.until("hello"));
  ASSERT_EQ(before.size(), 2u);
  // Asks for the second node's form; the answer is expected to carry it under "form".
  pg.send({{"type", "open"}, {"req", 1}, {"node", before[1]}});
  auto opened = pg.until("answer");
  ASSERT_TRUE(opened.contains("form")) << opened.dump();
  // Saves the same form under its opened ID. The next hello must keep the first key and give the
  // second node a new one.
  pg.send({{"type", "save"}, {"req", 2}, {"node", before[1]}, {"opened", "Q1BBB"}, {"form", opened["form"]}});
  auto after = keysOf(pg.until("hello"));
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_NE(after[1], before[1]);
  p.terminate();
  EXPECT_EQ(p.wait(15s), 0) << p.stderrText();
}

}  // namespace
}  // namespace tallywick::app

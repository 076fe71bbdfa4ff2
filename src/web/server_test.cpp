// The page's server on loopback with real WebSocket and HTTP clients.
#include "web/server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "base/testing.hpp"
#include "config/test_folder.hpp"
#include "web/fake_settings.hpp"
#include "web/listen.hpp"
#include "web/page_files.hpp"

namespace tallywick::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;
using testing::FakeSettings;
using namespace std::chrono_literals;

// as_tuple(use_awaitable) makes each awaited operation hand back its error_code (and byte count)
// as a tuple instead of throwing. Tests can then check errors with EXPECT and carry on, where an
// exception would end the coroutine.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

// A fixed clock status for the hub, so the status message a page receives never depends on a real
// clock.
clock::Status clockStatus() { return {"pool.ntp.org", false, 0}; }

// Builds a spot with the given sequence number. pad fills reason with that many 'x' bytes, which
// lets a test make each message large (32 * 1024 to fill socket buffers) or check an exact size
// (1000 in the far-behind test).
node::SpotEvent spot(std::uint64_t seq, std::size_t pad = 0) {
  node::SpotEvent e;
  e.seq = seq;
  e.call = "Q2BBB";
  e.mode = "CW";
  e.reason = std::string(pad, 'x');
  return e;
}

// One server on 127.0.0.1 and an ephemeral port, for one test's coroutine.
struct Fixture {
  // Port 0 lets the system pick a free port, read back below. Member order matters: sink, hub and
  // settings are declared before listener and server. They therefore exist when the server takes
  // references to them and are destroyed after it.
  explicit Fixture(base::Executor ex, ServerOptions opts = {})
      : listener(ex, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        server(ex, hub, settings, base::Logger(sink.sink(), std::make_shared<base::LevelVar>(base::Level::Debug)),
               std::move(opts)) {
    port = listener.local_endpoint().port();
    // The hub logs to the same memory sink at Debug, so the join test can count the hub's "join
    // code" lines alongside the server's own lines.
    hub.SetLog(base::Logger(sink.sink(), std::make_shared<base::LevelVar>(base::Level::Debug)));
    // Serve runs detached. When it returns, its error is kept in served and serving turns false,
    // which close() waits for.
    asio::co_spawn(
        ex,
        [this]() -> asio::awaitable<void> {
          served = co_await server.Serve(listener);
          serving = false;
        },
        asio::detached);
  }

  // Closes the server and waits until it no longer serves.
  asio::awaitable<void> close() {
    // Close ends every connection first. The listener is then closed with the error_code overload,
    // so a listener that is already closed does not throw. Posting until serving is false keeps
    // the Fixture alive until Serve has stopped using listener and server.
    co_await server.Close();
    error_code ec;
    listener.close(ec);
    while (serving) co_await asio::post(listener.get_executor(), asio::use_awaitable);
  }

  // The Host text for the listening address itself, which the server's filter treats as this
  // machine. A foreign name such as shack.example:port is answered 403.
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }

  base::MemorySink sink;
  Hub hub{clockStatus, "shack"};
  FakeSettings settings;
  tcp::acceptor listener;
  Server server;
  unsigned short port = 0;
  base::Error served;
  bool serving = true;
};

using WS = websocket::stream<beast::tcp_stream>;

// A page: a WebSocket client with its own headers.
asio::awaitable<std::unique_ptr<WS>> connectPage(base::Executor ex, unsigned short port, const std::string& host,
                                                 const std::string& cookie, error_code* failed = nullptr) {
  // The client's message limit is raised to 64 << 20 = 67,108,864 bytes, so large messages from
  // the server are never refused on the client side.
  auto ws = std::make_unique<WS>(ex);
  auto [cerr] = co_await beast::get_lowest_layer(*ws).async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), tuple);
  EXPECT_FALSE(cerr);
  ws->read_message_max(64 << 20);
  // The decorator adds a Cookie header only when cookie is non-empty; pages passed none send no
  // cookie at all.
  ws->set_option(websocket::stream_base::decorator([cookie](websocket::request_type& req) {
    if (!cookie.empty()) req.set(bhttp::field::cookie, cookie);
  }));
  websocket::response_type res;
  // When failed is given, a refused handshake is handed back for the test to check instead of
  // being reported as a failure.
  auto [herr] = co_await ws->async_handshake(res, host, "/ws", tuple);
  if (failed) *failed = herr;
  else EXPECT_FALSE(herr) << herr.message();
  co_return ws;
}

// On a read error this records a failure and returns a null json. Callers test is_null() to leave
// their loops. parse throws if the text is not JSON.
asio::awaitable<nlohmann::json> readJSON(WS& ws) {
  beast::flat_buffer buf;
  auto [err, n] = co_await ws.async_read(buf, tuple);
  EXPECT_FALSE(err) << err.message();
  if (err) co_return nlohmann::json();
  co_return nlohmann::json::parse(beast::buffers_to_string(buf.data()));
}

// Reads until the connection ends; the number of messages read on the way.
asio::awaitable<std::pair<error_code, int>> readToEnd(WS& ws) {
  // Every message read is counted. The error that ends the loop is returned, e.g.
  // websocket::error::closed after the server's close frame, whose code and reason the stream then
  // holds.
  int n = 0;
  for (;;) {
    beast::flat_buffer buf;
    auto [err, size] = co_await ws.async_read(buf, tuple);
    if (err) co_return std::make_pair(err, n);
    ++n;
  }
}

asio::awaitable<void> send(WS& ws, const std::string& text) {
  auto [err, n] = co_await ws.async_write(asio::buffer(text), tuple);
  EXPECT_FALSE(err);
}

// One raw HTTP exchange on a new connection.
asio::awaitable<bhttp::response<bhttp::string_body>> exchange(base::Executor ex, unsigned short port,
                                                              const std::string& raw) {
  // Each exchange uses a fresh connection. request() adds Connection: close, so one response is
  // read and the stream is dropped.
  beast::tcp_stream s(ex);
  auto [cerr] = co_await s.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), tuple);
  EXPECT_FALSE(cerr);
  auto [werr, wn] = co_await asio::async_write(s, asio::buffer(raw), tuple);
  EXPECT_FALSE(werr);
  beast::flat_buffer buf;
  bhttp::response<bhttp::string_body> res;
  auto [rerr, rn] = co_await bhttp::async_read(s, buf, res, tuple);
  EXPECT_FALSE(rerr) << rerr.message();
  co_return res;
}

// extra must be whole header lines, each ending in CRLF, because it is appended directly after
// Connection: close.
std::string request(std::string_view method, std::string_view target, std::string_view host,
                    std::string_view extra = "", std::string_view body = "") {
  std::string r = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) +
                  "\r\nConnection: close\r\n" + std::string(extra);
  // A POST always carries Content-Length, even with an empty body ("Content-Length: 0"). For the
  // body {"code":"x"} this gives "Content-Length: 12".
  if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + std::string(body);
}

// Hands the test body and its time limit to RunCoroutine; the slow-page test passes 30s instead of
// the 10s default.
template <typename F>
void run(F body, std::chrono::milliseconds limit = 10s) {
  base::testing::RunCoroutine(std::move(body), limit);
}

TEST(Server, APageGetsTheFullStateThenEveryChangeOnceInOrder) {
  run([](base::Executor ex) -> asio::awaitable<void> {
    Fixture f(ex);
    const std::string here = f.host(), none;
    auto tab = f.hub.Add(nullptr, "Q1AAA", {});
    // Spot 1 exists before the page connects, so it arrives inside the initial spots message
    // rather than as a change.
    tab->Spot(spot(1));
    auto page = co_await connectPage(ex, f.port, here, none);
    // A new page first gets hello (with the nodes), then status, then the current spots. The three
    // reads below follow that order.
    auto hello = co_await readJSON(*page);
    EXPECT_EQ(hello["type"], "hello");
    EXPECT_EQ(hello["nodes"][0]["spotter_id"], "Q1AAA");
    {
      auto m_ = co_await readJSON(*page);
      EXPECT_EQ(m_["type"], "status");
    }
    auto spots = co_await readJSON(*page);
    EXPECT_EQ(spots["spots"].size(), 1u);
    // All four spots and the notice are queued before any read. Each spot must then arrive as its
    // own spots message, seq 2 to 5 in order, followed by the notice.
    for (std::uint64_t i = 2; i <= 5; ++i) tab->Spot(spot(i));
    f.hub.SetNotice("lists updated");
    for (std::uint64_t i = 2; i <= 5; ++i) {
      auto m = co_await readJSON(*page);
      EXPECT_EQ(m["type"], "spots");
      EXPECT_EQ(m["spots"][0]["seq"], i);
    }
    {
      auto m_ = co_await readJSON(*page);
      EXPECT_EQ(m_["notice"], "lists updated");
    }
    // After Close the page reads no further messages. Connections and hub pages are both back to
    // zero, and Serve returned no error.
    co_await f.close();
    auto [err, n] = co_await readToEnd(*page);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(f.server.Connections(), 0u);
    EXPECT_EQ(f.hub.pages(), 0u);
    EXPECT_FALSE(f.served);
  });
}

TEST(Server, APageThatStopsReadingIsDroppedWhileAReadingPageLosesNothing) {
  run([](base::Executor ex) -> asio::awaitable<void> {
    Fixture f(ex);
    const std::string here = f.host(), none;
    auto tab = f.hub.Add(nullptr, "Q1AAA", {});
    auto slow = co_await connectPage(ex, f.port, here, none);
    auto fast = co_await connectPage(ex, f.port, here, none);
    std::uint64_t last = 0, stopAt = 0;
    bool inOrder = true, fastDone = false;
    // The fast page is read concurrently. It records whether each spots message's seq is exactly
    // one more than the last and stops at stopAt or on a read error. stopAt starts at 0 and seq
    // starts at 1, so it cannot stop early.
    asio::co_spawn(
        ex,
        [&]() -> asio::awaitable<void> {
          for (;;) {
            auto m = co_await readJSON(*fast);
            if (m.is_null()) break;
            if (m["type"] != "spots" || !m.contains("spots")) continue;
            std::uint64_t seq = m["spots"][0]["seq"];
            if (seq != last + 1) inOrder = false;
            last = seq;
            if (seq == stopAt) break;
          }
          fastDone = true;
        },
        asio::detached);
    // Large spots fill the slow page's socket buffers and then its queue,
    // never more than the fast page's queue can hold ahead of its reading.
    std::uint64_t seq = 0;
    // Large spots are pushed until the hub drops a page or 20000 spots (about 625 MiB) have gone.
    // The inner wait yields until the fast page is at most 128 spots behind, so only the slow page
    // falls behind.
    while (f.hub.pages() == 2 && seq < 20000) {
      tab->Spot(spot(++seq, 32 * 1024));
      while (seq - last > 128 && !fastDone) co_await asio::post(ex, asio::use_awaitable);
    }
    // Exactly one page is left: the slow one was dropped, the fast one kept.
    EXPECT_EQ(f.hub.pages(), 1u);
    // A further 1000 small spots after the drop; the fast page must read every one through stopAt,
    // still in order.
    stopAt = seq + 1000;
    while (seq < stopAt) {
      tab->Spot(spot(++seq));
      while (seq - last > 128 && !fastDone) co_await asio::post(ex, asio::use_awaitable);
    }
    while (!fastDone) co_await asio::post(ex, asio::use_awaitable);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(last, stopAt);
    // The slow page, reading again, finds the connection closed as "behind".
    auto [err, n] = co_await readToEnd(*slow);
    EXPECT_EQ(err, websocket::error::closed) << err.message();
    EXPECT_EQ(slow->reason().code, 1013);
    EXPECT_EQ(slow->reason().reason, "behind");
    EXPECT_GT(n, 0);
    co_await f.close();
  }, 30s);
}

// Messages queued together go out gathered, in pieces when there are many;
// pongs and answers the server sends meanwhile land between whole frames.
TEST(Server, APageFarBehindGetsWholeFramesInOrderBesidePongsAndAnswers) {
  run([](base::Executor ex) -> asio::awaitable<void> {
    Fixture f(ex);
    const std::string here = f.host(), none;
    auto tab = f.hub.Add(nullptr, "Q1AAA", {});
    auto page = co_await connectPage(ex, f.port, here, none);
    int pongs = 0;
    // Counts each pong the client sees while reading, to check that the one ping below is answered
    // exactly once.
    page->control_callback([&](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) ++pongs;
    });
    // Skips the three opening messages so only changes are read below.
    for (int i = 0; i < 3; ++i) co_await readJSON(*page);  // hello, status, spots
    constexpr std::uint64_t kSpots = 200;  // about 200 KB, several gathered writes
    // All 200 spots, each with a 1000-byte reason, are queued before the client reads anything, so
    // the server has a large backlog to send.
    for (std::uint64_t i = 1; i <= kSpots; ++i) tab->Spot(spot(i, 1000));
    // The ping and the dismiss request go out while the backlog is pending. Their pong and answer
    // must arrive without breaking any spots frame apart.
    auto [perr] = co_await page->async_ping({}, tuple);
    EXPECT_FALSE(perr);
    co_await send(*page, R"({"type":"dismiss"})");
    std::uint64_t next = 1;
    bool answered = false;
    // Runs until every spot and the answer have been seen. The answer may arrive at any point. A
    // null message or another type stops the loop so a failure cannot hang the test.
    while (next <= kSpots || !answered) {
      auto m = co_await readJSON(*page);
      if (m.is_null()) break;
      if (m["type"] == "answer") {
        answered = true;
        continue;
      }
      EXPECT_EQ(m["type"], "spots");
      if (m["type"] != "spots") break;
      EXPECT_EQ(m["spots"][0]["seq"], next);
      EXPECT_EQ(m["spots"][0]["reason"].get<std::string>().size(), 1000u);
      ++next;
    }
    EXPECT_EQ(next, kSpots + 1);
    EXPECT_TRUE(answered);
    EXPECT_EQ(pongs, 1);
    co_await f.close();
  });
}

TEST(Server, RequestsAreAnsweredInTheQueue) {
  run([](base::Executor ex) -> asio::awaitable<void> {
    Fixture f(ex);
    f.settings.form.spotterID = "Q1AAA";
    f.settings.form.password = "secret";
    // huge is 32769 bytes, one over the 32768-byte message limit.
    const std::string here = f.host(), none, huge(32768 + 1, ' ');
    const std::string openReq = R"({"type":"open","req":1,"node":0,"add":true})", dismissReq = R"({"type":"dismiss"})",
                      validateReq = R"({"type":"validate","req":2,"node":7})", stopReq = R"({"type":"Stop","req":3})";
    auto page = co_await connectPage(ex, f.port, here, none);
    {
      auto m_ = co_await readJSON(*page);
      EXPECT_EQ(m_["type"], "hello");
    }
    // The answer echoes req 1 and holds the settings form without the password. settings.last
    // shows the add flag reached the settings.
    co_await send(*page, openReq);
    auto a = co_await readJSON(*page);
    EXPECT_EQ(a["type"], "answer");
    EXPECT_EQ(a["req"], 1);
    EXPECT_EQ(a["form"]["spotter_id"], "Q1AAA");
    EXPECT_FALSE(a["form"].contains("password"));
    EXPECT_TRUE(f.settings.last.add);
    co_await send(*page, dismissReq);
    auto d = co_await readJSON(*page);
    // dump() prints keys in sorted order (nlohmann::json keeps objects in a std::map), so node
    // precedes type.
    EXPECT_EQ(d.dump(), R"({"node":0,"type":"answer"})");
    // With err set, the fake settings fail the next call, and the failure text arrives as
    // errors[0] of the answer.
    f.settings.err = base::Error("the node is no longer there");
    co_await send(*page, validateReq);
    auto v = co_await readJSON(*page);
    EXPECT_EQ(v["errors"][0], "the node is no longer there");
    EXPECT_EQ(f.settings.calls.back(), "validate 7");
    // A type that differs only in letter case is not understood.
    co_await send(*page, stopReq);
    auto [err, n] = co_await readToEnd(*page);
    EXPECT_EQ(err, websocket::error::closed);
    EXPECT_EQ(page->reason().code, 1008);
    EXPECT_EQ(page->reason().reason, "not understood");
    EXPECT_EQ(f.settings.calls.size(), 3u);
    // A message over 32768 bytes ends the connection.
    auto big = co_await connectPage(ex, f.port, here, none);
    {
      auto m_ = co_await readJSON(*big);
      EXPECT_EQ(m_["type"], "hello");
    }
    // The oversized message ends only this connection; the next page still opens and gets hello.
    co_await send(*big, huge);
    auto [err2, n2] = co_await readToEnd(*big);
    EXPECT_TRUE(err2);
    // Other pages are not affected.
    auto other = co_await connectPage(ex, f.port, here, none);
    {
      auto m_ = co_await readJSON(*other);
      EXPECT_EQ(m_["type"], "hello");
    }
    co_await f.close();
  });
}

// An empty body means only status and content type are checked.
struct RouteCase {
  std::string raw;
  int status;
  std::string type;
  std::string body;
};

// (Built outside the coroutine: GCC 12 cannot build a braced list in one.)
std::vector<RouteCase> routeCases(const std::string& host, unsigned short port) {
  // localhost with the port is also accepted as this machine. POST /join gets 404 here because the
  // hub has no join code set. A malformed percent escape, a non-HTTP line and a 70000-byte header
  // get 400, 400 and 431.
  return {
      {request("GET", "/app.css?v=1", host), 200, "text/css; charset=utf-8", ""},
      {request("GET", "/join.js", "localhost:" + std::to_string(port)), 200, "text/javascript; charset=utf-8", ""},
      {request("GET", "/icon-16.png", host), 200, "image/png", ""},
      {request("GET", "/missing.html", host), 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {request("POST", "/", host), 405, "text/plain; charset=utf-8", "Method Not Allowed\n"},
      {request("POST", "/join", host, "", R"({"code":"ACD-EFG"})"), 404, "text/plain; charset=utf-8",
       "no join code here\n"},
      {request("GET", "/", "shack.example:" + std::to_string(port)), 403, "text/plain; charset=utf-8",
       "not this machine\n"},
      {request("POST", "/join", host, "Origin: http://evil.example\r\n", "{}"), 403,
       "text/plain; charset=utf-8", "another page\n"},
      {"GET /a%zz HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 400, "text/plain; charset=utf-8", "400 Bad Request\n"},
      {"GARBAGE\r\n\r\n", 400, "text/plain; charset=utf-8", "400 Bad Request\n"},
      {"GET / HTTP/1.1\r\nHost: " + host + "\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n", 431,
       "text/plain; charset=utf-8", "431 Request Header Fields Too Large\n"},
  };
}

TEST(Server, RoutesAndFilesFromThisComputer) {
  run([](base::Executor ex) -> asio::awaitable<void> {
    Fixture f(ex);
    // The root serves index.html's bytes with the content security, nosniff and no-cache headers
    // checked below.
    const std::string raw1 = request("GET", "/", f.host());
    auto res = co_await exchange(ex, f.port, raw1);
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_EQ(res[bhttp::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(res.body(), pageFile("/index.html")->bytes);
    EXPECT_EQ(res["Content-Security-Policy"],
              "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(res["Cache-Control"], "no-cache");
    const std::vector<RouteCase> cases = routeCases(f.host(), f.port);
    for (const auto& c : cases) {
      const std::string raw2 = c.raw;
      auto r = co_await exchange(ex, f.port, raw2);
      EXPECT_EQ(r.result_int(), c.status) << c.raw.substr(0, 60);
      EXPECT_EQ(r[bhttp::field::content_type], c.type) << c.raw.substr(0, 60);
      if (!c.body.empty()) {
        EXPECT_EQ(r.body(), c.body) << c.raw.substr(0, 60);
      }
    }
    // A page on another host's name cannot open the socket either.
    error_code failed;
    const std::string evil = "evil.example:" + std::to_string(f.port), none;
    co_await connectPage(ex, f.port, evil, none, &failed);
    EXPECT_TRUE(failed);
    co_await f.close();
  });
}

TEST(Server, HeadersMustArriveInTime) {
  ServerOptions opts;
  opts.headers = 100ms;
  run([opts](base::Executor ex) -> asio::awaitable<void> {
    Fixture f(ex, opts);
    const std::string here = f.host(), none;
    // Kept alive: the next request's headers get the same time.
    beast::tcp_stream s(ex);
    co_await s.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), f.port), tuple);
    // No blank line ends these headers, so they never complete. The server must close the
    // connection within the 100ms header limit, well before the 5s check.
    std::string part = "GET / HTTP/1.1\r\nHost: " + f.host() + "\r\n";
    co_await asio::async_write(s, asio::buffer(part), tuple);
    char c;
    auto start = std::chrono::steady_clock::now();
    auto [err, n] = co_await s.async_read_some(asio::buffer(&c, 1), tuple);
    EXPECT_TRUE(err);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // An open page is not timed out.
    auto page = co_await connectPage(ex, f.port, here, none);
    {
      auto m_ = co_await readJSON(*page);
      EXPECT_EQ(m_["type"], "hello");
    }
    // 300ms is three times the header limit. The notice still arriving shows an open WebSocket is
    // not subject to it.
    asio::steady_timer t(ex, 300ms);
    co_await t.async_wait(tuple);
    f.hub.SetNotice("still here");
    {
      auto m_ = co_await readJSON(*page);
      EXPECT_EQ(m_["notice"], "still here");
    }
    co_await f.close();
  });
}

// Network access on, and every request from 192.0.2.7: another computer.
TEST(Server, AnotherComputerEntersTheJoinCode) {
  ServerOptions opts;
  opts.peer = [](const std::string&) { return std::string("192.0.2.7"); };
  run([opts](base::Executor ex) -> asio::awaitable<void> {
    Fixture f(ex, opts);
    // A fake clock. Join reads it through the reference-capturing lambda, so advancing now below
    // moves Join's time.
    base::Time now = base::Time(std::chrono::hours(500000));
    Access a;
    a.join = std::make_shared<Join>("ACD-EFG", std::string(32, 'k'), [&now] { return now; });
    a.addresses = {"http://127.0.0.1:7560/"};
    // Only the name "shack" is accepted as this machine's host, and own() claims no address, so
    // the peer address stays foreign.
    a.hosts = [](std::string_view h) { return h == "shack"; };
    a.own = [](std::string_view) { return false; };
    f.hub.SetAccess(a);
    std::string host = "shack:" + std::to_string(f.port);
    std::string origin = "Origin: http://" + host + "\r\n";

    // Without a cookie, GET / is redirected 303 to /join.html, that page itself is served, and the
    // WebSocket handshake is refused.
    const std::string raw3 = request("GET", "/", host);
    auto res = co_await exchange(ex, f.port, raw3);
    EXPECT_EQ(res.result_int(), 303);
    EXPECT_EQ(res[bhttp::field::location], "/join.html");
    const std::string raw4 = request("GET", "/join.html", host);
    res = co_await exchange(ex, f.port, raw4);
    EXPECT_EQ(res.result_int(), 200);
    error_code failed;
    const std::string none;
    co_await connectPage(ex, f.port, host, none, &failed);
    EXPECT_TRUE(failed);

    const std::string raw5 = request("POST", "/join", host, origin, R"({"code":"AAA-AAA"})");
    res = co_await exchange(ex, f.port, raw5);
    EXPECT_EQ(res.result_int(), 403);
    EXPECT_EQ(res.body(), "That is not the join code.\n");
    // The code value is valid JSON padded with 1100 spaces. It is answered 400 rather than checked
    // as a code.
    const std::string raw6 = request("POST", "/join", host, origin, R"({"code":)" + std::string(1100, ' ') + R"("x"})");
    res = co_await exchange(ex, f.port, raw6);
    EXPECT_EQ(res.result_int(), 400);
    EXPECT_EQ(res.body(), "not understood\n");
    // Lower case, a space in place of the dash and surrounding spaces are still accepted as
    // ACD-EFG, answered 204 with no body.
    const std::string raw7 = request("POST", "/join", host, origin, R"({"code":" acd efg "})");
    res = co_await exchange(ex, f.port, raw7);
    EXPECT_EQ(res.result_int(), 204);
    EXPECT_TRUE(res.body().empty());
    std::string setCookie(res[bhttp::field::set_cookie]);
    // Max-Age=34560000 seconds is 400 days (34560000 / 86400).
    EXPECT_EQ(setCookie, "tallywick7=" + a.join->token() + "; Path=/; Max-Age=34560000; HttpOnly; SameSite=Strict");
    std::string cookie = "tallywick7=" + a.join->token();

    // With the cookie, the root is served and the WebSocket opens. Its hello shows the current
    // join code under rules.access.
    const std::string raw8 = request("GET", "/", host, "Cookie: " + cookie + "\r\n");
    res = co_await exchange(ex, f.port, raw8);
    EXPECT_EQ(res.result_int(), 200);
    auto page = co_await connectPage(ex, f.port, host, cookie);
    auto hello = co_await readJSON(*page);
    EXPECT_EQ(hello["rules"]["access"]["code"], "ACD-EFG");

    // The lockout: four wrong codes answered 403, the fifth 429, and then
    // even the right code for ten minutes.
    for (int i = 0; i < 4; ++i) {
      // These requests send no Origin header and still reach the code check: the log below counts
      // them as wrong codes.
      const std::string raw9 = request("POST", "/join", host, "", R"({"code":"x"})");
      res = co_await exchange(ex, f.port, raw9);
      EXPECT_EQ(res.result_int(), 403);
    }
    const std::string raw10 = request("POST", "/join", host, "", R"({"code":"x"})");
    res = co_await exchange(ex, f.port, raw10);
    EXPECT_EQ(res.result_int(), 429);
    EXPECT_EQ(res.body(), "Too many wrong codes: try again in 10 minutes.\n");
    const std::string raw11 = request("POST", "/join", host, "", R"({"code":"ACD-EFG"})");
    res = co_await exchange(ex, f.port, raw11);
    EXPECT_EQ(res.result_int(), 429);
    // Ten minutes on the fake clock ends the lockout, and the right code is accepted again.
    now += std::chrono::minutes(10);
    const std::string raw12 = request("POST", "/join", host, "", R"({"code":"ACD-EFG"})");
    res = co_await exchange(ex, f.port, raw12);
    EXPECT_EQ(res.result_int(), 204);

    auto lines = f.sink.Lines();
    int wrong = 0, locked = 0;
    for (const auto& l : lines) {
      if (l.find("msg=\"join code: wrong\" from=192.0.2.7") != std::string::npos) ++wrong;
      if (l.find("msg=\"join code: locked out\" from=192.0.2.7") != std::string::npos) ++locked;
    }
    // Five "wrong" lines: the AAA-AAA attempt and the four in the loop; the padded body is not
    // counted. Each of the two 429 answers logs "locked out".
    EXPECT_EQ(wrong, 5);
    EXPECT_EQ(locked, 2);
    co_await f.close();
  });
}

TEST(Listen, APortInUseSaysSo) {
  run([](base::Executor ex) -> asio::awaitable<void> {
    // Port 0 yields a free port. Binding that port a second time fails with a message that ends
    // with the underlying bind error.
    auto [first, err] = listen(ex, false, 0);
    EXPECT_FALSE(err) << err.Text();
    int port = first.local_endpoint().port();
    auto [second, err2] = listen(ex, false, port);
    EXPECT_EQ(err2.Text(), "Port " + std::to_string(port) +
                               " is already in use, by another program or another Tallywick. Two on one computer "
                               "each need a server.port of their own. (listen tcp 127.0.0.1:" +
                               std::to_string(port) + ": bind: address already in use)");
    co_return;
  });
}

TEST(Listen, PageAddressesAndOwnNames) {
  std::vector<std::string> own{"127.0.0.1", "192.168.1.5", "fe80::1", "::1", "2001:db8::5", "169.254.3.3"};
  EXPECT_EQ(pageAddresses(false, 7560, own), std::vector<std::string>{"http://127.0.0.1:7560/"});
  EXPECT_EQ(pageAddresses(true, 7560, own),
            (std::vector<std::string>{"http://127.0.0.1:7560/", "http://192.168.1.5:7560/", "http://[2001:db8::5]:7560/"}));
  EXPECT_TRUE(ownAddressIn("192.168.1.5", own));
  // An IPv4-mapped IPv6 form and an upper-case, non-compressed IPv6 form still match the listed
  // addresses.
  EXPECT_TRUE(ownAddressIn("::ffff:192.168.1.5", own));
  EXPECT_TRUE(ownAddressIn("2001:DB8:0::5", own));
  EXPECT_FALSE(ownAddressIn("192.168.1.6", own));
  EXPECT_FALSE(ownAddressIn("shack", own));
  struct Case {
    const char* name;
    const char* host;
    bool want;
  } cases[] = {{"shack", "Shack", true},       {"SHACK.", "shack", true},  {"shack.local", "shack", true},
               {"shack.local.", "SHACK", true}, {"shack..", "shack", false}, {"shack.lan", "shack", false},
               {"", "", false},                 {"shack", "", false}};
  // Names compare without letter case and allow one trailing dot and a ".local" suffix. A double
  // dot, another suffix or an empty name never match.
  for (const auto& c : cases) EXPECT_EQ(ownNameIs(c.name, c.host), c.want) << c.name << " " << c.host;
  // The system answers for itself: the loopback address is always one of ours.
  EXPECT_TRUE(ownAddress("127.0.0.1"));
  EXPECT_FALSE(ownName(""));
}

TEST(Listen, AccessByMode) {
  config::testing::Folder folder;
  // Local mode has no join code and no host filter, only the loopback address.
  auto [local, err] = access(false, folder.dir(), 7560);
  ASSERT_FALSE(err);
  EXPECT_FALSE(local.join);
  EXPECT_EQ(local.addresses, std::vector<std::string>{"http://127.0.0.1:7560/"});
  EXPECT_FALSE(local.hosts);
  auto [network, err2] = access(true, folder.dir(), 7560);
  ASSERT_FALSE(err2) << err2.Text();
  // Network mode keeps a join code in the folder, and code matches the join's Code(). hosts
  // accepts loopback but neither an unknown address nor a foreign name.
  ASSERT_TRUE(network.join);
  EXPECT_EQ(network.code, network.join->Code());
  EXPECT_TRUE(network.hosts("127.0.0.1"));
  EXPECT_FALSE(network.hosts("192.0.2.254"));
  EXPECT_FALSE(network.hosts("not-this-computer.example"));
  EXPECT_TRUE(network.own("127.0.0.1"));
  EXPECT_EQ(network.lookup().front(), "http://127.0.0.1:7560/");
  // A join_code file holding "{}" is refused with ErrNotJoinCode rather than replaced.
  folder.write("join_code", "{}");
  auto [bad, err3] = access(true, folder.dir(), 7560);
  EXPECT_TRUE(base::Is(err3, ErrNotJoinCode));
}

}  // namespace
}  // namespace tallywick::web

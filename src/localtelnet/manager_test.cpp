/*
 * Tests Manager against real sockets on the loopback address: start-up on the default ports, every
 * port taken, disabled settings, saves that keep, move or fail the server, a dropped save, and
 * turning off and on. Holder occupies a port. Fixture runs each body in a coroutine with its own
 * manager, records each Tell call and keeps the log lines so their order can be checked. A client
 * that gets the callsign prompt proves a port is serving users.
 */
#include "localtelnet/manager.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/testing.hpp"
#include "localtelnet/test_client.hpp"

namespace tallywick::localtelnet {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::Until;
using tcp = asio::ip::tcp;

// A port on the loopback address held by someone else while it lives.
struct Holder {
  // Port 0 lets the system pick a free port, and false turns off address reuse so the port stays
  // truly held.
  explicit Holder(const base::Executor& ex) : a(ex, tcp::endpoint(asio::ip::address_v4::loopback(), 0), false) {}
  int port() const { return a.local_endpoint().port(); }
  tcp::acceptor a;
};

// A port that was free a moment ago.
int freePort(const base::Executor& ex) { return Holder(ex).port(); }

// The fields go in the order enabled, port, feed.
config::LocalTelnet settings(std::int64_t port, std::string feed = "sent", std::optional<bool> enabled = {}) {
  return config::LocalTelnet{enabled, port, std::move(feed)};
}

struct Told {
  int port;
  std::string error;
  friend bool operator==(const Told&, const Told&) = default;
};

struct Fixture {
  Fixture() : srv("sent", logger()) {}
  base::Logger logger() {
    return base::Logger(logs.sink(), std::make_shared<base::LevelVar>(base::Level::Debug));
  }
  // Runs body(executor, manager) with a manager whose default ports are
  // ports, on the loopback address; the manager is closed after it.
  template <typename F>
  void Run(F body, std::vector<int> ports = {}) {
    base::testing::RunCoroutine([&](base::Executor ex) -> asio::awaitable<void> {
      auto ctx = base::Context::Background(ex);
      Manager::Options o;
      // Unless the test gives its own ports, the defaults are two ports that were just free.
      o.ports = ports.empty() ? std::vector<int>{freePort(ex), freePort(ex)} : ports;
      o.address = asio::ip::address_v4::loopback();
      // Each Tell call is recorded in told, in order.
      Manager m(ctx, srv, [this](int port, const std::string& err) { told.push_back({port, err}); }, logger(), o);
      co_await body(ex, m, o.ports);
      // Close runs after the body so every server has stopped before the coroutine returns.
      co_await m.Close();
    });
  }
  // Returns the 1-based index of the first log line containing text, or 0 when there is none. So
  // the result works both as a truth value and for ordering.
  std::size_t logged(std::string_view text) const {
    auto lines = logs.Lines();
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(text) != std::string::npos) return i + 1;
    return 0;
  }

  base::MemorySink logs;
  Server srv;
  std::vector<Told> told;
};

// A connection counts as served once the callsign prompt has arrived.
asio::awaitable<bool> greeted(Client& c, int port) {
  bool ok = co_await c.Connect(port);
  if (!ok) co_return false;
  co_return co_await c.ReadUntil("callsign:\r\n");
}

TEST(Manager, StartTakesTheFirstFreeDefaultPort) {
  Fixture f;
  boost::asio::io_context io;
  // held occupies the first default port, so Start must fall through to the second.
  Holder held(io.get_executor());
  int second = freePort(io.get_executor());
  f.Run(
      [&](base::Executor ex, Manager& m, std::vector<int>) -> asio::awaitable<void> {
        m.Start(settings(0));
        EXPECT_EQ(m.Port(), second);
        EXPECT_EQ(f.told, (std::vector<Told>{{second, ""}}));
        Client c(ex);
        EXPECT_AWAIT(greeted(c, second));
      },
      {held.port(), second});
  EXPECT_TRUE(f.logged("msg=\"local telnet\" port=" + std::to_string(second)));
}

TEST(Manager, StartWithEveryPortTaken) {
  Fixture f;
  boost::asio::io_context io;
  Holder a(io.get_executor()), b(io.get_executor());
  f.Run(
      [&](base::Executor, Manager& m, std::vector<int>) -> asio::awaitable<void> {
        m.Start(settings(0));
        EXPECT_EQ(m.Port(), 0);
        co_return;
      },
      {a.port(), b.port()});
  // The error names the last port tried, b.
  auto want = "The local user telnet port " + std::to_string(b.port()) +
              " is already in use. Change it in Server Settings.";
  EXPECT_EQ(f.told, (std::vector<Told>{{0, want}}));
  // The failure is logged at error level, with Listen's own error attached.
  EXPECT_TRUE(f.logged("level=ERROR msg=\"" + want + "\" err="));
}

TEST(Manager, StartDisabled) {
  Fixture f;
  f.Run([&](base::Executor, Manager& m, std::vector<int>) -> asio::awaitable<void> {
    m.Start(settings(0, "sent", false));
    EXPECT_EQ(m.Port(), 0);
    co_return;
  });
  // A disabled start tells the page nothing.
  EXPECT_TRUE(f.told.empty());
}

TEST(Manager, SaveSamePortKeepsUsersAndChangesTheFeed) {
  Fixture f;
  f.Run([&](base::Executor ex, Manager& m, std::vector<int> ports) -> asio::awaitable<void> {
    m.Start(settings(0));
    EXPECT_EQ(m.Port(), ports[0]);
    Client c(ex);
    EXPECT_AWAIT(greeted(c, ports[0]));
    co_await c.Send("k1abc\r\n");
    EXPECT_AWAIT(c.ReadUntil("Tallywick >\r\n"));
    c.Take();
    // 0 while on a default port, the configured port, or the listening port: the server stays.
    for (auto s : {settings(0, "all"), settings(ports[0], "all")}) {
      EXPECT_FALSE(m.Ready(s));
      co_await m.Apply(s);
      EXPECT_EQ(m.Port(), ports[0]);
    }
    auto e = node::SpotEvent{};
    e.spot = spot::Spot{"K1HLD", 14025000, 1, "20", "CW", false, "", ""};
    e.result = std::string(node::ResultHeldBack);
    // A held-back spot reaches the user only under the "all" feed, so this shows the new feed
    // applied without reconnecting.
    f.srv.Source("Q1ABC")->Spot(e);
    EXPECT_AWAIT(c.ReadUntil("K1HLD"));
    EXPECT_FALSE(c.Ended());
  });
  // Only Start told the page anything; the saves that kept the server told nothing.
  EXPECT_EQ(f.told.size(), 1u);
}

TEST(Manager, SaveNewPortStartsItBeforeTheOldStops) {
  Fixture f;
  f.Run([&](base::Executor ex, Manager& m, std::vector<int>) -> asio::awaitable<void> {
    int a = freePort(ex), b = freePort(ex);
    m.Start(settings(a));
    Client old(ex);
    EXPECT_AWAIT(greeted(old, a));
    // Ready opens b while a still serves its users.
    EXPECT_FALSE(m.Ready(settings(b)));
    co_await m.Apply(settings(b));
    EXPECT_EQ(m.Port(), b);
    // The old connection ends once the old server stops.
    EXPECT_AWAIT(old.ReadToEnd());
    Client now(ex);
    EXPECT_AWAIT(greeted(now, b));
    Client gone(ex);
    // The old port no longer accepts connections.
    EXPECT_AWAIT_FALSE(gone.Connect(a));
    EXPECT_EQ(f.told, (std::vector<Told>{{a, ""}, {b, ""}}));
    auto started = f.logged("msg=\"local telnet\" port=" + std::to_string(b));
    auto stopped = f.logged("err=\"the server stopped\"");
    // The new listener is logged before the old server reports that it stopped.
    EXPECT_TRUE(started && stopped && started < stopped) << "the old server stopped before the new one started";
  });
}

TEST(Manager, SaveTakenPortFailsAndKeepsTheOldServer) {
  Fixture f;
  f.Run([&](base::Executor ex, Manager& m, std::vector<int>) -> asio::awaitable<void> {
    int a = freePort(ex);
    Holder held(ex);
    m.Start(settings(a));
    Client c(ex);
    EXPECT_AWAIT(greeted(c, a));
    auto err = m.Ready(settings(held.port()));
    // base::Is matches the sentinel through the wrapped error.
    EXPECT_TRUE(base::Is(err, ErrTaken));
    EXPECT_EQ(err.Text(), "The local user telnet port " + std::to_string(held.port()) +
                              " is already in use. Change it in Server Settings.");
    m.Drop();
    // After Drop the old server still serves users on a.
    EXPECT_EQ(m.Port(), a);
    co_await c.Send("k1abc\r\n");
    EXPECT_AWAIT(c.ReadUntil("Tallywick >\r\n"));
    Client d(ex);
    EXPECT_AWAIT(greeted(d, a));
  });
}

TEST(Manager, DropClosesThePreparedPort) {
  Fixture f;
  f.Run([&](base::Executor ex, Manager& m, std::vector<int>) -> asio::awaitable<void> {
    int a = freePort(ex), b = freePort(ex);
    m.Start(settings(a));
    EXPECT_FALSE(m.Ready(settings(b)));
    m.Drop();
    // The port is free again, and a later save may take it.
    boost::system::error_code ec;
    tcp::acceptor again(ex);
    again.open(tcp::v4(), ec);
    // The bind succeeds only if Drop closed the prepared acceptor.
    again.bind(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(b)), ec);
    EXPECT_FALSE(ec) << ec.message();
    co_return;
  });
}

TEST(Manager, TurnOffAndOnAgain) {
  Fixture f;
  f.Run([&](base::Executor ex, Manager& m, std::vector<int>) -> asio::awaitable<void> {
    int a = freePort(ex);
    m.Start(settings(a));
    Client c(ex);
    EXPECT_AWAIT(greeted(c, a));
    // Turning off opens nothing, so Ready returns no error.
    EXPECT_FALSE(m.Ready(settings(a, "sent", false)));
    co_await m.Apply(settings(a, "sent", false));
    EXPECT_EQ(m.Port(), 0);
    EXPECT_AWAIT(c.ReadToEnd());
    EXPECT_FALSE(m.Ready(settings(a, "sent", true)));
    co_await m.Apply(settings(a, "sent", true));
    EXPECT_EQ(m.Port(), a);
    Client d(ex);
    EXPECT_AWAIT(greeted(d, a));
    // The tells are: started on a, turned off with no error, started on a again.
    EXPECT_EQ(f.told, (std::vector<Told>{{a, ""}, {0, ""}, {a, ""}}));
  });
}

TEST(Manager, TakenAtStartThenFreedBySave) {
  Fixture f;
  f.Run([&](base::Executor ex, Manager& m, std::vector<int>) -> asio::awaitable<void> {
    auto held = std::make_unique<Holder>(ex);
    int a = held->port();
    m.Start(settings(a));
    EXPECT_EQ(m.Port(), 0);
    // Releasing the holder frees port a.
    held.reset();
    // The same port, now free: the server was not running, so it is opened.
    EXPECT_FALSE(m.Ready(settings(a)));
    co_await m.Apply(settings(a));
    EXPECT_EQ(m.Port(), a);
    EXPECT_EQ(f.told.size(), 2u);
    EXPECT_EQ(f.told.back(), (Told{a, ""}));
  });
}

}  // namespace
}  // namespace tallywick::localtelnet

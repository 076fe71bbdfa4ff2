/*
 * Tests the telnet server end to end. A Fixture builds a Server with a settable clock and a memory
 * log, and feeds spots through its source as the node would. The server runs on a loopback port
 * while test clients connect, type commands and check what they receive byte for byte. Expected
 * lines come from the same format call the server uses, so the tests check which lines arrive and
 * in what order rather than their layout.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing.hpp"
#include "localtelnet/internal.hpp"
#include "localtelnet/test_client.hpp"
#include "localtelnet/text.hpp"

namespace tallywick::localtelnet {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::Until;

// A fixed time, so formatted lines are the same on every run; the fixture's clock starts here.
base::Time t0() { return base::Time(std::chrono::seconds(1797292800) + 12h); }

// result defaults to empty; passing node::ResultHeldBack makes a spot that the feed "sent" leaves
// out.
node::SpotEvent event(std::string call, std::string mode = "CW", std::string_view result = "") {
  node::SpotEvent e;
  e.at = t0();
  e.call = call;
  e.mode = mode;
  e.result = std::string(result);
  e.spot = spot::Spot{std::move(call), 14025000, 12, "22", std::move(mode), true, "", ""};
  return e;
}

// The line a user should receive for call, made with the server's own format and the fixture's
// spotter ID.
std::string dx(const std::string& call, std::string mode = "CW") {
  return format("Q1ABC", event(call, std::move(mode)).spot, t0());
}

struct Fixture {
  // The clock lambda reads clock on each call, so a test moves time by changing clock; the Debug
  // level records every log line for logged.
  explicit Fixture(Options opts = {}, Feed feed = "sent")
      : srv(std::move(feed), base::Logger(logs.sink(), std::make_shared<base::LevelVar>(base::Level::Debug)),
            [this] { return clock; }, opts) {
    // users starts at -1, so a count of 0 shows that a report came.
    srv.Users([this](int n) { users = n; });
    source = srv.Source("Q1ABC");
  }

  // Runs body(executor, port) while the server serves on a loopback port;
  // the server stops after it, and every connection with it.
  template <typename F>
  void Serving(F body) {
    base::testing::RunCoroutine(
        [&](base::Executor ex) -> asio::awaitable<void> {
          // Port 0 lets the system pick a free port.
          auto [l, err] = Listen(ex, {0}, asio::ip::address_v4::loopback());
          EXPECT_FALSE(err) << err.Text();
          if (err) co_return;
          int port = l.local_endpoint().port();
          auto ctx = base::Context::Background(ex);
          base::TaskGroup g(ex);
          g.Spawn(srv.Serve(ctx, std::move(l)));
          co_await body(ex, port);
          // Cancelling and then waiting means every connection has ended when Serving returns.
          ctx.Cancel();
          co_await g.Wait();
        },
        20000ms);
  }

  bool logged(std::string_view text) const {
    for (const auto& l : logs.Lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  base::MemorySink logs;
  base::Time clock = t0();
  Server srv;
  std::shared_ptr<node::Watcher> source;
  int users = -1;
};

// The prompt after signing in as k1abc; the callsign comes back in capitals.
const std::string kPrompt = "K1ABC de SKIMMER via Tallywick >\r\n";

// Connects and gives the callsign; true when the prompt came.
asio::awaitable<bool> signIn(Client& c, int port, int rcvbuf = 0) {
  bool ok = co_await c.Connect(port, rcvbuf);
  if (!ok) co_return false;
  co_await c.Send("k1abc\r\n");
  ok = co_await c.ReadUntil(kPrompt);
  // Take clears the greeting and prompt, so later checks see only new bytes.
  c.Take();
  co_return ok;
}

TEST(Server, Session) {
  Fixture f;
  f.Serving([&](base::Executor ex, int port) -> asio::awaitable<void> {
    Client a(ex);
    EXPECT_AWAIT(a.Connect(port));
    EXPECT_AWAIT(a.ReadUntil("callsign:\r\n"));
    EXPECT_EQ(a.Take(), "Welcome to Tallywick. You are client #1.\r\nPlease enter your callsign:\r\n");
    // Telnet negotiation around the callsign is read and ignored.
    co_await a.Send("\xff\xfd\x01k1abc\xff\xfa\x18\x01\xff\xf0\xff\xfb\x03\r\n");
    EXPECT_AWAIT(a.ReadUntil(kPrompt));
    EXPECT_EQ(a.Take(), kPrompt);
    // users reaches 1 only after the prompt, since join follows it; Until polls because the report
    // is posted.
    EXPECT_AWAIT(Until([&] { return f.users == 1; }));

    // With nothing published, sh/dx answers with the prompt alone.
    co_await a.Send("sh/dx\r\n");
    EXPECT_AWAIT(a.ReadUntil(kPrompt));
    EXPECT_EQ(a.Take(), kPrompt);

    // Spots arrive live, in order.
    f.source->Spot(event("K1AAA"));
    f.source->Spot(event("K1BBB", "RTTY"));
    f.source->Spot(event("K1CCC"));
    EXPECT_AWAIT(a.ReadUntil(dx("K1CCC")));
    // The RTTY spot arrives too: live lines are not filtered by mode.
    EXPECT_EQ(a.Take(), dx("K1AAA") + dx("K1BBB", "RTTY") + dx("K1CCC"));

    co_await a.Send("sh/dx 2\r\n");
    EXPECT_AWAIT(a.ReadUntil(kPrompt));
    EXPECT_EQ(a.Take(), dx("K1BBB", "RTTY") + dx("K1CCC") + kPrompt);
    // The command is matched in any case, and CW selects only CW lines.
    co_await a.Send("SH/DX CW\r\n");
    EXPECT_AWAIT(a.ReadUntil(kPrompt));
    EXPECT_EQ(a.Take(), dx("K1AAA") + dx("K1CCC") + kPrompt);
    co_await a.Send("sh/dx cw 5\r\n");
    EXPECT_AWAIT(a.ReadUntil(kPrompt));
    // This form, with mode and count together, is expected to get the help text.
    EXPECT_EQ(a.Take(), std::string(help) + kPrompt);

    // A second user is client #2; both go on receiving.
    Client b(ex);
    EXPECT_AWAIT(b.Connect(port));
    EXPECT_AWAIT(b.ReadUntil("callsign:\r\n"));
    EXPECT_EQ(b.Take(), "Welcome to Tallywick. You are client #2.\r\nPlease enter your callsign:\r\n");
    co_await b.Send("w1aw\n");
    EXPECT_AWAIT(b.ReadUntil("W1AW de SKIMMER via Tallywick >\r\n"));
    b.Take();
    EXPECT_AWAIT(Until([&] { return f.users == 2; }));
    f.source->Spot(event("K1DDD"));
    EXPECT_AWAIT(a.ReadUntil(dx("K1DDD")));
    EXPECT_AWAIT(b.ReadUntil(dx("K1DDD")));
    EXPECT_EQ(a.Take(), dx("K1DDD"));
    EXPECT_EQ(b.Take(), dx("K1DDD"));

    // bye in any case says goodbye; Ctrl-D leaves without a word.
    co_await a.Send("Bye\r\n");
    EXPECT_AWAIT(a.ReadToEnd());
    EXPECT_EQ(a.Take(), "GOOD BYE.\r\n");
    // Ctrl-D closes the connection without a goodbye.
    co_await b.Send("\x04");
    EXPECT_AWAIT(b.ReadToEnd());
    EXPECT_EQ(b.Take(), "");
    EXPECT_AWAIT(Until([&] { return f.users == 0; }));
  });
}

TEST(Server, LongLineIsCut) {
  Fixture f;
  f.Serving([&](base::Executor ex, int port) -> asio::awaitable<void> {
    Client a(ex);
    EXPECT_AWAIT(a.Connect(port));
    // 300 characters in, 200 kept, as Request::kMaxLine allows; the prompt shows them in capitals.
    co_await a.Send(std::string(300, 'a') + "\r\n");
    auto want = std::string(200, 'A') + " de SKIMMER via Tallywick >\r\n";
    EXPECT_AWAIT(a.ReadUntil(want));
    // ends_with also checks that the greeting came right before the prompt.
    EXPECT_TRUE(a.Got().ends_with("callsign:\r\n" + want));
  });
}

TEST(Server, FeedSentOrAll) {
  Fixture f;
  f.Serving([&](base::Executor ex, int port) -> asio::awaitable<void> {
    Client a(ex);
    EXPECT_AWAIT(signIn(a, port));
    EXPECT_AWAIT(Until([&] { return f.users == 1; }));
    // Under feed "sent", a held-back spot reaches neither the live path nor the history.
    f.source->Spot(event("K1HLD", "CW", node::ResultHeldBack));
    f.source->Spot(event("K1SNT"));
    EXPECT_AWAIT(a.ReadUntil(dx("K1SNT")));
    EXPECT_EQ(a.Take(), dx("K1SNT"));
    co_await a.Send("sh/dx\r\n");
    EXPECT_AWAIT(a.ReadUntil(kPrompt));
    EXPECT_EQ(a.Take(), dx("K1SNT") + kPrompt);

    f.srv.SetFeed("all");
    f.source->Spot(event("K2HLD", "CW", node::ResultHeldBack));
    EXPECT_AWAIT(a.ReadUntil(dx("K2HLD")));
    EXPECT_EQ(a.Take(), dx("K2HLD"));
    co_await a.Send("sh/dx\r\n");
    EXPECT_AWAIT(a.ReadUntil(kPrompt));
    // K1HLD is still missing after the switch, as it was never stored.
    EXPECT_EQ(a.Take(), dx("K1SNT") + dx("K2HLD") + kPrompt);
  });
}

TEST(Server, HistoryHoldsAnHour) {
  Fixture f;
  // Nothing is served here: last reads the history directly, and time moves through the fixture's
  // clock.
  auto& s = f.srv.impl();
  f.source->Spot(event("K1OLD"));
  f.clock += 40min;
  f.source->Spot(event("K1NEW"));
  EXPECT_EQ(s.last(10, 0min, ""), dx("K1OLD") + dx("K1NEW"));
  f.clock += 30min;  // K1OLD is 70 minutes old, K1NEW 30
  // K1OLD, 70 minutes old, is pruned; K1NEW, 30 minutes old, stays.
  EXPECT_EQ(s.last(10, 0min, ""), dx("K1NEW"));
  // A 29-minute bound leaves out a spot exactly 30 minutes old; a 30-minute bound takes it.
  EXPECT_EQ(s.last(-1, 29min, ""), "");
  EXPECT_EQ(s.last(-1, 30min, ""), dx("K1NEW"));
  EXPECT_EQ(s.last(-1, 30min, "RTTY"), "");
}

TEST(Server, SlowUserDroppedOthersMissNothing) {
  Options o;
  // A 4096-byte send buffer here and the sleeper's 4096-byte receive buffer make the system hold
  // little, so the sleeper's lines soon wait in the history.
  o.sendBuffer = 4096;
  Fixture f(o);
  f.Serving([&](base::Executor ex, int port) -> asio::awaitable<void> {
    Client reader(ex), sleeper(ex);
    EXPECT_AWAIT(signIn(reader, port));
    EXPECT_AWAIT(signIn(sleeper, port, 4096));
    EXPECT_AWAIT(Until([&] { return f.users == 2; }));

    // The sleeper never reads: once the system's buffers are full its lines
    // wait, and at 1000 waiting it is dropped. The reader keeps up.
    std::string want;
    int n = 0;
    // 60000 ends the loop should the drop never happen.
    while (f.users == 2 && n < 60000) {
      for (int i = 0; i < 100; ++i, ++n) {
        auto call = fmt::format("C{}", n);
        f.source->Spot(event(call));
        want += dx(call);
      }
      // Reading everything after each 100 spots keeps the reader well inside its queue.
      EXPECT_AWAIT(reader.ReadBytes(want.size()));
    }
    EXPECT_EQ(f.users, 1);
    for (int i = 0; i < 100; ++i, ++n) {
      auto call = fmt::format("C{}", n);
      f.source->Spot(event(call));
      want += dx(call);
    }
    EXPECT_AWAIT(reader.ReadBytes(want.size()));
    // Dropping another user must not cost the reader a line.
    EXPECT_TRUE(reader.Got() == want) << "the reading user missed or reordered lines";

    EXPECT_AWAIT(sleeper.ReadToEnd(10000ms));
    auto got = sleeper.Take();
    EXPECT_LT(got.size(), want.size());
    // Lines go out in order, so what the sleeper got before its close must be a prefix of what the
    // reader got.
    EXPECT_TRUE(want.starts_with(got)) << "the dropped user got something else than a prefix";
    // The log text shows the default queue of 1000 lines.
    EXPECT_TRUE(f.logged("fell behind by 1000 lines"));
  });
}

TEST(Server, LateWriteDrops) {
  Options o;
  o.writeLimit = 200ms;
  o.sendBuffer = 4096;
  Fixture f(o);
  // 3000 spots are stored before anyone connects, so sh/dx 3000 gets a long answer sent in pieces.
  for (int i = 0; i < 3000; ++i) f.source->Spot(event(fmt::format("C{}", i)));
  f.Serving([&](base::Executor ex, int port) -> asio::awaitable<void> {
    Client sleeper(ex);
    EXPECT_AWAIT(signIn(sleeper, port, 4096));
    co_await sleeper.Send("sh/dx 3000\r\n");
    // The sleeper never reads, so a write stalls past 200ms and the deadline closes it; users
    // reaches 0 through leave.
    EXPECT_AWAIT(Until([&] { return f.users == 0; }));
    EXPECT_TRUE(f.logged("write timed out after 200ms"));
    EXPECT_AWAIT(sleeper.ReadToEnd(10000ms));
  });
}

TEST(Server, ConnectionLimit) {
  Options o;
  o.connections = 2;
  Fixture f(o);
  f.Serving([&](base::Executor ex, int port) -> asio::awaitable<void> {
    Client a(ex), b(ex), c(ex), d(ex);
    EXPECT_AWAIT(a.Connect(port));
    EXPECT_AWAIT(a.ReadUntil("callsign:\r\n"));
    EXPECT_AWAIT(b.Connect(port));
    EXPECT_AWAIT(b.ReadUntil("callsign:\r\n"));
    EXPECT_AWAIT(c.Connect(port));
    // The third connection is closed at once, with nothing sent.
    EXPECT_AWAIT(c.ReadToEnd());
    EXPECT_EQ(c.Take(), "");
    EXPECT_TRUE(f.logged("2 connections are open: more are refused"));
    co_await a.Send("\x04");
    EXPECT_AWAIT(a.ReadToEnd());
    // open falls only after the first user's writer has finished.
    EXPECT_AWAIT(Until([&] { return f.srv.impl().open == 1; }));
    EXPECT_AWAIT(d.Connect(port));
    EXPECT_AWAIT(d.ReadUntil("callsign:\r\n"));
    // The refused connection took number 3, so this one is #4.
    EXPECT_EQ(d.Take(), "Welcome to Tallywick. You are client #4.\r\nPlease enter your callsign:\r\n");
  });
}

TEST(Server, StopEndsEveryConnection) {
  Fixture f;
  base::testing::RunCoroutine([&](base::Executor ex) -> asio::awaitable<void> {
    auto [l, err] = Listen(ex, {0}, asio::ip::address_v4::loopback());
    int port = l.local_endpoint().port();
    auto ctx = base::Context::Background(ex);
    base::TaskGroup g(ex);
    g.Spawn(f.srv.Serve(ctx, std::move(l)));
    Client a(ex), b(ex);
    EXPECT_AWAIT(signIn(a, port));
    // b connects but never signs in, so users stays at 1 while two connections are open.
    EXPECT_AWAIT(b.Connect(port));
    EXPECT_AWAIT(Until([&] { return f.users == 1; }));
    ctx.Cancel();
    co_await g.Wait();
    // Cancelling ends both connections, signed in or not.
    EXPECT_AWAIT(a.ReadToEnd());
    EXPECT_AWAIT(b.ReadToEnd());
    EXPECT_AWAIT(Until([&] { return f.users == 0; }));
    Client c(ex);
    // The listener is closed, so a new connection fails.
    EXPECT_AWAIT_FALSE(c.Connect(port));
  });
}

}  // namespace
}  // namespace tallywick::localtelnet

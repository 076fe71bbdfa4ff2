/*
 * Tests the clock check end to end against a FakeServer on loopback, with the computer's clock
 * fixed through Options::now so that offsets come out exact. Each ClockTest owns one io_context.
 * Its run method spawns a test body on that context and drives it with run_for, so the clock, the
 * server and any timer that cancels a context all share that one thread. The server records every
 * request and when it arrived; the tests use these to count exchanges and to measure Run's waits.
 * A few tests build their own io_context or need no network at all.
 */
#include "clock/clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "clock/ntp.hpp"

namespace tallywick::clock {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using asio::awaitable;
using asio::ip::udp;
using Bytes = std::vector<std::uint8_t>;

// A server answer carrying transmit time t (whose fraction of a second must
// be a multiple of 1/2^32 s to come back exact, as 0.5 s is).
Bytes answerAt(base::Time t, std::uint8_t first = 0x24, std::uint8_t stratum = 2) {
  // The answer starts as 48 zero bytes, and only the first byte, the stratum and the transmit
  // timestamp at bytes 40 to 47 are filled in, since ReadAnswer reads nothing else.
  Bytes p(kPacketSize, 0);
  p[0] = first;
  p[1] = stratum;
  auto secs = floor<seconds>(t.time_since_epoch());
  // The part below a second is scaled to units of 1/2^32 s: for 0.5 s, 500000000 * 2^32 / 10^9 =
  // 2^31, which ReadAnswer turns back into exactly 500000000 ns.
  auto frac = std::uint64_t((t.time_since_epoch() - secs).count()) * (std::uint64_t(1) << 32) / 1000000000u;
  // The count is moved from the Unix epoch to 1900 and cut to the 32 bits of the field.
  auto s = std::uint32_t(secs.count() + 2208988800ll);
  for (int i = 0; i < 4; ++i) {
    // Both fields are written big-endian, most significant byte first, as be32 reads them.
    p[40 + i] = std::uint8_t(s >> (24 - 8 * i));
    p[44 + i] = std::uint8_t(std::uint32_t(frac) >> (24 - 8 * i));
  }
  return p;
}

// The server's time in every answer below: 2026-12-15T00:00:00.5Z.
const base::Time kServerTime = base::Time(seconds(1797292800)) + 500ms;

// An NTP server on loopback that answers each request as reply says.
class FakeServer {
 public:
  // The server socket takes the given endpoint, where port 0 lets the system choose. other_ is
  // bound to a second free port on the same address, so fromOtherPort answers from a port the
  // clock did not dial. serve is spawned now but only runs while the io_context runs.
  FakeServer(asio::io_context& io, const udp::endpoint& at) : sock_(io, at), other_(io, udp::endpoint(at.address(), 0)) {
    asio::co_spawn(io, serve(), asio::detached);
  }

  // Given the number of the request (from 0): the answer, or none for silence.
  std::function<std::optional<Bytes>(std::size_t)> reply = [](std::size_t) { return std::optional<Bytes>(); };
  // Answer from another port of the same address.
  bool fromOtherPort = false;
  // Called after each request with its number.
  std::function<void(std::size_t)> seen;

  // Filled by serve in arrival order; the index of each entry is the request number passed to
  // reply and seen.
  std::vector<Bytes> requests;
  std::vector<steady_clock::time_point> times;

  // An IPv6 address is bracketed so that Clock's withPort keeps the text as it is and does not
  // bracket it again.
  std::string addr() const {
    auto ep = sock_.local_endpoint();
    if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
    return fmt::format("{}:{}", ep.address().to_string(), ep.port());
  }

 private:
  awaitable<void> serve() {
    for (;;) {
      std::array<std::uint8_t, 512> buf;
      udp::endpoint from;
      auto [ec, n] = co_await sock_.async_receive_from(asio::buffer(buf), from, asio::as_tuple(asio::use_awaitable));
      // A receive error, as when the socket closes with its io_context, ends the loop.
      if (ec) co_return;
      requests.emplace_back(buf.begin(), buf.begin() + n);
      times.push_back(steady_clock::now());
      // The request is recorded before reply runs, so the first request is numbered 0.
      std::size_t k = requests.size() - 1;
      if (auto r = reply(k)) {
        // Either socket sends to the endpoint the request came from.
        auto& s = fromOtherPort ? other_ : sock_;
        co_await s.async_send_to(asio::buffer(*r), from, asio::as_tuple(asio::use_awaitable));
      }
      // seen runs only after the answer, if any, has been sent, so a test that cancels here lets
      // that exchange's answer out first.
      if (seen) seen(k);
    }
  }

  udp::socket sock_;
  udp::socket other_;
};

class ClockTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so io already exists when server binds its sockets to
  // it.
  ClockTest() : server(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

  // A clock with the computer's time fixed at now and short limits.
  std::unique_ptr<Clock> makeClock(base::Time now, std::string addr = "") {
    // The defaults give a 200 ms exchange limit and hour-long waits in Run after either outcome,
    // so Run makes no check within a test's few seconds.
    Options o;
    o.dialLimit = 1s;
    o.exchangeLimit = 200ms;
    o.afterSuccess = 1h;
    o.afterFailure = 1h;
    o.now = [now] { return now; };
    // When a test has set opts, they replace every field above, the fixed now included.
    if (opts) o = *opts;
    // An empty addr means this test's own FakeServer.
    return New(addr.empty() ? server.addr() : addr, log, o);
  }

  // Runs body on the network thread until it ends; fails the test after limit.
  template <typename F>
  void run(F body, milliseconds limit = 5000ms) {
    // finished is set only when body returns; if body throws, the completion handler rethrows it
    // out of run_for and the test fails.
    bool finished = false;
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
          co_await body();
          finished = true;
          // Stopping io ends run_for at once instead of letting it wait out the limit while the
          // FakeServer's receive is still pending.
          io.stop();
        },
        [](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
        });
    // An earlier run left io stopped, and run_for processes no handlers until it is restarted.
    io.restart();
    io.run_for(limit);
    EXPECT_TRUE(finished) << "did not finish in time";
  }

  // True when any captured log line contains part.
  bool logged(std::string_view part) const {
    for (const auto& l : sink.Lines())
      if (base::Contains(l, part)) return true;
    return false;
  }

  asio::io_context io;
  // The root context on io's executor; tests cancel children of it, never this one.
  base::Context ctx = base::Context::Background(io.get_executor());
  base::MemorySink sink;
  // The Debug level lets every record reach sink, where logged can find it.
  base::Logger log{sink.sink(), std::make_shared<base::LevelVar>(base::Level::Debug)};
  // Set by a test before makeClock to replace its default Options as a whole.
  std::optional<Options> opts;
  FakeServer server;
};

TEST_F(ClockTest, AGoodAnswerSetsTheOffset) {
  struct Case {
    nanoseconds ahead;
    std::int64_t shown;
    std::string logText;
  } cases[] = {{12500us, 13, "offset=13ms"}, {-12500us, -13, "offset=-13ms"}, {0ns, 0, "offset=0s"}};
  // t0 and t3 are both the fixed now, so the offset is exactly ahead. For 12.5 ms the status shows
  // 13 and the log shows the rounded 13ms, not 12.5ms; -12.5 ms gives -13.
  for (const auto& c : cases) {
    // One server serves all three clocks, so its request count reaches 3.
    server.reply = [](std::size_t) { return std::optional<Bytes>(answerAt(kServerTime)); };
    auto clk = makeClock(kServerTime + c.ahead);
    EXPECT_EQ(clk->Now(), std::make_pair(kServerTime + c.ahead, false));  // nothing checked yet
    run([&]() -> awaitable<void> { co_await clk->Check(ctx); });
    EXPECT_EQ(clk->Status(), (Status{"127.0.0.1", true, c.shown}));
    // Now subtracts the 12.5 ms offset from the fixed clock and gives back exactly kServerTime.
    EXPECT_EQ(clk->Now(), std::make_pair(kServerTime, true));
    EXPECT_TRUE(logged("level=INFO msg=\"clock checked\" server=" + server.addr() + " " + c.logText)) << c.logText;
  }
  // Every request is the 48-byte client request.
  ASSERT_EQ(server.requests.size(), 3u);
  auto want = Request();
  // Only the first request is compared byte for byte.
  EXPECT_EQ(server.requests[0], Bytes(want.begin(), want.end()));
}

TEST_F(ClockTest, BadAnswersAreRefusedAndKeepTheLastOffset) {
  // One byte short of kPacketSize, so ReadAnswer's size check refuses it.
  Bytes shortAnswer = answerAt(kServerTime);
  shortAnswer.pop_back();
  struct Case {
    std::string name;
    Bytes bytes;
  } cases[] = {
      {"leap indicator 3", answerAt(kServerTime, 0xE4)},
      {"stratum 0", answerAt(kServerTime, 0x24, 0)},
      {"stratum 16", answerAt(kServerTime, 0x24, 16)},
      {"client mode", answerAt(kServerTime, 0x1B)},
      {"47 bytes", shortAnswer},
      {"empty datagram", Bytes{}},
  };
  for (const auto& c : cases) {
    auto clk = makeClock(kServerTime + 12500us);
    // Even request numbers get a good answer and odd ones the case's bad bytes; c is captured by
    // reference and changes with each case.
    server.reply = [&](std::size_t k) {
      return std::optional<Bytes>(k % 2 == 0 ? answerAt(kServerTime) : c.bytes);
    };
    // Clearing restarts the numbering at 0, so the first Check of each case gets the good answer.
    server.requests.clear();
    run([&]() -> awaitable<void> {
      co_await clk->Check(ctx);  // good
      co_await clk->Check(ctx);  // bad
    });
    // After the bad answer synced is false, but the 13 ms offset from the good answer stays, so
    // Now still subtracts it.
    EXPECT_EQ(clk->Status(), (Status{"127.0.0.1", false, 13})) << c.name;
    EXPECT_EQ(clk->Now(), std::make_pair(kServerTime, false)) << c.name;
  }
  // Every case fails with the same sentinel, so its text appears in a WARN record.
  EXPECT_TRUE(logged("level=WARN msg=\"clock check failed\" server=" + server.addr() + " err=\"not an NTP answer\""));
}

TEST_F(ClockTest, QueryErrors) {
  // The fixed clock equals the time in every answer, so an answer that is taken gives an offset of
  // 0.
  auto now = [] { return kServerTime; };
  Options o;
  o.exchangeLimit = 100ms;
  o.now = now;

  // Silence: the read gives up at the limit.
  auto start = steady_clock::now();
  base::Result<nanoseconds> got;
  // The default reply sends nothing, so the exchange waits out its 100 ms limit, and the error
  // names that limit as 100ms.
  run([&]() -> awaitable<void> { got = co_await query(ctx, server.addr(), o); });
  EXPECT_EQ(got.second.Text(), "no answer from " + server.addr() + " within 100ms");
  EXPECT_GE(steady_clock::now() - start, 100ms);

  // An answer from another port is not the server's: the system drops it.
  server.fromOtherPort = true;
  server.reply = [](std::size_t) { return std::optional<Bytes>(answerAt(kServerTime)); };
  run([&]() -> awaitable<void> { got = co_await query(ctx, server.addr(), o); });
  EXPECT_EQ(got.second.Text(), "no answer from " + server.addr() + " within 100ms");
  // One request from the silent exchange and one from this one: the request reached the server and
  // only its answer was lost.
  EXPECT_EQ(server.requests.size(), 2u);

  // The same answer from the server's own port is taken.
  server.fromOtherPort = false;
  run([&]() -> awaitable<void> { got = co_await query(ctx, server.addr(), o); });
  // t0, t3 and the answer's transmit time are all kServerTime, so the offset is zero.
  EXPECT_FALSE(got.second) << got.second.Text();
  EXPECT_EQ(got.first, 0ns);

  // No server at all on that port: the system's refusal comes back at once.
  udp::socket closed(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto port = closed.local_endpoint().port();
  // Closing the socket leaves a port that was free a moment ago with nothing listening on it.
  closed.close();
  // The limit is raised to 3 s, so finishing in under 2 s shows that the error came from the
  // system and not from the timeout.
  o.exchangeLimit = 3s;
  start = steady_clock::now();
  run([&]() -> awaitable<void> { got = co_await query(ctx, "127.0.0.1:" + std::to_string(port), o); });
  EXPECT_TRUE(got.second);
  EXPECT_LT(steady_clock::now() - start, 2s) << got.second.Text();
}

TEST_F(ClockTest, CancellationEndsAQueryAtOnce) {
  Options o;
  o.exchangeLimit = 10s;
  base::Result<nanoseconds> got;
  // Cancelling a child ends only that child, not ctx.
  auto child = ctx.Child();
  auto start = steady_clock::now();
  run([&]() -> awaitable<void> {
    asio::steady_timer t(io, 30ms);
    // The timer cancels child 30 ms in, far before the 10 s limit; the silent default reply keeps
    // query waiting until then.
    t.async_wait([&](boost::system::error_code) { child.Cancel(); });
    got = co_await query(child, server.addr(), o);
  });
  EXPECT_TRUE(base::Is(got.second, ErrCancelled)) << got.second.Text();
  EXPECT_LT(steady_clock::now() - start, 2s);
  // The request went out before the cancel arrived.
  EXPECT_EQ(server.requests.size(), 1u);

  // Already cancelled: nothing is sent.
  run([&]() -> awaitable<void> { got = co_await query(child, server.addr(), o); });
  EXPECT_TRUE(base::Is(got.second, ErrCancelled));
  // The count is still 1: query saw the cancelled context and sent nothing.
  EXPECT_EQ(server.requests.size(), 1u);
}

TEST_F(ClockTest, RunWaitsLongerAfterSuccess) {
  // Answers: bad, bad, good, then the test stops at the fourth request.
  Options o;
  o.exchangeLimit = 1s;
  o.afterFailure = 20ms;
  o.afterSuccess = 300ms;
  o.now = [] { return kServerTime; };
  // Set through opts so that makeClock uses these periods instead of its hour-long defaults.
  opts = o;
  auto clk = makeClock(kServerTime);
  auto child = ctx.Child();
  // Request 2 gets a good answer. Requests 0, 1 and 3 get a first byte of 0xE4, which is 192 or
  // more, so ReadAnswer refuses them.
  server.reply = [](std::size_t k) { return std::optional<Bytes>(answerAt(kServerTime, k == 2 ? 0x24 : 0xE4)); };
  server.seen = [&](std::size_t k) {
    // Cancelling after the fourth answer ends Run before it can make a fifth request.
    if (k == 3) child.Cancel();
  };
  auto start = steady_clock::now();
  run([&]() -> awaitable<void> { co_await clk->Run(child); });
  ASSERT_EQ(server.times.size(), 4u);
  // gap(0) runs from the start of Run to its first request, and each later gap runs between two
  // requests.
  auto gap = [&](std::size_t k) { return server.times[k] - (k == 0 ? start : server.times[k - 1]); };
  EXPECT_GE(gap(0), 20ms);  // Run starts unsynced: the short wait first
  EXPECT_GE(gap(1), 20ms);
  EXPECT_LT(gap(1), 300ms);
  EXPECT_GE(gap(2), 20ms);
  EXPECT_LT(gap(2), 300ms);
  EXPECT_GE(gap(3), 300ms);  // after the good answer, the long wait
}

TEST_F(ClockTest, CancellationEndsRunsWait) {
  // Without opts the waits last an hour, so only cancellation can end Run within the test's limit.
  auto clk = makeClock(kServerTime);  // waits an hour either way
  auto child = ctx.Child();
  auto start = steady_clock::now();
  run([&]() -> awaitable<void> {
    asio::steady_timer t(io, 20ms);
    t.async_wait([&](boost::system::error_code) { child.Cancel(); });
    co_await clk->Run(child);
  });
  EXPECT_LT(steady_clock::now() - start, 2s);
  // Run begins with a wait, so a cancel during that wait means no request was ever sent.
  EXPECT_TRUE(server.requests.empty());
}

TEST_F(ClockTest, NowAndStatusFromOtherThreads) {
  server.reply = [](std::size_t) { return std::optional<Bytes>(answerAt(kServerTime)); };
  auto clk = makeClock(kServerTime + 12500us);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    // Until the first check lands, synced is false and nothing is compared. After it, every check
    // sets the same 12.5 ms offset, so a synced Now must give kServerTime and Status must give 13.
    while (!stop) {
      auto [t, synced] = clk->Now();
      auto s = clk->Status();
      if (synced && (t != kServerTime || s.offsetMS != 13)) ADD_FAILURE() << "torn read";
    }
  });
  run([&]() -> awaitable<void> {
    for (int i = 0; i < 20; ++i) co_await clk->Check(ctx);
  });
  // stop is atomic because the reader thread polls it while this thread sets it.
  stop = true;
  reader.join();
  EXPECT_TRUE(clk->Now().second);
}

TEST(Clock, AddressesAndStatus) {
  base::Logger none;
  struct Case {
    std::string server, addr, host;
  } cases[] = {
      {"pool.ntp.org", "pool.ntp.org:123", "pool.ntp.org"},
      {"192.0.2.1:1234", "192.0.2.1:1234", "192.0.2.1"},
      {"2001:db8::1", "[2001:db8::1]:123", "2001:db8::1"},
      {"[2001:db8::1]:123", "[2001:db8::1]:123", "2001:db8::1"},
  };
  // These cases only build a clock and read it; no check runs, so no network is needed.
  for (const auto& c : cases) {
    Clock clk(c.server, none);
    EXPECT_EQ(clk.Addr(), c.addr);
    EXPECT_EQ(clk.Status(), (Status{c.host, false, 0}));
    EXPECT_FALSE(clk.Now().second);
  }
}

TEST(Clock, IPv6Loopback) {
  asio::io_context io;
  boost::system::error_code ec;
  udp::socket probe(io);
  probe.open(udp::v6(), ec);
  if (!ec) probe.bind(udp::endpoint(asio::ip::make_address("::1"), 0), ec);
  // A host without an IPv6 loopback skips the test instead of failing it.
  if (ec) GTEST_SKIP() << "no IPv6 loopback here: " << ec.message();
  probe.close();

  // io is declared first, so it outlives the server's sockets.
  FakeServer server(io, udp::endpoint(asio::ip::make_address("::1"), 0));
  server.reply = [](std::size_t) { return std::optional<Bytes>(answerAt(kServerTime)); };
  Options o;
  // The computer is 12.5 ms behind the server, which gives an offset of -12.5 ms, shown as -13.
  o.now = [] { return kServerTime - 12500us; };
  Clock clk(server.addr(), base::Logger(), o);
  auto ctx = base::Context::Background(io.get_executor());
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        co_await clk.Check(ctx);
        done = true;
        io.stop();
      },
      asio::detached);
  io.run_for(5s);
  ASSERT_TRUE(done);
  // The host in Status drops the brackets that addr() put around ::1.
  EXPECT_EQ(clk.Status(), (Status{"::1", true, -13}));
}

}  // namespace
}  // namespace tallywick::clock

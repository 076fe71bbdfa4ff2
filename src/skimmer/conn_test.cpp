/*
 * Tests Conn against real loopback sockets inside RunCoroutine: address forms and a refused dial,
 * write and read deadlines, a parent scope's cancellation ending blocked operations, and the
 * one-write-at-a-time rule. Each connection gets its own Fixture, and each test ends it with
 * close(), because Conn's watch task runs in the fixture's task group and must finish before the
 * Conn is dropped.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/testing.hpp"
#include "skimmer/conn.hpp"

namespace tallywick::skimmer {
namespace {

using namespace std::chrono_literals;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

using base::testing::RunCoroutine;

// A Conn with its scope and task group, ended and waited for by close().
struct Fixture {
  // Members are built in declaration order, so root, scope and tasks exist before conn, whose
  // constructor takes scope and starts its watch task in tasks.
  explicit Fixture(const asio::any_io_executor& ex)
      : root(base::Context::Background(ex)), scope(root.Child()), tasks(ex), conn(scope, tasks) {}
  // Cancelling first is what ends the watch task; waiting on tasks without it would block until
  // the next deadline, and dropping the Conn without waiting would leave the watch using a
  // destroyed object.
  awaitable<void> close() {
    scope.Cancel();
    co_await tasks.Wait();
  }
  base::Context root, scope;
  base::TaskGroup tasks;
  Conn conn;
};

TEST(Conn, DialsAddressForms) {
  RunCoroutine([](asio::any_io_executor ex) -> awaitable<void> {
    // Port 0 lets the system pick a free port. These acceptors never call accept, so the
    // connection completes in the listen queue and Dial still succeeds.
    tcp::acceptor v4(ex, {asio::ip::address_v4::loopback(), 0});
    tcp::acceptor v6(ex, {asio::ip::address_v6::loopback(), 0});
    auto p4 = std::to_string(v4.local_endpoint().port());
    auto p6 = std::to_string(v6.local_endpoint().port());
    struct Case {
      std::string addr, err;
    };
    const Case cases[] = {
        {"127.0.0.1:" + p4, ""},
        {"[::1]:" + p6, ""},
        {"localhost:" + p4, ""},  // through the resolver
        {"127.0.0.1", "dial 127.0.0.1: missing port in address"},
        {"::1:" + p6, "dial ::1:" + p6 + ": too many colons in address"},
        {"[::1]" + p6, "dial [::1]" + p6 + ": missing port in address"},
        {"[::1:" + p6, "dial [::1:" + p6 + ": missing \"]\" in address"},
        {"127.0.0.1:", "dial 127.0.0.1:: missing port in address"},
    };
    for (const auto& c : cases) {
      // A fresh Fixture per case keeps a connection closed by one case's failure from affecting
      // the next.
      Fixture f(ex);
      auto err = co_await f.conn.Dial(c.addr, 2s);
      EXPECT_EQ(err.Text(), c.err) << c.addr;
      co_await f.close();
    }
    // Refused: a port with nobody listening.
    tcp::acceptor gone(ex, {asio::ip::address_v4::loopback(), 0});
    auto port = gone.local_endpoint().port();
    gone.close();
    Fixture f(ex);
    auto err = co_await f.conn.Dial("127.0.0.1:" + std::to_string(port), 2s);
    EXPECT_EQ(err.Text(), "dial 127.0.0.1:" + std::to_string(port) + ": connection refused");
    co_await f.close();
  });
}

// A peer that accepts and then neither reads nor writes: a large write blocks
// once the socket buffers are full, and a read waits.
struct StuckPeer {
  explicit StuckPeer(const asio::any_io_executor& ex)
      : acc(ex, {asio::ip::address_v4::loopback(), 0}), peer(ex) {}
  std::string addr() const { return "127.0.0.1:" + std::to_string(acc.local_endpoint().port()); }
  tcp::acceptor acc;
  tcp::socket peer;
};

TEST(Conn, WriteAndReadDeadlines) {
  RunCoroutine([](asio::any_io_executor ex) -> awaitable<void> {
    StuckPeer p(ex);
    Fixture f(ex);
    auto dialed = co_await f.conn.Dial(p.addr(), 2s);
    EXPECT_FALSE(dialed);
    p.peer = co_await p.acc.async_accept(use_awaitable);
    // 16 << 20 is 16 MiB. That is far more than the socket buffers hold while the peer reads
    // nothing, so the write must block.
    const std::string big(16 << 20, 'x');
    auto start = Clock::now();
    auto err = co_await f.conn.Write(big, 100ms);
    EXPECT_EQ(err.Text(), "write: timed out after 100ms");
    EXPECT_TRUE(base::Is(err, ErrTimeout));
    // A bound far above 100ms shows that the deadline cut the write short.
    EXPECT_LT(Clock::now() - start, 2s);
    // The connection is closed now, for reads too, with the same cause.
    auto [line, rerr] = co_await f.conn.ReadLine(1h);
    EXPECT_EQ(rerr.Text(), "write: timed out after 100ms");
    co_await f.close();

    // A read deadline covers the whole line, however it trickles in.
    Fixture g(ex);
    dialed = co_await g.conn.Dial(p.addr(), 2s);
    EXPECT_FALSE(dialed);
    p.peer = co_await p.acc.async_accept(use_awaitable);
    // Two bytes with no LF leave the reader holding part of a line. The deadline is counted from
    // the call, so the read still ends at 150ms.
    co_await asio::async_write(p.peer, asio::buffer(std::string_view("ab")), use_awaitable);
    start = Clock::now();
    auto [l2, e2] = co_await g.conn.ReadLine(150ms);
    EXPECT_EQ(e2.Text(), "read: timed out after 150ms");
    EXPECT_GE(Clock::now() - start, 150ms);
    co_await g.close();
  });
}

TEST(Conn, ScopeEndEndsBlockedReadAndWriteAtOnce) {
  RunCoroutine([](asio::any_io_executor ex) -> awaitable<void> {
    StuckPeer p(ex);
    Fixture f(ex);
    auto dialed = co_await f.conn.Dial(p.addr(), 2s);
    EXPECT_FALSE(dialed);
    p.peer = co_await p.acc.async_accept(use_awaitable);
    // A separate group lets the write and the read block at the same time on one Conn.
    base::TaskGroup both(ex);
    base::Error rerr, werr;
    const std::string big(16 << 20, 'x');
    both.Spawn([&]() -> awaitable<void> { werr = co_await f.conn.Write(big, 1h); });
    both.Spawn([&]() -> awaitable<void> {
      auto [line, err] = co_await f.conn.ReadLine(1h);
      rerr = err;
    });
    // The pause gives both tasks time to reach their blocked socket calls before the cancel.
    co_await base::Sleep(f.root, 50ms);
    auto start = Clock::now();
    // Cancelling root, the parent of f.scope, must reach the Conn through its child scope. Both
    // calls then end well within 500ms against one-hour limits.
    f.root.Cancel();  // the parent ends the connection's scope
    co_await both.Wait();
    EXPECT_LT(Clock::now() - start, 500ms);
    EXPECT_TRUE(base::Is(werr, ErrClosed)) << werr.Text();
    EXPECT_TRUE(base::Is(rerr, ErrClosed)) << rerr.Text();
    co_await f.close();
  });
}

TEST(Conn, OneWriteAtATime) {
  RunCoroutine([](asio::any_io_executor ex) -> awaitable<void> {
    StuckPeer p(ex);
    Fixture f(ex);
    auto dialed = co_await f.conn.Dial(p.addr(), 2s);
    EXPECT_FALSE(dialed);
    p.peer = co_await p.acc.async_accept(use_awaitable);
    base::TaskGroup g(ex);
    const std::string big(16 << 20, 'x');
    g.Spawn([&]() -> awaitable<void> { co_await f.conn.Write(big, 1h); });
    co_await base::Sleep(f.root, 20ms);
    auto err = co_await f.conn.Write("x", 1h);
    EXPECT_EQ(err.Text(), "write: another write is under way");
    // The close comes before g.Wait because the first write is blocked with a one-hour limit and
    // only the scope's end releases it. Waiting on g first would hang.
    co_await f.close();
    co_await g.Wait();
  });
}

}  // namespace
}  // namespace tallywick::skimmer

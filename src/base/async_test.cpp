/*
 * Tests the coroutine tools on an Asio executor: Context cancellation down to children, across
 * threads and into blocked I/O; Queue's bounded push, close and racing pop; and TaskGroup's
 * waiting on spawned tasks.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/testing.hpp"
#include "base/context.hpp"
#include "base/queue.hpp"
#include "base/task_group.hpp"

namespace tallywick::base {
namespace {

using namespace std::chrono_literals;
using asio::awaitable;
using asio::use_awaitable;

using base::testing::RunCoroutine;

TEST(Context, CancelReachesChildrenAndCallbacksOnce) {
  asio::io_context io;
  auto root = Context::Background(io.get_executor());
  auto child = root.Child();
  auto grandchild = child.Child();
  int calls = 0;
  auto reg = grandchild.OnCancel([&] { ++calls; });
  auto dropped = child.OnCancel([&] { calls += 100; });
  // Resetting the registration drops its callback, so calls ends at 1 rather than 101.
  dropped.Reset();
  EXPECT_FALSE(grandchild.Cancelled());
  child.Cancel();
  // A second Cancel must not run the callbacks again.
  child.Cancel();
  io.poll();
  EXPECT_FALSE(root.Cancelled());
  EXPECT_TRUE(child.Cancelled());
  EXPECT_TRUE(grandchild.Cancelled());
  EXPECT_EQ(calls, 1);
  // A callback added after the end runs at once.
  auto late = child.OnCancel([&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

TEST(Context, DroppedChildrenDoNotPileUpInTheParent) {
  asio::io_context io;
  auto root = Context::Background(io.get_executor());
  std::weak_ptr<int> witness;
  // Each child and its registration end with the iteration; the weak pointer expiring shows root
  // keeps neither the callback nor the token it holds.
  for (int i = 0; i < 1000; ++i) {
    auto child = root.Child();
    auto token = std::make_shared<int>(i);
    witness = token;
    auto reg = child.OnCancel([token] {});
  }
  EXPECT_TRUE(witness.expired());
  root.Cancel();
  io.poll();
}

TEST(Context, CancelFromAnotherThreadEndsASleepAtOnce) {
  RunCoroutine([](Executor ex) -> awaitable<void> {
    auto ctx = Context::Background(ex);
    // The context is copied into the thread, which cancels it while the coroutine is asleep on the
    // executor.
    std::thread t([ctx] {
      std::this_thread::sleep_for(20ms);
      ctx.Cancel();
    });
    auto start = std::chrono::steady_clock::now();
    // Sleep returns false when the context ends before the hour, and the 2-second bound shows the
    // wake-up is prompt.
    bool slept = co_await Sleep(ctx, 1h);
    EXPECT_FALSE(slept);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    t.join();
    EXPECT_FALSE(co_await Sleep(ctx, 1ms));  // already ended
    co_await ctx.Done();
  });
}

TEST(Context, CancelClosesABlockedRead) {
  RunCoroutine([](Executor ex) -> awaitable<void> {
    auto ctx = Context::Background(ex);
    asio::ip::tcp::acceptor acc(ex, {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::socket client(ex);
    co_await client.async_connect(acc.local_endpoint(), use_awaitable);
    // server is kept alive so the read cannot end by the peer closing; only the cancel callback's
    // close can end it.
    auto server = co_await acc.async_accept(use_awaitable);
    auto reg = ctx.OnCancel([&client] {
      boost::system::error_code ignored;
      client.close(ignored);
    });
    asio::steady_timer later(ex, 10ms);
    // After 10 ms the timer cancels ctx, whose callback closes client while the read is waiting.
    later.async_wait([ctx](auto) { ctx.Cancel(); });
    char buf[16];
    boost::system::error_code ec;
    co_await client.async_read_some(asio::buffer(buf), asio::redirect_error(use_awaitable, ec));
    EXPECT_TRUE(ec);
  });
}

TEST(Queue, ProducerWaitsWhileFullAndGivesUpWhenItsScopeEnds) {
  RunCoroutine([](Executor ex) -> awaitable<void> {
    auto ctx = Context::Background(ex);
    // Capacity 2: one Push and one TryPush fill it, so a third TryPush fails without waiting.
    Queue<int> q(2);
    EXPECT_TRUE(co_await q.Push(ctx, 1));
    EXPECT_TRUE(q.TryPush(2));
    EXPECT_FALSE(q.TryPush(3));

    // A waiting producer gets in once there is room, in order.
    TaskGroup g(ex);
    std::vector<int> got;
    g.Spawn([&]() -> awaitable<void> { EXPECT_TRUE(co_await q.Push(ctx, 3)); });
    // The pause lets the spawned Push start and block on the full queue, so the size is still 2.
    co_await Sleep(ctx, 5ms);
    EXPECT_EQ(q.Size(), 2u);
    // Each Pop makes room, letting the waiting 3 in after 1 and 2.
    for (int i = 0; i < 3; ++i) got.push_back(*co_await q.Pop(ctx));
    co_await g.Wait();
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));

    // A producer blocked on a full queue returns false when its scope ends.
    q.TryPush(4);
    q.TryPush(5);
    auto producer = ctx.Child();
    bool pushed = true;
    g.Spawn([&]() -> awaitable<void> { pushed = co_await q.Push(producer, 6); });
    co_await Sleep(ctx, 5ms);
    // Cancelling only the producer's child context ends its Push with false and leaves 4 and 5 in
    // place.
    producer.Cancel();
    co_await g.Wait();
    EXPECT_FALSE(pushed);
    EXPECT_EQ(q.Size(), 2u);
  });
}

TEST(Queue, CloseDrainsThenEnds) {
  RunCoroutine([](Executor ex) -> awaitable<void> {
    auto ctx = Context::Background(ex);
    Queue<std::string> q(4);
    q.TryPush("a");
    TaskGroup g(ex);
    std::vector<std::string> got;
    g.Spawn([&]() -> awaitable<void> {
      while (auto v = co_await q.Pop(ctx)) got.push_back(*v);
    });
    co_await Sleep(ctx, 2ms);
    q.TryPush("b");
    // After Close the consumer still takes "a" and "b"; then Pop gives an empty value and its loop
    // ends.
    q.Close();
    EXPECT_FALSE(q.TryPush("c"));
    EXPECT_FALSE(co_await q.Push(ctx, "d"));
    co_await g.Wait();
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
  });
}

TEST(Queue, PopRacedAgainstATimerLosesNothing) {
  using namespace asio::experimental::awaitable_operators;
  RunCoroutine([](Executor ex) -> awaitable<void> {
    auto ctx = Context::Background(ex);
    Queue<int> q(1000);
    TaskGroup g(ex);
    g.Spawn([&]() -> awaitable<void> {
      for (int i = 0; i < 500; ++i) {
        co_await q.Push(ctx, i);
        if (i % 7 == 0) co_await Sleep(ctx, 100us);
      }
      q.Close();
    });
    std::vector<int> got;
    for (;;) {
      asio::steady_timer tick(ex, 50us);
      // Whichever finishes first wins and the other is cancelled; index 0 means Pop finished.
      auto r = co_await (q.Pop(ctx) || tick.async_wait(use_awaitable));
      if (r.index() == 0) {
        auto v = std::get<0>(r);
        // An empty value means the queue is closed and drained.
        if (!v) break;
        got.push_back(*v);
      }
    }
    co_await g.Wait();
    std::vector<int> want;
    for (int i = 0; i < 500; ++i) want.push_back(i);
    // All 500 in order proves a Pop cancelled by the timer never took an item with it.
    EXPECT_EQ(got, want);
  });
}

TEST(TaskGroup, WaitReturnsWhenEveryTaskHasEnded) {
  RunCoroutine([](Executor ex) -> awaitable<void> {
    auto ctx = Context::Background(ex);
    TaskGroup g(ex);
    co_await g.Wait();  // empty: at once
    int done = 0;
    for (int i = 1; i <= 3; ++i)
      g.Spawn([&, i]() -> awaitable<void> {
        co_await Sleep(ctx, std::chrono::milliseconds(i));
        ++done;
      });
    EXPECT_EQ(g.Running(), 3u);
    co_await g.Wait();
    EXPECT_EQ(done, 3);
    EXPECT_EQ(g.Running(), 0u);

    // Cancelling the scope ends long waits at once.
    for (int i = 0; i < 3; ++i) g.Spawn([&]() -> awaitable<void> { co_await Sleep(ctx, 1h); });
    // All three sleep on ctx, so cancelling it ends them at once and Wait returns.
    ctx.Cancel();
    co_await g.Wait();
  });
}

}  // namespace
}  // namespace tallywick::base

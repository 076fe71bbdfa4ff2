// Test helper for coroutine code: runs one coroutine on a fresh io_context.
// Test-only; include it from *_test.cpp files.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>

#include "base/context.hpp"

namespace tallywick::base::testing {

// Runs body(executor) to its end; fails the test if it takes longer than limit.
template <typename F>
void RunCoroutine(F body, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  boost::asio::io_context io;
  bool finished = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await body(io.get_executor());
        finished = true;
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run_for(limit);
  EXPECT_TRUE(finished) << "did not finish in time";
}

// Runs body(ctx) to its end with a context of its own; cancelAfter above zero
// cancels that context after so long. When body has not ended within limit
// the test fails with what, and onStuck runs (to stop whatever would post to
// the dead io_context) before the leftover work is drained. True when body
// ended.
template <typename F>
bool RunWithContext(F body, std::chrono::milliseconds cancelAfter, std::chrono::milliseconds limit,
                    const char* what, const std::function<void()>& onStuck) {
  boost::asio::io_context io;
  bool finished = false;
  auto ctx = Context::Background(io.get_executor());
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await body(ctx);
        finished = true;
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  if (cancelAfter.count() > 0) {
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          co_await Sleep(Context::Background(io.get_executor()), cancelAfter);
          ctx.Cancel();
        },
        [](std::exception_ptr) {});
  }
  io.run_for(limit);
  if (!finished) {
    ADD_FAILURE() << what << " within " << limit.count() << "ms";
    if (onStuck) onStuck();
    io.restart();
    io.poll();
  }
  return finished;
}

}  // namespace tallywick::base::testing

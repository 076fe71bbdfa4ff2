// Test helper for coroutine code: runs one coroutine on a fresh io_context.
// Test-only; include it from *_test.cpp files.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>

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

}  // namespace tallywick::base::testing

// Runs a plain function on another executor (the worker pool) and resumes the
// calling coroutine with its result on its own executor.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>

namespace tallywick::base {

// f lives in this coroutine's frame and the inner coroutine holds only a
// reference to it. GCC 12 copies the closure of a lambda handed to co_spawn
// inside a co_await expression byte for byte, which breaks captured strings;
// a closure of one reference survives that.
template <typename Executor, typename F>
boost::asio::awaitable<std::invoke_result_t<F&>> Offload(Executor ex, F f) {
  using R = std::invoke_result_t<F&>;
  co_return co_await boost::asio::co_spawn(
      ex, [&f]() -> boost::asio::awaitable<R> { co_return f(); }, boost::asio::use_awaitable);
}

}  // namespace tallywick::base

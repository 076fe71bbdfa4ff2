// Counts the coroutines it started and lets a task wait until all have ended,
// so that an owner returns only after nothing of it is left running.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

#include "base/context.hpp"

namespace tallywick::base {

class TaskGroup {
 public:
  explicit TaskGroup(Executor ex);

  // Starts task on the executor. An exception escaping a task is a bug: it is
  // rethrown out of the io_context's run so that it cannot pass unseen.
  void Spawn(asio::awaitable<void> task);
  // Starts the coroutine that f returns, keeping f (and so its captures)
  // alive until the coroutine ends. Use this for lambdas with captures.
  template <typename F>
  void Spawn(F&& f) {
    ++s_->running;
    asio::co_spawn(s_->ex, std::forward<F>(f), done(s_));
  }

  // Completes once no task of the group is running.
  asio::awaitable<void> Wait();

  std::size_t Running() const;

 private:
  struct State;
  static std::function<void(std::exception_ptr)> done(std::shared_ptr<State> s);

  struct State {
    Executor ex;
    std::size_t running = 0;
    Waiters idle;
  };
  std::shared_ptr<State> s_;
};

}  // namespace tallywick::base

/*
 * Starts coroutines on one executor and counts them in shared state, which each completion handler
 * keeps alive. Wait parks until that count falls to zero.
 */
#include "base/task_group.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>

namespace tallywick::base {

TaskGroup::TaskGroup(Executor ex) : s_(std::make_shared<State>()) { s_->ex = std::move(ex); }

void TaskGroup::Spawn(asio::awaitable<void> task) {
  // Counted before co_spawn, so Wait never sees zero while this task is pending.
  ++s_->running;
  asio::co_spawn(s_->ex, std::move(task), done(s_));
}

std::function<void(std::exception_ptr)> TaskGroup::done(std::shared_ptr<State> s) {
  return [s = std::move(s)](std::exception_ptr e) {
    if (--s->running == 0) s->idle.NotifyAll();
    if (e) std::rethrow_exception(e);
  };
}

asio::awaitable<void> TaskGroup::Wait() {
  auto s = s_;
  while (s->running > 0) co_await s->idle.Park();
}

std::size_t TaskGroup::Running() const { return s_->running; }

}  // namespace tallywick::base

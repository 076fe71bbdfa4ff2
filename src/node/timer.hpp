// A re-armable timer for the node's loop: a task of its own calls fire at
// each deadline; Start and Stop take effect at once, whatever the task is
// doing, because the task always re-arms from the stored deadline.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>

#include "base/context.hpp"
#include "base/timefmt.hpp"

namespace tallywick::node {

class Timer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Timer(const base::Executor& ex) : t_(ex) {}

  // Fires after first, then every period when period is above zero (a
  // ticker: a late tick does not shift the later ones; missed ones are dropped).
  // A time past the clock's range never comes: the timer then stays quiet.
  void Start(Clock::duration first, Clock::duration period = Clock::duration::zero()) {
    deadline_ = base::Later(Clock::now(), first);
    period_ = period;
    t_.cancel();
  }
  void Stop() {
    deadline_ = Clock::time_point::max();
    t_.cancel();
  }
  bool Running() const { return deadline_ != Clock::time_point::max(); }
  Clock::duration Period() const { return period_; }

  // The timer's task: until ctx ends, calls fire at every deadline.
  boost::asio::awaitable<void> Run(base::Context ctx, std::function<void()> fire) {
    auto reg = ctx.OnCancel([this] { t_.cancel(); });
    while (!ctx.Cancelled()) {
      t_.expires_at(deadline_);
      boost::system::error_code ec;
      co_await t_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      if (ctx.Cancelled()) break;
      auto now = Clock::now();
      if (now < deadline_) continue;  // moved or stopped meanwhile
      if (period_ > Clock::duration::zero()) {
        deadline_ = base::Later(deadline_, ((now - deadline_) / period_ + 1) * period_);
      } else {
        deadline_ = Clock::time_point::max();
      }
      fire();
    }
  }

 private:
  boost::asio::steady_timer t_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::duration period_{};
};

}  // namespace tallywick::node

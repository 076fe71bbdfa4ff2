// A bounded queue between tasks on the network thread: a producer waits while
// it is full and gives up when its scope ends; a consumer waits while it is
// empty. Executor thread only.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstddef>
#include <deque>
#include <optional>

#include "base/context.hpp"

namespace tallywick::base {

template <typename T>
class Queue {
 public:
  explicit Queue(std::size_t capacity) : cap_(capacity ? capacity : 1) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Adds v, waiting while the queue is full. False (v dropped) when the queue
  // is closed or ctx ends before there is room.
  asio::awaitable<bool> Push(const Context& ctx, T v) {
    // (co_await stays out of compound conditions: GCC 12 miscompiles those.)
    while (!closed_ && items_.size() >= cap_) {
      if (ctx.Cancelled()) co_return false;
      bool stop = co_await cancelledHere();
      if (stop) co_return false;
      co_await notFull_.Park(&ctx);
    }
    if (closed_ || ctx.Cancelled()) co_return false;
    items_.push_back(std::move(v));
    notEmpty_.NotifyAll();
    co_return true;
  }

  // Adds v only if there is room now.
  bool TryPush(T v) {
    if (closed_ || items_.size() >= cap_) return false;
    items_.push_back(std::move(v));
    notEmpty_.NotifyAll();
    return true;
  }

  // Takes the oldest item, waiting while there is none. Nothing when the queue
  // is closed and empty, when ctx ends, or when the awaiting coroutine is
  // cancelled (then no item is taken, so none is lost).
  asio::awaitable<std::optional<T>> Pop(const Context& ctx) {
    while (items_.empty() && !closed_) {
      if (ctx.Cancelled()) co_return std::nullopt;
      co_await notEmpty_.Park(&ctx);
      bool stop = co_await cancelledHere();
      if (stop) co_return std::nullopt;
    }
    co_return TryPop();
  }

  std::optional<T> TryPop() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> v(std::move(items_.front()));
    items_.pop_front();
    notFull_.NotifyAll();
    return v;
  }

  // Refuses further pushes and wakes every waiter; items already queued can
  // still be taken.
  void Close() {
    closed_ = true;
    notEmpty_.NotifyAll();
    notFull_.NotifyAll();
  }

  bool Closed() const { return closed_; }
  std::size_t Size() const { return items_.size(); }
  std::size_t Capacity() const { return cap_; }

 private:
  static asio::awaitable<bool> cancelledHere() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
  }

  std::size_t cap_;
  bool closed_ = false;
  std::deque<T> items_;
  Waiters notEmpty_, notFull_;
};

}  // namespace tallywick::base

// A lock for coroutines on the network thread that may be held across a
// wait: a settings save holds it while nodes stop and start, and any other
// task that wants it parks instead of blocking the thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/context.hpp"

namespace tallywick::app {

class Lock {
 public:
  // Completes once the lock is this coroutine's. Network thread only.
  boost::asio::awaitable<void> acquire() {
    while (held_) co_await waiting_.Park();
    held_ = true;
  }
  void release() {
    held_ = false;
    waiting_.NotifyAll();
  }
  bool held() const { return held_; }

 private:
  bool held_ = false;
  base::Waiters waiting_;
};

// Releases the lock when the scope ends.
class Held {
 public:
  explicit Held(Lock& l) : l_(&l) {}
  ~Held() { release(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  void release() {
    if (l_) l_->release();
    l_ = nullptr;
  }

 private:
  Lock* l_;
};

}  // namespace tallywick::app

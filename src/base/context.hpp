// Cancellation scopes for the tasks on the network thread.
//
// Every socket, timer and coroutine of the program runs on one io_context,
// driven by one thread (the network thread). A Context is a cancellable scope
// with a parent: cancelling a parent cancels its children. Work that must end
// at once on cancellation (a blocked read, a dial, a wait) registers a callback
// with OnCancel that closes its socket or cancels its timer.
//
// Threading: Cancel and Cancelled may be called from any thread; everything
// else (Child, OnCancel, dropping a Registration, Done) belongs to the
// executor's thread. Callbacks always run on the executor's thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace tallywick::base {

namespace asio = boost::asio;
using Executor = asio::any_io_executor;

class Context {
  struct State;

 public:
  // Unregisters its callback when dropped. Move-only.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& o) noexcept;
    Registration& operator=(Registration&& o) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();
    void Reset();

   private:
    friend class Context;
    Registration(std::weak_ptr<State> state, std::uint64_t id);
    std::weak_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  // A root scope on this executor; it ends only when cancelled.
  static Context Background(Executor ex);

  // A scope that ends when this one ends, or when cancelled itself.
  Context Child() const;

  // Ends this scope and all its children. Idempotent; any thread.
  void Cancel() const;
  bool Cancelled() const;
  const Executor& GetExecutor() const;

  // Runs fn (on the executor's thread) when the scope ends, or at once if it
  // has ended already. fn must not throw.
  [[nodiscard]] Registration OnCancel(std::function<void()> fn) const;

  // Completes when the scope ends.
  asio::awaitable<void> Done() const;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// Waits d; true when the whole wait passed, false when ctx ended first (at once).
asio::awaitable<bool> Sleep(const Context& ctx, std::chrono::steady_clock::duration d);

// Coroutines parked until NotifyAll, a building block for queues and groups.
// Executor thread only.
class Waiters {
 public:
  // Parks until NotifyAll, until ctx (when given) ends, or until the awaiting
  // coroutine is cancelled. Callers re-check their condition afterwards.
  asio::awaitable<void> Park(const Context* ctx = nullptr);
  void NotifyAll();
  bool Empty() const { return parked_.empty(); }

 private:
  std::vector<asio::steady_timer*> parked_;
};

}  // namespace tallywick::base

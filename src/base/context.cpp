/*
 * Implements cancellation scopes as shared State objects: a Context is a handle to one State, and
 * copies share it. Cancel sets an atomic flag once, then dispatches the run of all callbacks onto
 * the state's executor. OnCancel stores each callback under an increasing id, and the returned
 * Registration can later erase it through a weak pointer. A child scope hooks itself into its
 * parent with an ordinary OnCancel callback, held in the child's own state, so cancelling the
 * parent reaches the child while the child lives. Done, Sleep and Waiters::Park each wait on a
 * steady_timer that a cancel callback, or NotifyAll, cancels.
 */
#include "base/context.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <map>

namespace tallywick::base {

struct Context::State : std::enable_shared_from_this<Context::State> {
  explicit State(Executor e) : ex(std::move(e)) {}

  Executor ex;
  std::atomic<bool> cancelled{false};
  bool ran = false;  // callbacks taken; executor thread only
  // Ids start at 1 because a Registration uses id 0 to mean it holds nothing.
  std::uint64_t next = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  // This is dropped together with the child's State, and its destructor erases the hook from the
  // parent's map, so a child that is gone leaves nothing behind in its parent.
  Registration inParent;  // keeps the child hooked to its parent while it lives

  // Executor thread. Runs each callback once; a callback may drop other
  // registrations, so each is taken out of the map before it runs.
  void runCallbacks() {
    ran = true;
    while (!callbacks.empty()) {
      auto it = callbacks.begin();
      // The callback is moved out and erased before it is called, so a callback that resets
      // another Registration finds a consistent map; begin() is read again each round because the
      // map may have shrunk.
      auto fn = std::move(it->second);
      callbacks.erase(it);
      fn();
    }
  }
};

Context::Registration::Registration(std::weak_ptr<State> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

Context::Registration::Registration(Registration&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) {
  // Zeroing the source's id keeps its destructor from erasing the callback that now belongs to
  // this object.
  o.id_ = 0;
}

Context::Registration& Context::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    // Drops this object's own callback before taking over the other one.
    Reset();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

Context::Registration::~Registration() { Reset(); }

void Context::Registration::Reset() {
  if (id_ != 0) {
    // A state that is already gone has nothing to erase; an id that runCallbacks has already taken
    // out makes erase do nothing.
    if (auto s = state_.lock()) s->callbacks.erase(id_);
  }
  state_.reset();
  id_ = 0;
}

Context Context::Background(Executor ex) { return Context(std::make_shared<State>(std::move(ex))); }

Context Context::Child() const {
  auto child = std::make_shared<State>(s_->ex);
  std::weak_ptr<State> weak = child;
  // The callback holds only a weak pointer, so the parent's map does not keep the child alive;
  // when the parent ends first, the child is cancelled through a temporary Context around the
  // locked state.
  child->inParent = OnCancel([weak] {
    if (auto c = weak.lock()) Context(c).Cancel();
  });
  return Context(child);
}

void Context::Cancel() const {
  // exchange returns the previous flag, so only the first Cancel of a scope dispatches the run,
  // and every later call returns here.
  if (s_->cancelled.exchange(true)) return;
  // The lambda holds its own shared_ptr, which keeps the state alive until the queued run has
  // finished.
  asio::dispatch(s_->ex, [s = s_] { s->runCallbacks(); });
}

bool Context::Cancelled() const { return s_->cancelled.load(); }

const Executor& Context::GetExecutor() const { return s_->ex; }

Context::Registration Context::OnCancel(std::function<void()> fn) const {
  // After Cancel the dispatched run may still be pending; a callback added
  // now runs at once either way.
  if (s_->cancelled.load()) {
    fn();
    return {};
  }
  auto id = s_->next++;
  s_->callbacks.emplace(id, std::move(fn));
  return Registration(s_, id);
}

asio::awaitable<void> Context::Done() const {
  if (Cancelled()) co_return;
  // A timer set to the largest time point never expires by itself; only the cancel callback ends
  // this wait.
  asio::steady_timer t(s_->ex, asio::steady_timer::time_point::max());
  // reg lives until the coroutine ends, so the callback that holds t by reference is unregistered
  // before t is destroyed.
  auto reg = OnCancel([&t] { t.cancel(); });
  boost::system::error_code ec;
  // The aborted wait reports its error into ec instead of throwing.
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<bool> Sleep(const Context& ctx, std::chrono::steady_clock::duration d) {
  if (ctx.Cancelled()) co_return false;
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  auto reg = ctx.OnCancel([&t] { t.cancel(); });
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // The scope is checked again because Cancel may have set the flag from another thread while the
  // dispatched callback is still queued.
  co_return !ctx.Cancelled() && !ec;
}

asio::awaitable<void> Waiters::Park(const Context* ctx) {
  if (ctx && ctx->Cancelled()) co_return;
  asio::steady_timer t(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  // parked_ holds raw pointers to timers that live in coroutine frames; each entry is removed
  // after its wait, unless NotifyAll has already taken the list.
  parked_.push_back(&t);
  Context::Registration reg;
  // Without ctx, reg stays empty, and only NotifyAll or cancelling the coroutine ends the wait.
  if (ctx) reg = ctx->OnCancel([&t] { t.cancel(); });
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // After NotifyAll the timer is no longer in parked_, so find may come up empty.
  auto it = std::find(parked_.begin(), parked_.end(), &t);
  if (it != parked_.end()) parked_.erase(it);
}

void Waiters::NotifyAll() {
  // The loop works on its own copy of the list, so changes made to parked_ during it do not
  // disturb the iteration.
  auto parked = std::move(parked_);
  // A moved-from vector is valid but unspecified, so clear makes sure it is empty.
  parked_.clear();
  for (auto* t : parked) t->cancel();
}

}  // namespace tallywick::base

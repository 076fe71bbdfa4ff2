/*
 * Serves spots to telnet users. Each accepted socket gets a reader coroutine (connection, talk,
 * request) that handles sign-in and commands, and a writer coroutine (write) that sends replies
 * and live lines. Spots enter through source and are published into one history under mu. Each
 * registered user keeps a cursor into that history, and its writer copies lines from the cursor
 * onward. The reader hands replies to the writer one at a time through reply and hasReply, and the
 * two wake each other through toWriter and toReader. A user more than opts.queue lines behind, or
 * whose write outlasts opts.writeLimit, is closed.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"
#include "localtelnet/internal.hpp"
#include "localtelnet/text.hpp"

namespace tallywick::localtelnet {
namespace {

using asio::ip::tcp;
using boost::system::error_code;
// With as_tuple, awaited operations hand back their error code instead of throwing, so each
// failure is handled where it happens.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

// Lines and reply text go out in writes of about this size, so that a burst
// costs few system calls and a user holds little memory.
constexpr std::size_t kBatch = 8192;

// The system's words for ec, lower case as our texts are.
std::string message(const error_code& ec) {
  // Only the first letter is lowered, and only when the second is not a capital: "Broken pipe"
  // becomes "broken pipe", while a message opening with an upper-case abbreviation is left as it
  // is.
  auto m = ec.message();
  if (m.size() > 1 && m[0] >= 'A' && m[0] <= 'Z' && !(m[1] >= 'A' && m[1] <= 'Z')) m[0] = char(m[0] - 'A' + 'a');
  return m;
}

std::string durationText(Duration d) {
  using namespace std::chrono;
  // A whole number of seconds prints as seconds and anything else as milliseconds: 2000ms gives
  // "2s", 200ms gives "200ms".
  if (d % seconds(1) == Duration::zero()) return fmt::format("{}s", duration_cast<seconds>(d).count());
  return fmt::format("{}ms", duration_cast<milliseconds>(d).count());
}

// Turns the node's watcher calls into published lines; only Spot does anything, and each spot
// becomes one line formatted with this spotter's ID.
class source final : public node::Watcher {
 public:
  source(std::shared_ptr<Server::Impl> s, std::string spotter) : s_(std::move(s)), spotter_(std::move(spotter)) {}
  void Result(const std::vector<std::uint64_t>&, std::string_view) override {}
  void Status(const node::Status&) override {}
  void Spot(const node::SpotEvent& e) override {
    // A held-back result is published as not sent; publish keeps such a line only when the feed is
    // "all".
    s_->publish(e.spot.mode, format(spotter_, e.spot, e.at), e.result != node::ResultHeldBack);
  }

 private:
  std::shared_ptr<Server::Impl> s_;
  std::string spotter_;
};

}  // namespace

// --- user ---------------------------------------------------------------

user::user(tcp::socket s, std::uint64_t n)
    : sock(std::move(s)),
      number(n),
      toWriter(sock.get_executor()),
      toReader(sock.get_executor()),
      deadline_(sock.get_executor()) {
  // remote_endpoint can fail, for instance when the peer is already gone; addr then stays empty
  // and only the log lines lack it.
  error_code ec;
  auto ep = sock.remote_endpoint(ec);
  if (!ec) addr = fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

void user::close(base::Error cause) {
  // Close acts at most once, so the first cause is the one kept in why and logged.
  if (closed) return;
  closed = true;
  why = std::move(cause);
  error_code ignored;
  // Closing the socket ends any pending read or write with an error, which is how a busy reader or
  // writer learns of it; the notifications wake either one if it is waiting instead.
  sock.close(ignored);
  deadline_.cancel();
  toWriter.Notify();
  toReader.Notify();
}

// The deadline timer is armed once and moved on lazily: a write that ends
// leaves it running, and when it fires for a write that has ended, or one
// that started later, it does nothing or waits on. Writes cost no timer work.
void user::arm(Duration limit) {
  armed_ = true;
  deadline_.expires_at(writeStart_ + limit);
  // The handler holds a shared pointer, so the user lives until the timer fires or close cancels
  // it.
  deadline_.async_wait([self = shared_from_this(), limit](const error_code& ec) {
    self->armed_ = false;
    if (ec || self->closed || !self->writing_) return;
    // With a 200ms limit: a write starts at 0 and ends at 50ms, and another starts at 150ms. The
    // timer fires at 200ms, finds now below 350ms and rearms for 350ms.
    if (std::chrono::steady_clock::now() >= self->writeStart_ + limit) {
      self->close(base::Wrapped(fmt::format("{} after {}", ErrTimeout.Text(), durationText(limit)), ErrTimeout));
    } else {
      self->arm(limit);
    }
  });
}

asio::awaitable<bool> user::send(std::string_view text, Duration limit) {
  if (closed) co_return false;
  writing_ = true;
  writeStart_ = std::chrono::steady_clock::now();
  // Only one wait is ever outstanding; a running timer carries over to this write and reads the
  // new writeStart_ when it fires.
  if (!armed_) arm(limit);
  auto [ec, n] = co_await asio::async_write(sock, asio::buffer(text.data(), text.size()), tuple);
  writing_ = false;
  if (ec) close(base::Error(message(ec)));
  // This is also false when the deadline closed the user while the write was pending.
  co_return !closed;
}

// --- the shared state ---------------------------------------------------

Server::Impl::Impl(Feed f, base::Logger l, base::Clock c, Options o)
    : log(std::move(l)),
      now(std::move(c)),
      opts([&] {
        // A queue of zero would drop each user at the first line published, so at least one line
        // may wait.
        o.queue = std::max<std::size_t>(o.queue, 1);
        // A waiting line must still be in the history when its writer takes it.
        o.history = std::max(o.history, o.queue);
        return o;
      }()),
      feed(std::move(f)),
      history(opts.keep, opts.history) {}

// Callers hold mu. Any number of changes before the post runs give a single report, and posting
// runs the callback outside the lock.
void Server::Impl::changed(const base::Executor& ex) {
  if (reporting) return;
  reporting = true;
  asio::post(ex, [self = shared_from_this()] { self->report(); });
}

void Server::Impl::report() {
  int n;
  {
    std::lock_guard lock(mu);
    reporting = false;
    n = static_cast<int>(users.size());
  }
  // Outside the lock: the page takes its own.
  if (onUsers) onUsers(n);
}

// Caller holds mu. The last user moves into slot i, so the order of users is not kept and the
// moved user's slot must be rewritten; closing the user also ends its writer.
void Server::Impl::drop(std::size_t i) {
  user* u = users[i];
  users[i] = users.back();
  users[i]->slot = i;
  users.pop_back();
  u->registered = false;
  changed(u->sock.get_executor());
  u->close(base::Wrapped(fmt::format("{} by {} lines", ErrBehind.Text(), opts.queue), ErrBehind));
}

void Server::Impl::publish(std::string_view mode, std::string_view text, bool sent) {
  std::lock_guard lock(mu);
  // A line not sent is never stored, so switching the feed to all later does not bring it back.
  if (!sent && feed != FeedAll) return;
  history.Add(now(), mode, text);
  auto next = history.Next();
  for (std::size_t i = 0; i < users.size();) {
    user* u = users[i];
    // Cursors and Next count lines published, so the difference is how many lines wait for this
    // user: with a queue of 1000, a cursor at 5 and Next at 1006 leave 1001 waiting, and the user
    // is dropped.
    if (next - u->cursor > opts.queue) {
      drop(i);  // moves the last user to i
      // i is not advanced, so the user moved into slot i is checked as well.
      continue;
    }
    // The writer copies the new line itself, under mu, when it wakes; nothing is copied here.
    u->toWriter.Notify();
    ++i;
  }
}

// Gives the same selection a sh/dx command would, as one string with no size limit; pruning first
// keeps expired lines out.
std::string Server::Impl::last(std::int64_t n, std::chrono::minutes d, std::string_view mode) {
  std::lock_guard lock(mu);
  auto t = now();
  history.Prune(t);
  std::string out;
  history.Copy(history.Start(t, n, d, mode), history.Next(), mode, out, SIZE_MAX);
  return out;
}

void Server::Impl::join(user& u) {
  std::lock_guard lock(mu);
  // Starting at Next means a user gets only lines published after its prompt, never the backlog.
  u.cursor = history.Next();
  u.slot = users.size();
  u.registered = true;
  users.push_back(&u);
  changed(u.sock.get_executor());
}

void Server::Impl::leave(user& u) {
  std::lock_guard lock(mu);
  // A user dropped by publish is already out of users, so leaving afterwards does nothing.
  if (!u.registered) return;
  users[u.slot] = users.back();
  users[u.slot]->slot = u.slot;
  users.pop_back();
  u.registered = false;
  changed(u.sock.get_executor());
}

void Server::Impl::take(user& u, std::string& out, std::size_t limit) {
  std::lock_guard lock(mu);
  // Copy returns where it stopped, so the cursor moves past what was copied; an unregistered user
  // gets no lines.
  if (u.registered) u.cursor = history.Copy(u.cursor, history.Next(), {}, out, limit);
}

std::size_t Server::Impl::registered() {
  std::lock_guard lock(mu);
  return users.size();
}

// --- a connection -------------------------------------------------------

asio::awaitable<void> Server::Impl::connection(base::Context ctx, base::TaskGroup& tasks, tcp::socket sock,
                                               std::uint64_t number) {
  auto u = std::make_shared<user>(std::move(sock), number);
  // Cancelling the server's context closes this user, which ends talk and the writer; the
  // registration lasts as long as this coroutine.
  auto reg = ctx.OnCancel([u] { u->close(base::Error("the server stopped")); });
  log.Debug("local telnet user", {{"addr", u->addr}, {"client", static_cast<unsigned long long>(number)}});
  // The writer runs in the server's task group and holds its own shared pointer to the user.
  tasks.Spawn(write(u));
  co_await talk(*u);
  leave(*u);
  // replyClosed lets the writer send a pending reply, such as the goodbye, and then stop. Waiting
  // for writerDone makes why final before it is logged, and keeps the connection counted in open
  // until both coroutines are done.
  u->replyClosed = true;
  u->toWriter.Notify();
  while (!u->writerDone) co_await u->toReader.Wait();
  if (base::Is(u->why, ErrBehind) || base::Is(u->why, ErrTimeout)) {
    log.Info("local telnet user dropped", {{"addr", u->addr}, {"err", u->why}});
  } else {
    log.Debug("local telnet user left", {{"addr", u->addr}, {"err", u->why}});
  }
  // Clearing full once below the limit lets the next refusal be logged again.
  --open;
  if (open < opts.connections) full = false;
}

asio::awaitable<bool> Server::Impl::talk(user& u) {
  // (co_await stays out of conditions: GCC 12 miscompiles some of those.)
  bool ok = co_await say(u, greeting(u.number));
  if (!ok) co_return false;
  auto call = co_await request(u);
  if (!call) co_return false;
  std::string ready = prompt(*call);
  ok = co_await say(u, ready);
  if (!ok) co_return false;
  join(u);
  for (;;) {
    auto line = co_await request(u);
    if (!line) co_return false;
    // EqualFold ignores case, so Bye and BYE end the session too; the goodbye's result does not
    // matter, as the session ends either way.
    if (base::EqualFold(*line, "bye")) {
      co_await say(u, std::string(goodbye));
      co_return true;
    }
    auto c = command(*line);
    if (!c.ok) {
      // An unrecognised line gets the help text and then the prompt again.
      ok = co_await say(u, std::string(help) + ready);
      if (!ok) co_return false;
      continue;
    }
    // A long answer goes out in pieces, so that a user holds a few kilobytes
    // of it at a time; lines published meanwhile are not part of it.
    std::uint64_t from, to;
    {
      std::lock_guard lock(mu);
      auto t = now();
      history.Prune(t);
      from = history.Start(t, c.n, c.d, c.mode);
      to = history.Next();
    }
    for (;;) {
      std::string part;
      {
        std::lock_guard lock(mu);
        // Each piece is about kBatch bytes, and the lock is held for one piece at a time, so
        // publishing is not held up by a long answer.
        from = history.Copy(from, to, c.mode, part, kBatch);
      }
      bool end = from >= to;
      // The prompt rides with the last piece; when there is nothing to list, that one piece is the
      // prompt alone.
      if (end) part += ready;
      // say waits until the writer has taken the piece, so only one piece at a time waits for this
      // user.
      ok = co_await say(u, std::move(part));
      if (!ok) co_return false;
      if (end) break;
    }
  }
}

// Hands one reply to the writer and waits until the writer has taken it or has ended. True means
// the reply is in the writer's buffer, not yet written; false means the writer ended first.
asio::awaitable<bool> Server::Impl::say(user& u, std::string text) {
  if (u.writerDone) co_return false;
  u.reply = std::move(text);
  u.hasReply = true;
  u.toWriter.Notify();
  while (u.hasReply && !u.writerDone) co_await u.toReader.Wait();
  co_return !u.hasReply;
}

asio::awaitable<std::optional<std::string>> Server::Impl::request(user& u) {
  for (;;) {
    // Read can stop at a line end partway through the buffer; inPos keeps the rest, so bytes after
    // one line become the next line before the socket is read again.
    if (u.inPos < u.inEnd) {
      std::size_t used = 0;
      auto got = u.req.Read(std::string_view(u.in.data() + u.inPos, u.inEnd - u.inPos), used);
      u.inPos += used;
      if (got == Request::Got::Line) co_return std::string(u.req.Text());
      if (got == Request::Got::End) {
        u.close(base::Error("the user ended the session"));
        co_return std::nullopt;
      }
    }
    if (u.closed) co_return std::nullopt;
    auto [ec, n] = co_await u.sock.async_read_some(asio::buffer(u.in), tuple);
    if (ec) {
      // eof means the user closed its side; any other error keeps the system's words.
      u.close(ec == asio::error::eof ? base::Error("the user closed the connection") : base::Error(message(ec)));
      co_return std::nullopt;
    }
    u.inPos = 0;
    u.inEnd = n;
  }
}

asio::awaitable<void> Server::Impl::write(std::shared_ptr<user> u) {
  std::string buf;
  for (;;) {
    if (u->closed) break;
    buf.clear();
    // A pending reply goes first in the buffer and live lines are appended after it, so one write
    // can carry both.
    if (u->hasReply) {
      buf += u->reply;
      u->reply.clear();
      u->hasReply = false;
      u->toReader.Notify();
    } else if (u->replyClosed) {
      break;
    }
    take(*u, buf, kBatch);
    // Nothing to send: wait for publish, say or close to notify.
    if (buf.empty()) {
      co_await u->toWriter.Wait();
      continue;
    }
    bool sent = co_await u->send(buf, opts.writeLimit);
    if (!sent) break;
  }
  // Closing here also ends a reader still waiting on the socket, and writerDone releases say and
  // connection.
  u->close(base::Error("the session ended"));
  u->writerDone = true;
  u->toReader.Notify();
}

// --- Server ---------------------------------------------------------------

Server::Server(Feed feed, base::Logger log, base::Clock now, Options opts)
    : impl_(std::make_shared<Impl>(std::move(feed), std::move(log), std::move(now), opts)) {}

Server::~Server() = default;

void Server::Users(std::function<void(int)> report) { impl_->onUsers = std::move(report); }

// Each call gives a new watcher sharing this server's state, so several spotters can feed one
// history.
std::shared_ptr<node::Watcher> Server::Source(std::string spotterID) {
  return std::make_shared<source>(impl_, std::move(spotterID));
}

void Server::SetFeed(Feed feed) {
  // publish reads feed under mu, so the change takes effect between two spots.
  std::lock_guard lock(impl_->mu);
  impl_->feed = std::move(feed);
}

asio::awaitable<void> Server::Serve(base::Context ctx, tcp::acceptor listener) {
  auto s = impl_;
  auto ex = co_await asio::this_coro::executor;
  // Closing the listener ends the pending accept with an error, which lets the loop see the
  // cancel.
  auto reg = ctx.OnCancel([&listener] {
    error_code ignored;
    listener.close(ignored);
  });
  base::TaskGroup tasks(ex);
  std::uint64_t number = 0;
  for (;;) {
    // number counts every accept, refused and failed ones included: a refused third connection
    // makes the next user #4.
    ++number;
    auto [ec, sock] = co_await listener.async_accept(tuple);
    // Cancelled is checked before ec, since the accept that ends on cancel always fails.
    if (ctx.Cancelled()) {
      error_code ignored;
      sock.close(ignored);
      break;
    }
    if (ec) {
      s->log.Warn("local telnet", {{"err", message(ec)}});
      // Waiting before the next accept keeps a lasting error from spinning the loop.
      co_await base::Sleep(ctx, s->opts.acceptRetry);
      continue;
    }
    if (s->open >= s->opts.connections) {
      error_code ignored;
      sock.close(ignored);
      // full allows one warning for each stretch at the limit; connection clears it when a slot
      // opens.
      if (!s->full) {
        s->full = true;
        s->log.Warn("local telnet",
                    {{"err", fmt::format("{} connections are open: more are refused", s->open)}});
      }
      continue;
    }
    ++s->open;
    error_code ignored;
    // no_delay sends small replies at once. A send buffer above zero caps what the system holds
    // for a slow user, so its lines wait in the history and count toward its queue.
    sock.set_option(tcp::no_delay(true), ignored);
    sock.set_option(asio::socket_base::keep_alive(true), ignored);
    if (s->opts.sendBuffer > 0) sock.set_option(asio::socket_base::send_buffer_size(s->opts.sendBuffer), ignored);
    tasks.Spawn(s->connection(ctx, tasks, std::move(sock), number));
  }
  // Waits for every connection to end; the cancel handlers in connection have closed them.
  co_await tasks.Wait();
}

}  // namespace tallywick::localtelnet

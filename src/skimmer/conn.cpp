/*
 * A line-oriented TCP client on Asio coroutines: Dial resolves and connects, ReadLine hands out
 * one line at a time from a fixed buffer, and Write sends a whole text. Time limits do not use a
 * timer per operation: arm records a deadline for the in or out direction and moves the one shared
 * timer earlier when needed, and the watch coroutine, spawned at construction, closes the
 * connection with ErrTimeout once a pending deadline has passed and otherwise sleeps until the
 * next one. Close runs once, keeps its cause and cancels socket, resolver, any waiting lookup and
 * the timer; every later call returns that cause.
 */
#include "skimmer/conn.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include <cstring>

namespace tallywick::skimmer {
namespace {

using asio::ip::tcp;
using boost::system::error_code;
// Completions come back as (error, value) tuples, so failures are checked by code instead of
// caught as exceptions.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

// The system's words for ec, in lower case as our texts are ("connection refused").
std::string message(const error_code& ec) {
  auto m = ec.message();
  // Lower-cases only a leading capital followed by a non-capital, so "Connection refused" becomes
  // "connection refused" while a leading "EOF" stays.
  if (m.size() > 1 && m[0] >= 'A' && m[0] <= 'Z' && !(m[1] >= 'A' && m[1] <= 'Z')) m[0] = char(m[0] - 'A' + 'a');
  return m;
}

// When err is set, host and port are empty.
struct HostPort {
  std::string host, port;
  base::Error err;
};

// "host:port", "[v6]:port" or ":port".
HostPort splitHostPort(std::string_view addr) {
  std::string_view host, port;
  // "[::1]:7300" gives host "::1" and port "7300"; the closing bracket must be followed directly
  // by ":".
  if (!addr.empty() && addr[0] == '[') {
    auto close = addr.find(']');
    if (close == std::string_view::npos) return {{}, {}, base::Error("missing \"]\" in address")};
    if (close + 1 >= addr.size() || addr[close + 1] != ':') return {{}, {}, base::Error("missing port in address")};
    host = addr.substr(1, close - 1);
    port = addr.substr(close + 2);
  } else {
    // Split at the last colon; a colon left in the host is rejected, so an IPv6 address needs
    // brackets.
    auto colon = addr.rfind(':');
    if (colon == std::string_view::npos) return {{}, {}, base::Error("missing port in address")};
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return {{}, {}, base::Error("too many colons in address")};
  }
  // ":7300" passes with an empty host, but an empty port is always an error.
  if (port.empty()) return {{}, {}, base::Error("missing port in address")};
  return {std::string(host), std::string(port), {}};
}

// A numeric port, or 0 when port is a service name (or out of range).
unsigned short numericPort(std::string_view port) {
  unsigned v = 0;
  // At most five digits, so v stays below 100000 and cannot overflow: "7300" gives 7300, "65536"
  // and "telnet" give 0, and so does "0".
  if (port.empty() || port.size() > 5) return 0;
  for (char c : port) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + unsigned(c - '0');
  }
  return v <= 65535 ? static_cast<unsigned short>(v) : 0;
}

}  // namespace

std::string FormatDuration(Duration d) {
  using namespace std::chrono;
  // Whole seconds print as "30s"; anything else as whole milliseconds, truncated, as "1500ms".
  if (d % seconds(1) == Duration::zero()) return fmt::format("{}s", duration_cast<seconds>(d).count());
  return fmt::format("{}ms", duration_cast<milliseconds>(d).count());
}

// A name lookup runs on the resolver's own thread and cannot be interrupted;
// the dial stops waiting for it at once and the late answer, which keeps this
// record alive, is dropped.
struct Conn::Lookup {
  // The wake timer never expires by itself; only the resolve callback or Close cancels it, which
  // ends the wait.
  explicit Lookup(const asio::any_io_executor& ex) : wake(ex, TimePoint::max()) {}
  asio::steady_timer wake;
  bool done = false;
  error_code ec;
  std::vector<tcp::endpoint> endpoints;
};

Conn::Conn(const base::Context& scope, base::TaskGroup& tasks)
    : sock_(scope.GetExecutor()), resolver_(scope.GetExecutor()), timer_(scope.GetExecutor(), TimePoint::max()) {
  tasks.Spawn(watch());
  onCancel_ = scope.OnCancel([this] { Close(ErrClosed); });
}

void Conn::Close(base::Error cause) {
  // Only the first cause is kept; later calls change nothing.
  if (closed_) return;
  closed_ = true;
  cause_ = std::move(cause);
  error_code ignored;
  sock_.close(ignored);
  resolver_.cancel();
  if (lookup_) lookup_->wake.cancel();
  timer_.cancel();
}

void Conn::arm(Deadline& d, Duration limit, std::string_view what) {
  auto now = std::chrono::steady_clock::now();
  d.pending = true;
  // A limit too large to add to now without overflow means no deadline at all.
  d.at = limit < TimePoint::max() - now ? now + limit : TimePoint::max();
  d.limit = limit;
  if (d.what != what) d.what = what;
  // Deadlines of successive reads only move later, so the watch sleeps on and
  // checks the new one when it wakes; only an earlier one must wake it now.
  if (d.at < timer_.expiry()) timer_.expires_at(d.at);
}

asio::awaitable<void> Conn::watch() {
  while (!closed_) {
    error_code ec;
    // Ends on expiry or on cancellation, which arm's expires_at or Close causes; the error is
    // ignored because the loop checks the state itself.
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (closed_) break;
    auto now = std::chrono::steady_clock::now();
    auto next = TimePoint::max();
    for (Deadline* d : {&in_, &out_}) {
      if (!d->pending) continue;
      if (d->at <= now) {
        // The first passed deadline closes the connection, so the pending read or write returns
        // this cause; watch then ends.
        Close(base::Wrapped(fmt::format("{}: timed out after {}", d->what, FormatDuration(d->limit)), ErrTimeout));
        co_return;
      }
      next = std::min(next, d->at);
    }
    // With nothing pending, next stays at the far future and watch sleeps until an arm or Close.
    timer_.expires_at(next);
  }
}

asio::awaitable<base::Error> Conn::lookUp(const std::string& host, const std::string& port, std::string_view what,
                                          std::vector<tcp::endpoint>& out) {
  // Shared with the callback so the record outlives this coroutine when Close ends the wait before
  // the resolver answers.
  auto lookup = std::make_shared<Lookup>(sock_.get_executor());
  // Held so Close can cancel the wait.
  lookup_ = lookup;
  resolver_.async_resolve(host, port, [lookup](const error_code& ec, const tcp::resolver::results_type& found) {
    lookup->done = true;
    lookup->ec = ec;
    for (const auto& e : found) lookup->endpoints.push_back(e.endpoint());
    lookup->wake.cancel();
  });
  error_code ignored;
  co_await lookup->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  lookup_.reset();
  // After a Close the lookup's answer is ignored, even when it has arrived.
  if (closed_) co_return cause_;
  if (lookup->ec) co_return base::Errorf("{}: lookup {}: {}", what, host, message(lookup->ec));
  out = std::move(lookup->endpoints);
  co_return base::Error();
}

asio::awaitable<base::Error> Conn::Dial(std::string_view addr, Duration limit) {
  std::string what = fmt::format("dial {}", addr);
  if (closed_) co_return cause_;
  auto [host, port, err] = splitHostPort(addr);
  if (err) co_return base::Wrap(what, err);
  // One deadline on the in side covers lookup and connect together.
  arm(in_, limit, what);
  std::vector<tcp::endpoint> endpoints;
  error_code bad;
  // A literal IP with a numeric port skips the resolver; a host name, a service name or port "0"
  // goes through lookUp.
  auto ip = asio::ip::make_address(host, bad);
  auto number = numericPort(port);
  if (!bad && number != 0) {
    endpoints.emplace_back(ip, number);
  } else {
    err = co_await lookUp(host, port, what, endpoints);
    if (err) {
      in_.pending = false;
      co_return err;
    }
  }
  // Tries the endpoints in order until one connects.
  auto [ec, ep] = co_await asio::async_connect(sock_, endpoints, tuple);
  in_.pending = false;
  // Checked before ec, so a timeout or scope cancel reports its own cause instead of the aborted
  // operation's error.
  if (closed_) co_return cause_;
  if (ec) co_return base::Errorf("{}: {}", what, message(ec));
  co_return base::Error();
}

asio::awaitable<base::Result<std::string_view>> Conn::ReadLine(Duration limit) {
  bool armed = false;
  for (;;) {
    if (closed_) co_return base::Result<std::string_view>{{}, cause_};
    // Bytes [start_, end_) are not yet returned and [start_, scanned_) hold no newline, so the
    // search starts at scanned_ and never rescans bytes from earlier rounds.
    if (auto* lf = static_cast<char*>(std::memchr(buf_.data() + scanned_, '\n', end_ - scanned_))) {
      std::size_t stop = static_cast<std::size_t>(lf - buf_.data());
      // Points into buf_: valid only until the next ReadLine, which may move or overwrite those
      // bytes.
      std::string_view line(buf_.data() + start_, stop - start_);
      start_ = scanned_ = stop + 1;
      in_.pending = false;  // no read runs while the caller works on the line
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
      co_return base::Result<std::string_view>{line, {}};
    }
    scanned_ = end_;
    if (start_ > 0) {  // keep the unfinished line at the front, to make room behind it
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      scanned_ = end_;
      start_ = 0;
    }
    // A full buffer without a newline means the line cannot fit; the bytes stay and the error is
    // returned.
    if (end_ == buf_.size()) {
      in_.pending = false;
      co_return base::Result<std::string_view>{
          {}, base::Errorf("read: a line longer than {} bytes", buf_.size())};
    }
    // Armed once per call, on the first read this call actually needs.
    if (!armed) {
      arm(in_, limit, "read");
      armed = true;
    }
    auto [ec, n] = co_await sock_.async_read_some(asio::buffer(buf_.data() + end_, buf_.size() - end_), tuple);
    if (closed_) {
      in_.pending = false;
      co_return base::Result<std::string_view>{{}, cause_};
    }
    // Bytes received with an error still count.
    end_ += n;
    if (ec) {
      in_.pending = false;
      // A clean close by the peer maps to ErrEnded, wrapped with "read".
      if (ec == asio::error::eof) co_return base::Result<std::string_view>{{}, base::Wrap("read", ErrEnded)};
      co_return base::Result<std::string_view>{{}, base::Errorf("read: {}", message(ec))};
    }
    // Still armed: the deadline covers the whole line, however many reads it takes.
  }
}

asio::awaitable<base::Error> Conn::Write(std::string_view text, Duration limit) {
  if (closed_) co_return cause_;
  // out_.pending doubles as the busy flag, so a second concurrent Write fails instead of
  // interleaving bytes.
  if (out_.pending) co_return base::Error("write: another write is under way");
  arm(out_, limit, "write");
  // async_write returns only once all of text is sent or an error occurs, so text must stay valid
  // until then.
  auto [ec, n] = co_await asio::async_write(sock_, asio::buffer(text), tuple);
  out_.pending = false;
  if (closed_) co_return cause_;
  if (ec) co_return base::Errorf("write: {}", message(ec));
  co_return base::Error();
}

}  // namespace tallywick::skimmer

#include "clock/clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>
#include <optional>

#include "clock/forms.hpp"
#include "clock/ntp.hpp"

namespace tallywick::clock {

const base::Error ErrCancelled = base::Error::Sentinel("the clock check was cancelled");

namespace {

using udp = asio::ip::udp;
using steady = std::chrono::steady_clock;
using boost::system::error_code;

// The system's text for an error, in our lower-case style.
std::string sysText(const error_code& ec) {
  std::string t = ec.message();
  if (t.size() > 1 && t[0] >= 'A' && t[0] <= 'Z' && !(t[1] >= 'A' && t[1] <= 'Z')) t[0] = char(t[0] - 'A' + 'a');
  return t;
}

// The state of one exchange, shared with the completion handlers of its
// operations so that a handler that runs after the exchange gave up finds
// it still there.
//
// Each step (look-up, send, read) races its operation against a deadline
// and the context; whichever comes first ends the step and wakes the
// coroutine. A name look-up cannot be stopped once the system has started
// it, so a step never waits for the loser: a late completion finds its step
// over and is dropped.
struct Exchange {
  enum class How { Done, Expired, Cancelled };

  explicit Exchange(const base::Executor& ex) : resolver(ex), socket(ex), deadline(ex), wake(ex) {}

  udp::resolver resolver;
  udp::socket socket;
  asio::steady_timer deadline;
  asio::steady_timer wake;

  std::uint64_t step = 0;
  bool over = false;
  How how = How::Done;
  error_code ec;
  udp::resolver::results_type endpoints;
  // The datagrams live here rather than in the coroutine's frame, so that an
  // abandoned operation that the system still completes finds them.
  std::array<std::uint8_t, kPacketSize> request = Request();
  std::array<std::uint8_t, kPacketSize> answer{};
  std::size_t bytes = 0;

  void finish(std::uint64_t id, How h, error_code e = {}) {
    if (id != step || over) return;
    over = true;
    how = h;
    ec = e;
    wake.cancel();
  }
};

// Completes the current step of an exchange with the operation's result.
struct Done {
  std::shared_ptr<Exchange> x;
  std::uint64_t id;
  bool live() const { return x->step == id && !x->over; }
  void operator()(error_code ec) const { x->finish(id, Exchange::How::Done, ec); }
};

// Starts an operation through start(Done) and waits until it completes, the
// deadline passes or ctx ends.
template <typename Start>
asio::awaitable<Exchange::How> race(std::shared_ptr<Exchange> x, const base::Context& ctx, steady::time_point deadline,
                                    Start start) {
  const std::uint64_t id = ++x->step;
  x->over = false;
  x->ec = {};
  x->deadline.expires_at(deadline);
  x->deadline.async_wait([x, id](error_code ec) {
    if (!ec) x->finish(id, Exchange::How::Expired);
  });
  start(Done{x, id});
  auto reg = ctx.OnCancel([x, id] { x->finish(id, Exchange::How::Cancelled); });
  while (!x->over) {
    x->wake.expires_at(steady::time_point::max());
    co_await x->wake.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  x->deadline.cancel();
  co_return x->how;
}

// The endpoint of an IP address with a port number, which need no look-up.
std::optional<udp::endpoint> numeric(const std::string& host, const std::string& port) {
  error_code ec;
  auto ip = asio::ip::make_address(host, ec);
  if (ec || port.empty()) return std::nullopt;
  unsigned value = 0;
  auto [end, perr] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (perr != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
  return udp::endpoint(ip, static_cast<unsigned short>(value));
}

using OffsetResult = base::Result<std::chrono::nanoseconds>;

OffsetResult failed(base::Error err) { return {std::chrono::nanoseconds(0), std::move(err)}; }

}  // namespace

asio::awaitable<OffsetResult> query(base::Context ctx, std::string addr, Options opts) {
  using How = Exchange::How;
  if (ctx.Cancelled()) co_return failed(ErrCancelled);
  auto x = std::make_shared<Exchange>(co_await asio::this_coro::executor);
  struct Closer {
    Exchange& x;
    ~Closer() {
      error_code ignored;
      x.resolver.cancel();
      x.socket.close(ignored);
      x.deadline.cancel();
    }
  } closer{*x};

  // Dial: name look-up (none for an address with a numeric port), then a
  // connected socket, so that the system passes on only datagrams from the
  // server's own address and port.
  auto [host, port] = splitHostPort(addr);
  udp::endpoint server;
  if (auto literal = numeric(host, port)) {
    server = *literal;
  } else {
    auto how = co_await race(x, ctx, base::Later(steady::now(), steady::duration(opts.dialLimit)), [&](Done done) {
      x->resolver.async_resolve(host, port, [done](error_code ec, udp::resolver::results_type r) {
        if (done.live()) done.x->endpoints = std::move(r);
        done(ec);
      });
    });
    if (how == How::Cancelled) co_return failed(ErrCancelled);
    if (how == How::Expired)
      co_return failed(base::Errorf("look up {}: no answer within {}", host, formatDuration(opts.dialLimit)));
    if (x->ec) co_return failed(base::Errorf("look up {}: {}", host, sysText(x->ec)));
    if (x->endpoints.empty()) co_return failed(base::Errorf("look up {}: no address", host));
    server = x->endpoints.begin()->endpoint();
  }
  error_code ec;
  x->socket.open(server.protocol(), ec);
  if (!ec) x->socket.connect(server, ec);
  if (ec) co_return failed(base::Errorf("dial {}: {}", addr, sysText(ec)));

  // The exchange, under one deadline.
  const auto deadline = base::Later(steady::now(), steady::duration(opts.exchangeLimit));
  const base::Time t0 = opts.now();
  auto how = co_await race(x, ctx, deadline, [&](Done done) {
    x->socket.async_send(asio::buffer(x->request), [done](error_code ec, std::size_t) { done(ec); });
  });
  if (how == How::Cancelled) co_return failed(ErrCancelled);
  if (how == How::Expired) co_return failed(base::Errorf("send to {}: timed out after {}", addr, formatDuration(opts.exchangeLimit)));
  if (x->ec) co_return failed(base::Errorf("send to {}: {}", addr, sysText(x->ec)));

  how = co_await race(x, ctx, deadline, [&](Done done) {
    x->socket.async_receive(asio::buffer(x->answer), [done](error_code ec, std::size_t n) {
      if (done.live()) done.x->bytes = n;
      done(ec);
    });
  });
  const base::Time t3 = opts.now();
  if (how == How::Cancelled) co_return failed(ErrCancelled);
  if (how == How::Expired) co_return failed(base::Errorf("no answer from {} within {}", addr, formatDuration(opts.exchangeLimit)));
  if (x->ec) co_return failed(base::Errorf("read from {}: {}", addr, sysText(x->ec)));

  auto [transmit, err] = ReadAnswer(std::span<const std::uint8_t>(x->answer.data(), x->bytes));
  if (err) co_return failed(err);
  co_return OffsetResult{Offset(t0, t3, transmit), base::Error()};
}

Clock::Clock(std::string_view server, base::Logger log, Options opts)
    : addr_(withPort(server)), log_(std::move(log)), opts_(std::move(opts)) {}

std::unique_ptr<Clock> New(std::string_view server, base::Logger log, Options opts) {
  return std::make_unique<Clock>(server, std::move(log), std::move(opts));
}

asio::awaitable<void> Clock::Check(base::Context ctx) {
  auto [offset, err] = co_await query(ctx, addr_, opts_);
  {
    std::lock_guard lock(mu_);
    synced_ = !err;
    if (!err) offset_ = offset;
  }
  if (err) {
    log_.Warn("clock check failed", {{"server", addr_}, {"err", err}});
  } else {
    log_.Info("clock checked", {{"server", addr_}, {"offset", formatDuration(std::chrono::milliseconds(RoundMS(offset)))}});
  }
}

asio::awaitable<void> Clock::Run(base::Context ctx) {
  while (!ctx.Cancelled()) {
    bool synced = Now().second;
    bool waited = co_await base::Sleep(ctx, synced ? opts_.afterSuccess : opts_.afterFailure);
    if (!waited) co_return;
    co_await Check(ctx);
  }
}

std::pair<base::Time, bool> Clock::Now() const {
  std::lock_guard lock(mu_);
  return {opts_.now() - offset_, synced_};
}

clock::Status Clock::Status() const {
  std::lock_guard lock(mu_);
  return {splitHostPort(addr_).host, synced_, RoundMS(offset_)};
}

}  // namespace tallywick::clock

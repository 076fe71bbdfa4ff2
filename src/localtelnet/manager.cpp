/*
 * Drives the server's listeners from the settings. take opens the asked port, or the default ports
 * in order, and turns a failure into the taken error. serve runs Server::Serve on a child context
 * in its own task group, and stop cancels that context and waits for the group. Ready may hold a
 * prepared acceptor in next_; Apply either serves it before stopping the old server, or Drop
 * closes it. set_ and port_ let Ready decide whether the running server can stay.
 */
#include "localtelnet/manager.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallywick::localtelnet {

using asio::ip::tcp;

base::Error taken(int port) {
  return base::Wrapped(
      fmt::format("The local user telnet port {} is already in use. Change it in Server Settings.", port), ErrTaken);
}

Manager::Manager(base::Context ctx, Server& srv, Tell tell, base::Logger log, Options opts)
    : ctx_(std::move(ctx)), srv_(srv), tell_(std::move(tell)), log_(std::move(log)), opts_(std::move(opts)) {}

Manager::Manager(base::Context ctx, Server& srv, Tell tell, base::Logger log)
    : Manager(std::move(ctx), srv, std::move(tell), std::move(log), Options{}) {}

Manager::~Manager() = default;

base::Result<tcp::acceptor> Manager::take(int port) {
  // Port 0 means the default ports. Clamped values such as -1 or 65536 reach Listen and fail there
  // as not a port.
  std::vector<int> ports = port != 0 ? std::vector<int>{port} : opts_.ports;
  auto [l, err] = Listen(ctx_.GetExecutor(), ports, opts_.address);
  if (!err) return {std::move(l), base::Error()};
  // With port 0 and no default ports, the error names port 0.
  int tried = ports.empty() ? port : ports.back();
  auto e = taken(tried);
  log_.Error(e.Text(), {{"err", err}});
  return {std::move(l), e};
}

void Manager::serve(tcp::acceptor listener) {
  boost::system::error_code ec;
  // The port actually bound: with the defaults, whichever one was free.
  port_ = listener.local_endpoint(ec).port();
  Running r{ctx_.Child(), std::make_shared<base::TaskGroup>(ctx_.GetExecutor())};
  r.task->Spawn(srv_.Serve(r.ctx, std::move(listener)));
  running_ = std::move(r);
  log_.Info("local telnet", {{"port", port_}});
  // An empty error tells the page that the server is listening.
  if (tell_) tell_(port_, "");
}

asio::awaitable<void> Manager::stop(std::optional<Running> r) {
  if (!r) co_return;
  r->ctx.Cancel();  // Serve closes its listener and every connection
  co_await r->task->Wait();
}

void Manager::Start(const config::LocalTelnet& s) {
  set_ = s.port;
  if (!s.On()) return;
  // Clamping before narrowing to int stops a huge setting from wrapping into a valid port. An
  // out-of-range value stays out of range.
  auto port = static_cast<int>(std::clamp<std::int64_t>(s.port, -1, 65536));
  auto [l, err] = take(port);
  if (err) {
    if (tell_) tell_(0, err.Text());
    return;
  }
  serve(std::move(l));
}

base::Error Manager::Ready(const config::LocalTelnet& s) {
  // Any port prepared by an earlier Ready is closed first, so at most one is held.
  Drop();
  bool ours = std::find(opts_.ports.begin(), opts_.ports.end(), port_) != opts_.ports.end();
  // Example: configured 0 and listening on default 7555. A setting of 0 or 7555 stays, while 7550
  // opens a new port. With nothing running the server never stays, so the port is opened.
  bool stay = running_ && (s.port == set_ || s.port == port_ || (s.port == 0 && ours));
  if (!s.On() || stay) return base::Error();
  auto port = static_cast<int>(std::clamp<std::int64_t>(s.port, -1, 65536));
  auto [l, err] = take(port);
  if (err) return err;
  next_.emplace(std::move(l));
  return base::Error();
}

asio::awaitable<void> Manager::Apply(const config::LocalTelnet& s) {
  srv_.SetFeed(s.feed);
  set_ = s.port;
  auto old = std::move(running_);
  // A moved-from optional still holds a value, so it is reset explicitly.
  running_.reset();
  auto prepared = std::move(next_);
  next_.reset();
  if (!s.On()) {
    port_ = 0;
    if (tell_) tell_(0, "");
    co_await stop(std::move(old));
  } else if (prepared) {
    serve(std::move(*prepared));  // the new listener takes users before the old one stops
    co_await stop(std::move(old));
  } else {
    // With no prepared listener, whatever was running is kept as it is.
    running_ = std::move(old);  // the running server stays, with the new feed
  }
}

void Manager::Drop() {
  if (next_) {
    boost::system::error_code ignored;
    // Errors from closing the prepared acceptor are ignored.
    next_->close(ignored);
  }
  next_.reset();
}

asio::awaitable<void> Manager::Close() {
  Drop();
  auto old = std::move(running_);
  running_.reset();
  port_ = 0;
  co_await stop(std::move(old));
}

}  // namespace tallywick::localtelnet

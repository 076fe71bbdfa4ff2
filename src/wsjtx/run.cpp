// The input's socket: opening the port, the reader task and the serving loop.
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cctype>

#include "base/queue.hpp"
#include "base/task_group.hpp"
#include "wsjtx/wsjtx.hpp"

namespace tallywick::wsjtx {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::udp;
using boost::system::error_code;

namespace {

// The system's words for ec, starting lower case as our error texts do.
std::string words(const error_code& ec) {
  std::string s = ec.message();
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !std::isupper(static_cast<unsigned char>(s[1])))) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

bool noIPv6(const error_code& ec) {
  return ec == asio::error::address_family_not_supported || ec == boost::system::errc::address_not_available ||
         ec == asio::error::no_protocol_option || ec == asio::error::operation_not_supported;
}

}  // namespace

// Opens sock on the port for every local address: one dual-stack IPv6
// socket, or IPv4 alone where the system has no IPv6.
base::Error Input::listen(udp::socket& sock) {
  if (cfg_.port < 0 || cfg_.port > 65535) return base::Errorf("UDP port {} is out of range", cfg_.port);
  auto port = static_cast<std::uint16_t>(cfg_.port);
  auto fail = [&](const error_code& ec) {
    error_code ignored;
    sock.close(ignored);
    return base::Errorf("listen on UDP port {}: {}", port, words(ec));
  };
  error_code ec = asio::error::address_family_not_supported;
  if (ipv6) {
    ec.clear();
    sock.open(udp::v6(), ec);
    if (!ec) sock.set_option(asio::ip::v6_only(false), ec);
    if (!ec) sock.bind(udp::endpoint(udp::v6(), port), ec);
    if (ec && !noIPv6(ec)) return fail(ec);
  }
  if (ec) {
    error_code ignored;
    sock.close(ignored);
    sock.open(udp::v4(), ec);
    if (!ec) sock.bind(udp::endpoint(udp::v4(), port), ec);
    if (ec) return fail(ec);
  }
  // A larger system buffer rides out bursts; a refusal only leaves the default.
  sock.set_option(asio::socket_base::receive_buffer_size(receiveBuffer), ec);
  port_ = sock.local_endpoint(ec).port();
  return {};
}

awaitable<void> Input::Run(base::Context ctx) {
  const auto& ex = ctx.GetExecutor();
  for (;;) {
    if (ctx.Cancelled()) co_return;
    udp::socket sock(ex);
    base::Error err = listen(sock);
    if (ctx.Cancelled()) co_return;
    co_await h_->Listening(err);
    if (!err) {
      co_await serve(ctx, sock);
      port_ = 0;
      co_return;
    }
    bool waited = co_await base::Sleep(ctx, retryEvery);
    if (!waited) co_return;
  }
}

// The reader fills the queue and this loop handles what it takes. The sweep
// ticker only marks a sweep as due and wakes the loop, so every step and every
// handler call happens on this one task, in order.
awaitable<void> Input::serve(base::Context ctx, udp::socket& sock) {
  auto inner = ctx.Child();  // ends the reader and the ticker when this loop ends
  auto closer = inner.OnCancel([&sock] {
    error_code ignored;
    sock.close(ignored);
  });
  base::Queue<packet> q(queueSize);
  base::TaskGroup tasks(ctx.GetExecutor());

  tasks.Spawn([this, &sock, &q, inner]() -> awaitable<void> {
    std::string buf(65536, '\0');  // reused: each datagram is copied out
    udp::endpoint from;
    for (;;) {
      error_code ec;
      std::size_t n =
          co_await sock.async_receive_from(asio::buffer(buf), from, asio::redirect_error(asio::use_awaitable, ec));
      if (inner.Cancelled() || !sock.is_open()) break;
      if (ec) continue;  // an ICMP refusal and the like: the next datagram is fine
      packet p{buf.substr(0, n), unmap(from.address()), now()};
      bool queued = co_await q.Push(inner, std::move(p));
      if (!queued) break;
    }
    q.Close();
  });
  tasks.Spawn([this, &q, inner]() -> awaitable<void> {
    for (;;) {
      bool ticked = co_await base::Sleep(inner, sweepEvery);
      if (!ticked) break;
      sweepDue_ = true;
      // A full queue means the loop is busy and sees the mark anyway.
      q.TryPush(packet{{}, {}, {}, true});
    }
  });

  for (;;) {
    auto p = co_await q.Pop(inner);
    if (!p || inner.Cancelled()) break;
    if (!p->sweep) handle(p->b, p->from, p->at);
    if (sweepDue_) {
      sweepDue_ = false;
      sweep(now());
    }
    co_await deliver(inner);
  }
  out_.clear();
  inner.Cancel();
  co_await tasks.Wait();
}

}  // namespace tallywick::wsjtx

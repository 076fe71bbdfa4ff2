// The test server on Beast: the only place Beast is compiled for these tests.
#include "http/fake_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <optional>
#include <thread>

#include "base/text.hpp"

namespace tallywick::http::fake {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::asio::ip::tcp;

std::string Seen::Get(std::string_view name) const {
  for (const auto& h : headers)
    if (base::EqualFold(h.name, name)) return h.value;
  return {};
}

struct Server::Impl {
  Handler handler;
  asio::io_context io;
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{io};
  std::thread thread;
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<Seen> seen;
  std::size_t connections = 0;
  std::size_t abandoned = 0;

  void start(const std::string& address) {
    tcp::endpoint ep(asio::ip::make_address(address), 0);
    acceptor.open(ep.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen();
    asio::co_spawn(io, accept(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  asio::awaitable<void> accept() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      {
        std::lock_guard lock(mu);
        ++connections;
      }
      asio::co_spawn(io, session(std::move(s)), asio::detached);
    }
  }

  asio::awaitable<void> session(tcp::socket s) {
    if (!tls) {
      beast::tcp_stream stream(std::move(s));
      co_await serve(stream);
      co_return;
    }
    asio::ssl::stream<beast::tcp_stream> stream(std::move(s), *tls);
    boost::system::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) co_await serve(stream);
  }

  template <typename Stream>
  asio::awaitable<void> serve(Stream& stream) {
    beast::flat_buffer buf;
    boost::system::error_code ec;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(64 << 20);
      co_await bhttp::async_read(stream, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      auto& req = parser.get();
      Seen got;
      got.method = std::string(req.method_string());
      got.target = std::string(req.target());
      for (const auto& f : req) got.headers.push_back({std::string(f.name_string()), std::string(f.value())});
      got.body = req.body();
      Answer a = handler(got);
      {
        std::lock_guard lock(mu);
        seen.push_back(got);
      }
      changed.notify_all();
      if (a.delay.count() > 0) {
        asio::steady_timer t(io, a.delay);
        co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      if (a.hang) {
        char c;
        for (;;) {
          co_await stream.async_read_some(asio::buffer(&c, 1), asio::redirect_error(asio::use_awaitable, ec));
          if (ec) break;
        }
        {
          std::lock_guard lock(mu);
          ++abandoned;
        }
        changed.notify_all();
        co_return;
      }
      if (!a.raw.empty()) {
        co_await asio::async_write(stream, asio::buffer(a.raw), asio::redirect_error(asio::use_awaitable, ec));
        a.drop = true;
      }
      if (a.drop) {
        beast::get_lowest_layer(stream).close();
        co_return;
      }
      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(a.status), req.version()};
      if (!a.reason.empty()) res.reason(a.reason);
      for (const auto& h : a.headers) res.set(h.name, h.value);
      res.body() = std::move(a.body);
      res.prepare_payload();
      res.keep_alive(req.keep_alive() && !a.close);
      co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !res.keep_alive()) {
        beast::get_lowest_layer(stream).close();
        co_return;
      }
    }
  }
};

Server::Server(Handler handler, std::string address) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->start(address);
}

Server::Server(Handler handler, Certificate cert, std::string address) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->tls.emplace(asio::ssl::context::tls_server);
  impl_->tls->use_certificate_chain(asio::buffer(cert.cert));
  impl_->tls->use_private_key(asio::buffer(cert.key), asio::ssl::context::pem);
  impl_->start(address);
}

Server::~Server() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t Server::Port() const { return impl_->acceptor.local_endpoint().port(); }

std::string Server::URL() const {
  auto ep = impl_->acceptor.local_endpoint();
  std::string_view scheme = impl_->tls ? "https" : "http";
  if (ep.address().is_v6()) return fmt::format("{}://[{}]:{}", scheme, ep.address().to_string(), ep.port());
  return fmt::format("{}://{}:{}", scheme, ep.address().to_string(), ep.port());
}

std::vector<Seen> Server::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seen;
}

std::size_t Server::Connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

std::size_t Server::Abandoned() const {
  std::lock_guard lock(impl_->mu);
  return impl_->abandoned;
}

bool Server::WaitAbandoned(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->abandoned >= n; });
}

}  // namespace tallywick::http::fake

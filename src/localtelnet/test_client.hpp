// Test helpers: a plain TCP client of the telnet server, and waits with a
// limit. Test-only.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.hpp"

// gtest's checks put their argument in a condition, where co_await must not
// stand (GCC 12 miscompiles some of those).
#define EXPECT_AWAIT(expr)             \
  do {                                 \
    bool awaited_ = co_await expr;     \
    EXPECT_TRUE(awaited_) << #expr;    \
  } while (0)
#define EXPECT_AWAIT_FALSE(expr)       \
  do {                                 \
    bool awaited_ = co_await expr;     \
    EXPECT_FALSE(awaited_) << #expr;   \
  } while (0)

namespace tallywick::localtelnet::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

class Client {
 public:
  explicit Client(const base::Executor& ex) : sock_(ex) {}

  // rcvbuf above zero shrinks the receive buffer (set before connecting, so
  // that the window stays small).
  asio::awaitable<bool> Connect(int port, int rcvbuf = 0) {
    boost::system::error_code ec;
    sock_.open(tcp::v4(), ec);
    if (rcvbuf > 0) sock_.set_option(asio::socket_base::receive_buffer_size(rcvbuf), ec);
    auto [err] = co_await sock_.async_connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)), tuple);
    co_return !err;
  }

  asio::awaitable<void> Send(std::string_view text) {
    co_await asio::async_write(sock_, asio::buffer(text.data(), text.size()), tuple);
  }

  // Reads until what has arrived since the last Take ends with (or holds)
  // want; false when the connection ends or limit passes first.
  asio::awaitable<bool> ReadUntil(std::string_view want, std::chrono::milliseconds limit = 3000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (got_.find(want) == std::string::npos) {
      if (!co_await readSome(deadline)) co_return false;
    }
    co_return true;
  }
  // Reads until the other end closes; false when limit passes first.
  asio::awaitable<bool> ReadToEnd(std::chrono::milliseconds limit = 3000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended_) {
      if (!co_await readSome(deadline) && !ended_) co_return false;
    }
    co_return true;
  }
  // Reads until at least n bytes have arrived.
  asio::awaitable<bool> ReadBytes(std::size_t n, std::chrono::milliseconds limit = 3000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (got_.size() < n) {
      if (!co_await readSome(deadline)) co_return false;
    }
    co_return true;
  }

  // What has arrived, taken away.
  std::string Take() { return std::exchange(got_, {}); }
  const std::string& Got() const { return got_; }
  bool Ended() const { return ended_; }
  void Close() {
    boost::system::error_code ec;
    sock_.close(ec);
  }

 private:
  asio::awaitable<bool> readSome(std::chrono::steady_clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    if (ended_) co_return false;
    asio::steady_timer t(sock_.get_executor(), deadline);
    auto r = co_await (sock_.async_read_some(asio::buffer(buf_), tuple) || t.async_wait(tuple));
    if (r.index() == 1) co_return false;
    auto [ec, n] = std::get<0>(r);
    got_.append(buf_, n);
    if (ec) ended_ = true;
    co_return !ec;
  }

  tcp::socket sock_;
  char buf_[65536];
  std::string got_;
  bool ended_ = false;
};

// Waits until ok() holds, looking every millisecond; false after limit.
inline asio::awaitable<bool> Until(std::function<bool()> ok, std::chrono::milliseconds limit = 3000ms) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer t(co_await asio::this_coro::executor);
  while (!ok()) {
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    t.expires_after(1ms);
    co_await t.async_wait(tuple);
  }
  co_return true;
}

}  // namespace tallywick::localtelnet::testing

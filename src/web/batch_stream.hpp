// The layer under the page's WebSocket. While the writer holds it, every
// frame is gathered in memory and the lot goes out in one write: a page that
// is many messages behind costs one system call rather than one per message,
// which is what lets a hundred pages keep up with a busy node.
// Internal to the web module; only socket.cpp includes it.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <string>
#include <utility>

namespace tallywick::web {

class BatchStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;

  explicit BatchStream(boost::beast::tcp_stream next) : next_(std::move(next)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  boost::beast::tcp_stream& next_layer() noexcept { return next_; }
  const boost::beast::tcp_stream& next_layer() const noexcept { return next_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  // Passes through, or while held appends and completes at once (through the
  // executor, never inline). Beast writes one frame at a time, so a control
  // frame sent by the reader while the writer holds lands between two whole
  // frames, in order.
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          if (!holding_) {
            next_.async_write_some(b, std::move(handler));
            return;
          }
          const std::size_t n = boost::asio::buffer_size(b);
          const std::size_t at = held_.size();
          held_.resize(at + n);
          boost::asio::buffer_copy(boost::asio::buffer(held_.data() + at, n), b);
          auto ex = boost::asio::get_associated_executor(handler, get_executor());
          boost::asio::post(ex, boost::beast::bind_front_handler(std::move(handler),
                                                                 boost::system::error_code(), n));
        },
        token, buffers);
  }

  void Hold() noexcept { holding_ = true; }
  std::size_t Held() const noexcept { return held_.size(); }

  // Writes everything held, including what arrives while it writes; stays held.
  boost::asio::awaitable<boost::system::error_code> Flush() {
    boost::system::error_code ec;
    while (!held_.empty() && !ec) {
      sending_.clear();
      std::swap(sending_, held_);
      co_await boost::asio::async_write(next_, boost::asio::buffer(sending_),
                                        boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
    held_.clear();
    trim(sending_);
    trim(held_);
    co_return ec;
  }

  // Lets writes pass again; call right after a Flush, with nothing held.
  void Release() noexcept { holding_ = false; }

 private:
  // A page that was far behind once keeps no large buffers afterwards.
  static void trim(std::string& s) {
    if (s.capacity() > kKeep) std::string().swap(s);
  }
  static constexpr std::size_t kKeep = 64 * 1024;

  boost::beast::tcp_stream next_;
  bool holding_ = false;
  std::string held_, sending_;
};

// The close handshake ends on the TCP stream beneath.
inline void teardown(boost::beast::role_type role, BatchStream& s, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, s.next_layer().socket(), ec);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, BatchStream& s, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, s.next_layer().socket(), std::forward<Handler>(handler));
}

}  // namespace tallywick::web

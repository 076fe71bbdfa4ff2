// The page's WebSocket after the HTTP server has read the upgrade request.
// Internal to the web module; only its two Beast sources include it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>

#include "base/context.hpp"
#include "base/log.hpp"
#include "web/hub.hpp"
#include "web/settings.hpp"

namespace tallywick::web {

// The most an incoming WebSocket message may hold; a longer one ends the connection.
inline constexpr std::size_t kReadLimit = 32768;

struct PageSocket {
  Hub& hub;
  Settings& settings;
  base::Context ctx;  // the connection's scope: ends it when cancelled
  base::Logger log;
  std::chrono::steady_clock::duration writeLimit;
};

// Accepts the upgrade and serves the page until its connection ends.
boost::asio::awaitable<void> servePage(boost::beast::tcp_stream stream,
                                       boost::beast::http::request<boost::beast::http::string_body> req,
                                       PageSocket p);

}  // namespace tallywick::web

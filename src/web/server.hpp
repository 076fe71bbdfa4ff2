// The page's HTTP server: "GET /" (the page files), "GET /ws" (the page's
// WebSocket) and "POST /join" (the join form), all behind the request filter.
// It runs on the network thread's io_context, serving an already open
// listening socket until it is closed.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "web/hub.hpp"
#include "web/settings.hpp"

namespace tallywick::web {

struct ServerOptions {
  // Allowed for reading a request's headers, also while a kept-alive
  // connection waits for its next request. No other HTTP time limit.
  std::chrono::steady_clock::duration headers = std::chrono::seconds(10);
  // Allowed for each WebSocket write (and close).
  std::chrono::steady_clock::duration write = std::chrono::seconds(10);
  // The peer's IP address for a connection's remote address (IP text);
  // empty: the remote address itself. Tests stand in for other computers.
  std::function<std::string(const std::string& remote)> peer;
};

class Server {
 public:
  // hub and settings must outlive the server.
  Server(base::Executor ex, Hub& hub, Settings& settings, base::Logger log, ServerOptions opts = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts connections on listener until Close (or until the listener is
  // closed); an error only when accepting failed for another reason. The
  // server's own errors go to the log at DEBUG.
  boost::asio::awaitable<base::Error> Serve(boost::asio::ip::tcp::acceptor& listener);
  // Stops accepting, ends every connection, and returns once all have ended.
  boost::asio::awaitable<void> Close();
  // Connections open now (HTTP and WebSocket).
  std::size_t Connections() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Sends "clock" to every page every period until ctx ends.
boost::asio::awaitable<void> Run(Hub& hub, base::Context ctx,
                                 std::chrono::steady_clock::duration every = std::chrono::seconds(10));

}  // namespace tallywick::web

// The local user telnet service: spot lines for the logging programs and
// band maps on the station's network, in the classic cluster "DX de" layout.
//
// A Server is fed by one Source per node and serves any number of listeners
// (one at a time, but the next one starts before the last one stops). Each
// user gives a callsign at the greeting, then receives every new line and may
// ask for recent ones with sh/dx. Publishing never waits on a user: each user
// has room for 1000 waiting lines and one who falls that far behind is
// disconnected, as is one whose write takes longer than a minute.
//
// Threading: Serve, Source::Spot and everything of the users run on the
// network thread; SetFeed and Users may be called from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/timefmt.hpp"
#include "node/node.hpp"

namespace tallywick::localtelnet {

namespace asio = boost::asio;
using Duration = std::chrono::steady_clock::duration;

// Which spots the users receive: "all" (every spot the nodes hear, those the
// decision path holds back too) or "sent" (all but those held back). Any
// other text counts as "sent".
using Feed = std::string;
inline constexpr std::string_view FeedAll = "all";
inline constexpr std::string_view FeedSent = "sent";

// The server's limits; tests shorten the times.
struct Options {
  Duration writeLimit = std::chrono::seconds(60);  // one write, from its start
  Duration acceptRetry = std::chrono::seconds(1);  // after a failed accept
  std::size_t queue = 1000;                        // lines waiting for one user
  // Connections at once; more are closed as they come, so that a flood of
  // connections cannot take the memory of the computer.
  std::size_t connections = 1000;
  std::chrono::nanoseconds keep = std::chrono::hours(1);  // the history for sh/dx
  // At flood rates an hour is millions of lines; the oldest go first.
  std::size_t history = 100000;
  // The system's send buffer of each connection in bytes; 0 leaves the
  // system's own (tests make it small, so that a user who does not read
  // holds up its writer at once).
  int sendBuffer = 0;
};

class Server {
 public:
  Server(Feed feed, base::Logger log, base::Clock now = base::SystemClock(), Options opts = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Sets the callback told the number of registered users after it changes
  // (several changes close together are told once). Set it before Serve.
  void Users(std::function<void(int)> report);

  // The node watcher that publishes the spots of the node with this spotter
  // ID. It may outlive the Server object.
  std::shared_ptr<node::Watcher> Source(std::string spotterID);

  // Accepts users on listener until ctx ends; returns once every connection
  // has ended. Several may run at once on one Server.
  asio::awaitable<void> Serve(base::Context ctx, asio::ip::tcp::acceptor listener);

  // The feed for the spots published from now on.
  void SetFeed(Feed feed);

  struct Impl;
  // The shared state, for the module's own tests and benchmarks.
  Impl& impl() { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// Listens for TCP over IPv4 on all interfaces at the first of ports that is
// free. When all fail, the error of the last one, with a closed acceptor.
base::Result<asio::ip::tcp::acceptor> Listen(const base::Executor& ex, const std::vector<int>& ports);
// The same on one address (tests listen on the loopback address only).
base::Result<asio::ip::tcp::acceptor> Listen(const base::Executor& ex, const std::vector<int>& ports,
                                             const asio::ip::address_v4& address);

}  // namespace tallywick::localtelnet

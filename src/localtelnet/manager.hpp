// The telnet manager: opens, moves and closes the local telnet server's
// listener as the settings change, and tells the page where it listens or
// why it does not. A save is two-phase: Ready opens a new port before
// anything is written (so a taken port fails the save and changes nothing),
// then Apply starts the new listener before the old one stops, or Drop gives
// the new port back. Network thread only.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/task_group.hpp"
#include "config/config.hpp"
#include "localtelnet/localtelnet.hpp"

namespace tallywick::localtelnet {

// A port in use by another program (the error's text names the port and
// what to do).
inline const base::Error ErrTaken = base::Error::Sentinel("port taken");
// "The local user telnet port %d is already in use. Change it in Server Settings."
base::Error taken(int port);

class Manager {
 public:
  // Told the listening port and no error, or port 0 and why the server is
  // off (no error when it is turned off).
  using Tell = std::function<void(int port, const std::string& error)>;

  struct Options {
    std::vector<int> ports = {7550, 7555};  // tried in order when the setting is 0
    asio::ip::address_v4 address = asio::ip::address_v4::any();
  };

  Manager(base::Context ctx, Server& srv, Tell tell, base::Logger log, Options opts);
  Manager(base::Context ctx, Server& srv, Tell tell, base::Logger log);
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
  ~Manager();

  // At start-up: listens as the settings say. A port that is taken is
  // logged and told, and the program runs on without the server.
  void Start(const config::LocalTelnet& s);
  // During a save, before anything is written: opens the new port when the
  // running server cannot stay. Its error fails the save.
  base::Error Ready(const config::LocalTelnet& s);
  // After a save was written: the new feed, and the new listener (started
  // before the old one stops) or none when the server is turned off.
  asio::awaitable<void> Apply(const config::LocalTelnet& s);
  // After a save failed: closes the port that Ready opened.
  void Drop();
  // At the end: stops the server and waits for its connections to end.
  asio::awaitable<void> Close();

  // The port listening now; 0 when none.
  int Port() const { return port_; }

 private:
  struct Running {
    base::Context ctx;
    std::shared_ptr<base::TaskGroup> task;
  };
  static asio::awaitable<void> stop(std::optional<Running> r);

  base::Result<asio::ip::tcp::acceptor> take(int port);
  void serve(asio::ip::tcp::acceptor listener);

  base::Context ctx_;
  Server& srv_;
  Tell tell_;
  base::Logger log_;
  Options opts_;
  std::int64_t set_ = 0;                            // the configured port
  int port_ = 0;                                    // the port listening now
  std::optional<Running> running_;                  // the server to stop
  std::optional<asio::ip::tcp::acceptor> next_;     // opened ahead of a settings change
};

}  // namespace tallywick::localtelnet

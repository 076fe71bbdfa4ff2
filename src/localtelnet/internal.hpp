// The server's shared state and its users, for the module's sources, tests
// and benchmarks.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/task_group.hpp"
#include "localtelnet/history.hpp"
#include "localtelnet/localtelnet.hpp"
#include "localtelnet/request.hpp"

namespace tallywick::localtelnet {

// Why a user was disconnected (wrapped with the details).
inline const base::Error ErrBehind = base::Error::Sentinel("fell behind");
inline const base::Error ErrTimeout = base::Error::Sentinel("write timed out");

// Wakes one parked task on the network thread; a wake given while nobody is
// parked is kept for the next Wait.
class Wake {
 public:
  explicit Wake(const base::Executor& ex) : t_(ex, asio::steady_timer::time_point::max()) {}
  void Notify() {
    set_ = true;
    if (parked_) t_.cancel();
  }
  asio::awaitable<void> Wait() {
    while (!set_) {
      parked_ = true;
      boost::system::error_code ec;
      co_await t_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      parked_ = false;
    }
    set_ = false;
  }

 private:
  asio::steady_timer t_;
  bool set_ = false, parked_ = false;
};

// One connection: its reader (the connection task) talks, its writer writes.
// Its spot lines wait in the history: from cursor to the newest.
struct user : std::enable_shared_from_this<user> {
  user(asio::ip::tcp::socket s, std::uint64_t n);

  // Closes the connection once: pending and later reads and writes fail.
  void close(base::Error why);
  // Writes all of text within limit of the start. False when the connection
  // has ended.
  asio::awaitable<bool> send(std::string_view text, Duration limit);

  asio::ip::tcp::socket sock;
  std::uint64_t number;
  std::string addr;

  // Guarded by the server's mutex.
  bool registered = false;
  std::size_t slot = 0;      // its place in the server's users
  std::uint64_t cursor = 0;  // the number of its next line in the history

  // Network thread.
  Wake toWriter, toReader;
  std::string reply;  // handed to the writer; there is room for one
  bool hasReply = false, replyClosed = false;
  bool closed = false, writerDone = false;
  base::Error why;  // why the connection was closed

  std::array<char, 4096> in;
  std::size_t inPos = 0, inEnd = 0;
  Request req;

 private:
  void arm(Duration limit);
  asio::steady_timer deadline_;
  bool writing_ = false, armed_ = false;
  std::chrono::steady_clock::time_point writeStart_;
};

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(Feed f, base::Logger l, base::Clock c, Options o);

  // Keeps a line and puts it in every registered user's queue; a user whose
  // queue is full is dropped. A line not sent is neither kept nor given out
  // unless the feed is "all".
  void publish(std::string_view mode, std::string_view text, bool sent);
  // The texts of the lines that sh/dx gives, oldest first.
  std::string last(std::int64_t n, std::chrono::minutes d, std::string_view mode);
  // From now on u receives spot lines.
  void join(user& u);
  // u receives no more spot lines.
  void leave(user& u);
  // Moves the lines waiting for u into out, up to about limit bytes.
  void take(user& u, std::string& out, std::size_t limit);
  std::size_t registered();

  asio::awaitable<void> connection(base::Context ctx, base::TaskGroup& tasks, asio::ip::tcp::socket sock,
                                   std::uint64_t number);
  asio::awaitable<bool> talk(user& u);
  asio::awaitable<bool> say(user& u, std::string text);
  // The next line from u, or nothing when the session ends.
  asio::awaitable<std::optional<std::string>> request(user& u);
  asio::awaitable<void> write(std::shared_ptr<user> u);

  const base::Logger log;
  const base::Clock now;
  const Options opts;
  std::function<void(int)> onUsers;  // set before Serve

  std::mutex mu;  // guards what follows, and every user's registration
  Feed feed;
  std::vector<user*> users;
  History history;
  bool reporting = false;  // a report of the user count is on its way

  // Network thread.
  std::size_t open = 0;  // connections
  bool full = false;     // connections were refused since the count was last below the limit

 private:
  // The user count changed: report it once, soon. Under mu. Changes made
  // before the report runs are reported with it.
  void changed(const base::Executor& ex);
  // Tells onUsers the number of registered users.
  void report();
  void drop(std::size_t i);  // under mu
};

}  // namespace tallywick::localtelnet

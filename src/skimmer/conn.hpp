// One TCP connection of a task on the network thread: a dial, reads of whole
// lines and writes, each bounded by a deadline, and closed at once when its
// scope ends, so that a blocked dial, read or write returns without waiting
// for the other end.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/task_group.hpp"

namespace tallywick::skimmer {

namespace asio = boost::asio;
using Duration = std::chrono::steady_clock::duration;

// A dial, read or write that outlived its deadline (wrapped with what it was).
inline const base::Error ErrTimeout = base::Error::Sentinel("timed out");
// The other end closed the connection.
inline const base::Error ErrEnded = base::Error::Sentinel("the other end closed the connection");
// The connection's scope ended.
inline const base::Error ErrClosed = base::Error::Sentinel("connection closed");

// "90s", "1500ms": a duration in the words of an error text.
std::string FormatDuration(Duration d);

// Reads come from one task and writes from one task, at most one of each at a
// time. The deadlines are kept by a watch task that the constructor starts in
// tasks; the owner ends scope and waits for tasks before dropping the Conn.
class Conn {
 public:
  static constexpr std::size_t BufferSize = 4096;

  Conn(const base::Context& scope, base::TaskGroup& tasks);
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Resolves addr (host:port, an IPv6 host in brackets) and connects to the
  // first address that answers, all within limit.
  asio::awaitable<base::Error> Dial(std::string_view addr, Duration limit);

  // The next line without the CR and LF characters at its end, valid until the
  // next call. A line must arrive within limit of the call, and must fit the
  // buffer with its LF; an unfinished line at the end of the stream is dropped.
  asio::awaitable<base::Result<std::string_view>> ReadLine(Duration limit);

  // Writes all of text within limit; text must stay valid until then.
  asio::awaitable<base::Error> Write(std::string_view text, Duration limit);

  // Closes the connection: pending and later operations fail with cause. The
  // first cause stays.
  void Close(base::Error cause);
  bool Closed() const { return closed_; }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Deadline {
    bool pending = false;
    TimePoint at;
    Duration limit{};
    std::string what;  // "dial host:port", "read", "write"
  };
  struct Lookup;

  void arm(Deadline& d, Duration limit, std::string_view what);
  asio::awaitable<void> watch();
  asio::awaitable<base::Error> lookUp(const std::string& host, const std::string& port, std::string_view what,
                                      std::vector<asio::ip::tcp::endpoint>& out);

  asio::ip::tcp::socket sock_;
  asio::ip::tcp::resolver resolver_;
  asio::steady_timer timer_;  // wakes the watch at the earliest pending deadline
  Deadline in_, out_;         // dial and reads; writes
  std::shared_ptr<Lookup> lookup_;
  bool closed_ = false;
  base::Error cause_;
  std::array<char, BufferSize> buf_;
  std::size_t start_ = 0, end_ = 0, scanned_ = 0;  // unread bytes [start_, end_); no LF in [start_, scanned_)
  base::Context::Registration onCancel_;
};

}  // namespace tallywick::skimmer

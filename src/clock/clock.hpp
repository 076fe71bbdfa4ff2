// The clock check: asks one NTP server for the time, keeps the difference
// between this computer's clock and the server's, and offers the corrected
// time with a flag that says whether the check is in force. It never sets the
// computer's clock.
//
// Check and Run run on the network thread; Now and Status may be called from
// any thread (every node's loop, the page hub): one mutex guards the offset
// and the flag, held only while they are read or written.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/timefmt.hpp"

namespace tallywick::clock {

namespace asio = boost::asio;

// The check ended because its context ended.
extern const base::Error ErrCancelled;  // "the clock check was cancelled"

// The limits and periods of the check, and the computer's clock; tests set
// short ones.
struct Options {
  std::chrono::nanoseconds dialLimit = std::chrono::seconds(3);      // name lookup and dial
  std::chrono::nanoseconds exchangeLimit = std::chrono::seconds(3);  // send and read together
  std::chrono::nanoseconds afterSuccess = std::chrono::hours(1);     // Run's wait after a good check
  std::chrono::nanoseconds afterFailure = std::chrono::minutes(5);   // and after a failed one
  base::Clock now = base::SystemClock();
};

// What the page shows; JSON keys "server", "synced", "offset_ms".
struct Status {
  std::string server;  // the host, without port and brackets
  bool synced = false;
  std::int64_t offsetMS = 0;  // the offset in milliseconds, halves away from zero

  friend bool operator==(const Status&, const Status&) = default;
};

// For nlohmann::json and ordered_json, where the caller includes them.
template <typename Json>
void to_json(Json& j, const Status& s) {
  j = Json{{"server", s.server}, {"synced", s.synced}, {"offset_ms", s.offsetMS}};
}

class Clock {
 public:
  // server as configured: a host or address, with or without a port (123 is
  // added when it has none; a bare IPv6 address is put in brackets).
  Clock(std::string_view server, base::Logger log, Options opts = {});
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  // One exchange with the server: on success the offset is replaced and the
  // check is in force; on failure it is not, and the last good offset stays.
  // Logs "clock checked" (INFO) or "clock check failed" (WARN).
  asio::awaitable<void> Check(base::Context ctx);
  // Checks again 1 hour after a good check and 5 minutes after a failed one,
  // until ctx ends; the first wait starts at once (start-up has just checked).
  asio::awaitable<void> Run(base::Context ctx);

  // The computer's time in UTC minus the offset, and whether the check is in force.
  std::pair<base::Time, bool> Now() const;
  clock::Status Status() const;
  // The server's address with its port.
  const std::string& Addr() const { return addr_; }

 private:
  const std::string addr_;
  const base::Logger log_;
  const Options opts_;

  mutable std::mutex mu_;
  std::chrono::nanoseconds offset_{0};  // guarded by mu_
  bool synced_ = false;                 // guarded by mu_
};

// The clock check for a configured server.
std::unique_ptr<Clock> New(std::string_view server, base::Logger log, Options opts = {});

// One NTP exchange with addr (host:port or [IPv6]:port): the offset of the
// computer's clock, or why there is none. Ends at once when ctx ends.
asio::awaitable<base::Result<std::chrono::nanoseconds>> query(base::Context ctx, std::string addr, Options opts);

}  // namespace tallywick::clock

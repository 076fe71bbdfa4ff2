// The skimmer input: one telnet connection to a CW Skimmer server, kept alive
// until its context ends, that signs in, asks for the server's settings and
// turns its cluster lines into spots for a Handler.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/task_group.hpp"
#include "base/timefmt.hpp"
#include "skimmer/records.hpp"
#include "spot/spot.hpp"

namespace tallywick::skimmer {

namespace asio = boost::asio;
using Duration = std::chrono::steady_clock::duration;

// "no sign-in banner from the skimmer": the banner did not come within the
// silence limit.
inline const base::Error errNoBanner = base::Error::Sentinel("no sign-in banner from the skimmer");

// Where an input's events go. Each connection gives at most one Connected,
// then Settings, Spot and Rejected in the order of the server's lines, then
// one Down; a dial that fails gives a Down alone; nothing follows the
// cancellation of the input's context. Every call comes from the input's task,
// one after the other: the input waits for each, so a handler that waits (for
// room in a queue) slows the input down.
class Handler {
 public:
  virtual ~Handler() = default;
  // The banner arrived: the input is signed in.
  virtual asio::awaitable<void> Connected(Identity id) = 0;
  // The connection ended, or did not open, with this cause.
  virtual asio::awaitable<void> Down(base::Error err) = 0;
  // A line that is neither a clean spot nor a settings reply, and why.
  virtual asio::awaitable<void> Rejected(std::string line, base::Error err) = 0;
  // New or changed settings.
  virtual asio::awaitable<void> Settings(skimmer::Settings s) = 0;
  // A spot, and the wall-clock time its line was read.
  virtual asio::awaitable<void> Spot(spot::Spot s, base::Time at) = 0;
};

class Conn;

// One skimmer input. The timing fields and the clock may be changed before Run.
class Input {
 public:
  // h must outlive every Run.
  Input(Config cfg, Handler& h);

  Duration retry = std::chrono::seconds(5);     // between a connection's end and the next dial
  Duration askEach = std::chrono::seconds(30);  // period of the settings query
  Duration gone = std::chrono::seconds(90);     // dial and write time-out, longest silence
  base::Clock clock = base::SystemClock();      // stamps the spots

  const Config& config() const { return cfg_; }

  // Keeps connecting until ctx ends, then returns at once; every task it
  // started has ended by then. The Input must outlive the call.
  asio::awaitable<void> Run(base::Context ctx) const;

 private:
  asio::awaitable<base::Error> session(base::Context ctx) const;
  asio::awaitable<base::Error> talk(const base::Context& scope, Conn& conn, base::TaskGroup& tasks) const;
  asio::awaitable<void> ask(base::Context scope, Conn& conn) const;

  Config cfg_;
  Handler* h_;
};

// An input with the standard timing: retry 5 s, settings query every 30 s,
// 90 s for dials, writes and silence.
Input New(Config cfg, Handler& h);

}  // namespace tallywick::skimmer

// The WSJT-X UDP input: listens on one port for the datagrams of any number of
// WSJT-X instances and span-list senders, turns new decodes into spots, works
// out which frequency spans are decoded, and reports to its node through a
// Handler. Instances and senders silent for two minutes are forgotten.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/timefmt.hpp"
#include "spot/spot.hpp"

namespace tallywick::wsjtx {

using Address = boost::asio::ip::address;

inline const base::Error errTooMany = base::Error::Sentinel("too many WSJT-X instances");

// One UDP input of a node.
struct Config {
  int port = 0;              // on all local addresses
  std::string software;      // the name shown for this input
  double calibration = 0;    // every dial frequency is multiplied by it; 0 means 1
  spot::Freq offset = 0;     // hertz, added after the calibration

  // ":" and the port: the input's address in the node's status and logs.
  std::string Addr() const { return ":" + std::to_string(port); }
  friend bool operator==(const Config&, const Config&) = default;
};

// A frequency span decoded in one mode.
struct Span {
  std::string mode;
  spot::Range range;

  std::string String() const { return range.String(); }
  friend bool operator==(const Span&, const Span&) = default;
};

// One WSJT-X instance as reported.
struct Instance {
  std::string id;
  Address from;       // IPv4 senders appear as plain IPv4, never IPv4-mapped
  std::string mode;   // of its last Status; empty until a Status with a dial
  spot::Range span;   // the zero range when it has none

  bool HasSpan() const { return !span.IsZero(); }
  friend bool operator==(const Instance&, const Instance&) = default;
};

// The last span list of one sender.
struct List {
  Address from;
  std::vector<Span> spans;

  friend bool operator==(const List&, const List&) = default;
};

// What the input reports: instances ordered by address, then by id in byte
// order; lists ordered by address. IPv4 addresses come before IPv6 ones.
struct Live {
  std::vector<Instance> instances;
  std::vector<List> lists;

  // At least one instance or list.
  bool Up() const { return !instances.empty() || !lists.empty(); }
  // Every instance's span (in its mode), then every list's spans, each
  // (mode, lo, hi) once, in that order.
  std::vector<Span> Spans() const;
  friend bool operator==(const Live&, const Live&) = default;
};

// What the node implements. Every call comes from the input's task, one at a
// time; a handler may wait (a node whose queue is full slows its inputs down).
class Handler {
 public:
  virtual ~Handler() = default;
  // A datagram from that address was refused for the reason given.
  virtual boost::asio::awaitable<void> Bad(base::Error err, Address from) = 0;
  // The result of an attempt to open the port: no error when listening.
  virtual boost::asio::awaitable<void> Listening(base::Error err) = 0;
  // The instances or span lists changed.
  virtual boost::asio::awaitable<void> Live(wsjtx::Live live) = 0;
  // A spot, with the arrival time of its datagram.
  virtual boost::asio::awaitable<void> Spot(spot::Spot s, base::Time at) = 0;
};

// One handler call that the input's steps have decided on; the input's task
// makes the calls after each step (deliver), so the steps never wait.
struct Event {
  enum class Kind { Bad, Live, Spot } kind;
  base::Error err;
  Address from;
  wsjtx::Live live;
  spot::Spot spot;
  base::Time at;
};

inline constexpr std::size_t maxInstances = 100;
inline constexpr std::size_t maxSenders = 100;
inline constexpr std::size_t queueSize = 256;
inline constexpr int receiveBuffer = 262'144;
inline constexpr std::chrono::seconds silence{120};

class Input {
 public:
  // Calibration 0 becomes 1; the clock is the system's.
  Input(Config cfg, Handler& h);
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // The input's task: opens the port (reporting each attempt through
  // Listening and trying again after retryEvery while it fails), then serves
  // it until ctx ends. Every task it started has ended when it returns.
  boost::asio::awaitable<void> Run(base::Context ctx);

  const Config& cfg() const { return cfg_; }
  // The port listened on, once listening (useful when the configured port is 0).
  std::uint16_t Port() const { return port_; }

  // Injectable for tests: the wall clock, the sweep period and the wait
  // between attempts to open the port.
  base::Clock now;
  std::chrono::steady_clock::duration sweepEvery = std::chrono::seconds(5);
  std::chrono::steady_clock::duration retryEvery = std::chrono::seconds(5);
  // False listens on IPv4 alone, as on a system without IPv6.
  bool ipv6 = true;

  // The steps of the input's task, callable without a socket. from must be a
  // plain address (IPv4-mapped senders already unmapped). They do not call
  // the handler: the calls they decide on wait in the outbox until deliver.
  void handle(std::string_view b, const Address& from, base::Time at);
  // Forgets the senders and instances silent for two minutes, then tells.
  void sweep(base::Time now);
  // Queues a Live report when Live differs from the last one reported.
  void tell();
  // Makes the handler calls waiting in the outbox, in order; stops early (the
  // rest dropped) when ctx ends.
  boost::asio::awaitable<void> deliver(const base::Context& ctx);
  // The calls not yet delivered (at most a few: every step is delivered
  // before the next).
  std::vector<Event>& outbox() { return out_; }
  const wsjtx::Live& last() const { return last_; }

  // hz × calibration rounded (halves away from zero), plus the offset.
  spot::Freq dial(std::uint64_t hz) const;

 private:
  struct state {
    base::Time seen;
    bool status = false;  // the last Status had a non-zero dial
    std::uint64_t dialHz = 0;
    std::string mode;
  };
  struct sender {
    base::Time seen;
    bool list = false;  // has sent a span list
    std::vector<Span> spans;
  };
  using key = std::pair<Address, std::string>;
  struct packet {
    std::string b;
    Address from;
    base::Time at;
    bool sweep = false;  // no datagram: the sweep ticker's wake-up
  };

  void spanList(std::string_view b, const Address& from, base::Time at);
  sender& heard(const Address& from, base::Time at);
  spot::Range span(std::uint64_t hz) const;
  std::vector<Instance> instances() const;
  std::vector<List> lists() const;

  base::Error listen(boost::asio::ip::udp::socket& sock);
  boost::asio::awaitable<void> serve(base::Context ctx, boost::asio::ip::udp::socket& sock);

  Config cfg_;
  Handler* h_;
  std::map<key, state> live_;
  std::map<Address, sender> senders_;
  wsjtx::Live last_;
  std::vector<Event> out_;
  bool sweepDue_ = false;
  bool changed_ = false;  // something that feeds Live changed since the last tell
  std::uint16_t port_ = 0;
};

// addr with an IPv4-mapped IPv6 address turned into plain IPv4.
Address unmap(const Address& addr);

}  // namespace tallywick::wsjtx

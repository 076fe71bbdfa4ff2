// A node: one spotter ID with its inputs. It runs the inputs, decides every
// spot through its decision path, tells its watcher, batches the accepted
// spots and uploads them (or writes them to a run log, or drops them) at each
// tick, and keeps the central server's rules from its ID cycle.
//
// Everything a node owns is changed on the network thread by its loop only;
// inputs, uploads and ID exchanges hand their results to the loop as closures
// on the node's event queue.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/timefmt.hpp"
#include "node/records.hpp"
#include "qev/qev.hpp"
#include "runlog/runlog.hpp"
#include "skimmer/skimmer.hpp"
#include "spot/path.hpp"
#include "spot/spot.hpp"
#include "wsjtx/wsjtx.hpp"

namespace tallywick::node {

namespace asio = boost::asio;
using Duration = std::chrono::steady_clock::duration;

// The upload mode: "off" (decide and show only), "dry" (write what would be
// sent to a run log) or "live" (upload).
using Upload = std::string;
inline constexpr std::string_view UploadOff = "off";
inline constexpr std::string_view UploadDry = "dry";
inline constexpr std::string_view UploadLive = "live";

// The current time and whether the clock check is in force.
using Now = std::function<std::pair<base::Time, bool>()>;

// Receives everything a node shows. Called on the network thread, from the
// node's loop; a watcher that serves several nodes locks for itself.
class Watcher {
 public:
  virtual ~Watcher() = default;
  // The spots with these sequence numbers, already told with Spot, had this outcome.
  virtual void Result(const std::vector<std::uint64_t>& seqs, std::string_view result) = 0;
  // A spot was offered to the node.
  virtual void Spot(const SpotEvent& e) = 0;
  // The node's state, once a second.
  virtual void Status(const node::Status& s) = 0;
};

struct Config {
  std::string spotterID;
  std::string grid;
  std::string name;
  std::string qth;
  bool showIP = false;
  Upload upload = std::string(UploadOff);
  std::string url;  // the primary upload base URL
  std::vector<skimmer::Config> inputs;
  std::vector<wsjtx::Config> udp;
  spot::Path path;  // owned by the node from New on
  Now now;          // empty: the computer's clock, not synced
  std::filesystem::path dataDir;
  std::string runLogName;  // empty: the spotter ID
  // The decision log, optional; the node writes one line per spot and
  // neither opens nor closes it.
  std::shared_ptr<runlog::Writer> decisions;
  std::shared_ptr<Watcher> watch;  // optional
  // Called with the reference files on offer after every accepted ID; optional.
  std::function<void(std::vector<qev::File>)> files;
};

// How a node runs its inputs: the real ones unless replaced (tests and
// benchmarks drive the handlers themselves). Each runs until ctx ends.
using RunTelnet = std::function<asio::awaitable<void>(base::Context ctx, skimmer::Config cfg, skimmer::Handler& h)>;
using RunUDP = std::function<asio::awaitable<void>(base::Context ctx, wsjtx::Config cfg, wsjtx::Handler& h)>;

// The node's periods; tests shorten them.
struct Options {
  Duration upload = std::chrono::seconds(10);    // the upload ticker until the server sets an interval
  Duration second = std::chrono::seconds(1);     // one second of the server's upload interval
  Duration id = std::chrono::seconds(300);       // between IDs, and after an ID with no span
  Duration idRetry = std::chrono::seconds(120);  // after a failed ID
  Duration throttle = std::chrono::seconds(180); // the throttle window
  Duration status = std::chrono::seconds(1);     // between status snapshots
  Duration lastly = std::chrono::seconds(5);     // an upload's grace after the node stops
  Duration alternateMin = std::chrono::minutes(1);  // the shortest stay on an alternate server
  // The skimmer inputs' timing.
  Duration retry = std::chrono::seconds(5);
  Duration askEach = std::chrono::seconds(30);
  Duration gone = std::chrono::seconds(90);
  // The wait before each of the last two attempts to find a free run-log
  // name; the loop's other tasks go on meanwhile.
  Duration runLogPause = std::chrono::seconds(1);
  RunTelnet telnet;  // empty: skimmer::Input
  RunUDP udp;        // empty: wsjtx::Input
};

class Node {
 public:
  struct Impl;
  explicit Node(std::unique_ptr<Impl> impl);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Runs the node until ctx ends; every task of the node has ended when it
  // returns. An error means the node could not start (the duplicate record
  // could not be read, the run log could not be opened). Runs once.
  asio::awaitable<base::Error> Run(base::Context ctx);

  // Hands new reference lists to the node; any thread, never waits. The
  // newest lists win.
  void SetLists(std::shared_ptr<const spot::Beacons> beacons, std::shared_ptr<const spot::Calls> scp);

 private:
  std::unique_ptr<Impl> impl_;
};

// A node for this configuration, using client for its uploads and IDs. log
// already carries the attribute node with the spotter ID. client must outlive
// the node's run.
std::unique_ptr<Node> New(qev::Client& client, base::Logger log, Config cfg, Options opts = {});

// The spotter ID made safe as part of a file name: "/" and "\" become "_".
std::string FileName(std::string_view spotterID);

}  // namespace tallywick::node

// The node's state and the operations of its loop. Everything here runs on
// the network thread; the loop owns it, other tasks reach it only through
// closures on the event queue (SetLists excepted: see listsSlot).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/queue.hpp"
#include "base/task_group.hpp"
#include "node/node.hpp"
#include "node/timer.hpp"

namespace tallywick::node {

// One input of the node and what it last reported.
struct input {
  skimmer::Config cfg;  // a UDP input: only the address and the offset
  std::optional<wsjtx::Config> udp;
  skimmer::Identity identity;
  bool up = false;
  std::optional<skimmer::Settings> settings;
  std::string err;
  std::int64_t unread = 0;
  std::string lastBad;
  std::int64_t odd = 0;
  wsjtx::Live live;
};

// A count at a time: duplicates seen, batches that went.
struct stat {
  base::Time at;
  std::int64_t n = 0;
};

// Reference lists waiting for the loop. SetLists fills it from any thread;
// one posted wake-up at a time takes it on the network thread.
struct listsSlot {
  std::mutex mu;
  bool waiting = false;    // lists are waiting
  bool signalled = false;  // a wake-up is posted and not yet run
  std::shared_ptr<const spot::Beacons> beacons;
  std::shared_ptr<const spot::Calls> scp;
  std::optional<base::Executor> ex;  // known once the node runs
  // Network thread only: set while the loop runs.
  std::function<void()> take;
};

// What an input reports to: one per input, bound to it and the node's context.
class telnetHandler final : public skimmer::Handler {
 public:
  telnetHandler(Node::Impl& n, input& in, base::Context ctx) : n_(&n), in_(&in), ctx_(std::move(ctx)) {}
  asio::awaitable<void> Connected(skimmer::Identity id) override;
  asio::awaitable<void> Down(base::Error err) override;
  asio::awaitable<void> Rejected(std::string line, base::Error err) override;
  asio::awaitable<void> Settings(skimmer::Settings s) override;
  asio::awaitable<void> Spot(spot::Spot s, base::Time at) override;

 private:
  Node::Impl* n_;
  input* in_;
  base::Context ctx_;
};

// The handler of a UDP input (udp.cpp).
std::unique_ptr<wsjtx::Handler> makeUDPHandler(Node::Impl& n, input& in, base::Context ctx);

struct Node::Impl {
  Impl(qev::Client& c, base::Logger l, Config conf, Options o);

  Config cfg;
  Options opts;
  qev::Client& client;
  base::Logger log;
  std::vector<input> inputs;  // telnet inputs first, then UDP; never resized after New

  // The loop.
  base::Queue<std::function<void()>> events{1000};
  // The results of the upload and the ID exchange (at most one each): taken
  // before the next event, so that a busy input cannot starve them.
  std::deque<std::function<void()>> results;
  std::shared_ptr<listsSlot> lists = std::make_shared<listsSlot>();
  bool ran = false;      // Run was called
  bool running = false;  // the loop runs: timers and results may act
  std::optional<base::Context> ctx;
  std::optional<base::TaskGroup> wg;
  std::optional<Timer> idTimer, tick, alternate, throttle, statusTick;
  std::vector<std::unique_ptr<skimmer::Handler>> telnetHandlers;
  std::vector<std::unique_ptr<wsjtx::Handler>> udpHandlers;

  // The ID cycle.
  bool idBusy = false;
  bool idAgain = false;
  bool accepted = false;
  std::string url;
  base::Time idDue{};
  std::optional<base::Time> idLast;
  std::string idError;
  std::vector<std::string> messages;
  std::int64_t skew = 0;

  // Batching and upload.
  std::int64_t interval = 10;  // seconds, as the server sets it
  bool stopped = false;
  std::int64_t limit = 3000;
  std::int64_t count = 0;
  std::vector<qev::Spot> batch;
  std::vector<qev::Spot> spare;  // the buffer of a batch that is done, for the next
  bool posting = false;
  std::uint64_t seq = 0;
  std::optional<base::Time> lastTick;
  std::int64_t lastSpots = 0;
  std::deque<stat> dups, sent;
  std::int64_t sentTotal = 0;
  base::Time started{};

  // Files.
  std::filesystem::path recentFile;
  std::optional<runlog::Log> run;
  std::vector<qev::Span> covered;
  bool down = false;

  base::Time now() const { return cfg.now().first; }
  bool mode(std::string_view m) const { return cfg.upload == m; }

  // Start and stop (node.cpp).
  asio::awaitable<base::Error> Run(base::Context c);
  base::Error readRecent();
  asio::awaitable<base::Error> openRunLog();
  void startInputs();
  asio::awaitable<void> loop();
  void startTimer(Timer& t, std::function<void()> fire);
  void takeLists();
  void setLists(std::shared_ptr<const spot::Beacons> b, std::shared_ptr<const spot::Calls> s);

  // Spots and uploads (upload.cpp).
  void spot(base::Time at, const input& in, spot::Spot s);
  void flush();
  // Sends the spots (its own copy) with the upload's context.
  using Send = std::function<asio::awaitable<base::Error>(base::Context, std::vector<qev::Spot>)>;
  void post(std::string kind, std::vector<qev::Spot> spots, Send send);
  void went(const std::vector<qev::Spot>& spots, std::string_view text);
  void result(const std::vector<qev::Spot>& spots, std::string_view text);
  void unsent(const std::vector<qev::Spot>& spots, std::string_view text);
  void saveRecent();
  void recycle(std::vector<qev::Spot>&& spots);
  std::pair<base::Context, std::function<void()>> lastly();

  // The ID cycle (id.cpp).
  std::pair<qev::ID, bool> id() const;
  void sendID();
  void idIn(Duration d);
  void gotReply(base::Error err, qev::Reply reply);
  void apply(const qev::Reply& reply);
  void backOnPrimary();

  // Input reports, status and spot events (inputs.cpp).
  asio::awaitable<void> enqueue(const base::Context& c, std::function<void()> f);
  void deliver(std::function<void()> f);
  void connected(input& in, skimmer::Identity id);
  void settings(input& in, skimmer::Settings s);
  void rejected(input& in, const std::string& line, const base::Error& err);
  void downed(input& in, const base::Error& err);
  void listening(input& in, const base::Error& err);
  void lived(input& in, wsjtx::Live l);
  void bad(input& in, const base::Error& err, const wsjtx::Address& from);
  void event(spot::Type type, std::string_view reason, base::Time at, const input& in, spot::Spot&& s);
  void addStat(std::deque<stat>& list, Duration window, std::int64_t n);
  std::int64_t total(std::deque<stat>& list, Duration window);
  node::Status status();

  // The run log and the decision log (logs.cpp).
  void decided(spot::Type type, std::string_view reason, base::Time at, const spot::Spot& s);
  void logCover();
  void logged(const base::Error& err);
};

// Go's time.Duration text: "1.5s", "30m0s", "12.345ms".
std::string durationText(std::chrono::nanoseconds d);
// The port of host:port, "" when addr is not of that form.
std::string portOf(std::string_view addr);
// The decision log's line for one spot, line feed included.
std::string decisionLine(spot::Type type, std::string_view reason, base::Time at, const spot::Spot& s);

}  // namespace tallywick::node

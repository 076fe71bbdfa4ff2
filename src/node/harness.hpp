// Test harness: a node with a scripted upload client, fake inputs whose
// handlers the test calls, a recording watcher, a settable wall clock and
// long periods, so that the test decides when each timer acts.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "node/internal.hpp"

namespace tallywick::node::test {

using namespace std::chrono_literals;
using asio::awaitable;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

inline base::Time at(std::string_view rfc3339) { return base::ParseRFC3339(rfc3339).first; }

// A door that calls wait at while it is closed.
struct Gate {
  bool open = true;
  base::Waiters w;
  void Close() { open = false; }
  void Open() {
    open = true;
    w.NotifyAll();
  }
  // False when ctx ended first.
  awaitable<bool> Pass(const base::Context& ctx) {
    while (!open && !ctx.Cancelled()) co_await w.Park(&ctx);
    co_return !ctx.Cancelled();
  }
};

// A window that admits every spot.
inline spot::Window everything() {
  spot::Window w;
  w.lo = 1'000'000;
  w.hi = 100'000'000'000;
  w.cq = w.dx = w.beacon = true;
  w.modes = "ALL";
  return w;
}

inline qev::Reply acceptAll() {
  qev::Reply r;
  r.windows = {everything()};
  return r;
}

struct FakeClient : qev::Client {
  struct IDCall {
    std::string url;
    qev::ID id;
  };
  struct SpotsCall {
    std::string url, spotter;
    base::Time at;
    bool synced;
    std::vector<qev::Spot> spots;
  };
  struct LogCall {
    std::string url, spotter, message;
  };

  std::vector<IDCall> ids;
  std::vector<SpotsCall> posts;
  std::vector<LogCall> logs;
  std::deque<base::Result<qev::Reply>> replies;  // answered in order; then `reply`
  base::Result<qev::Reply> reply{acceptAll(), {}};
  std::deque<base::Error> postErrors;  // answered in order; then success
  Gate idGate, postGate;
  bool postCut = false;  // an upload's context ended while it waited
  Steady::time_point postCutAt;

  awaitable<base::Result<qev::Reply>> SendID(base::Context ctx, std::string url, qev::ID id) override {
    ids.push_back({url, id});
    bool passed = co_await idGate.Pass(ctx);
    if (!passed) co_return base::Result<qev::Reply>{qev::Reply{}, base::Error("cancelled")};
    if (!replies.empty()) {
      auto r = replies.front();
      replies.pop_front();
      co_return r;
    }
    co_return reply;
  }
  awaitable<base::Error> SendLog(base::Context, std::string url, std::string spotter, base::Time, bool,
                                 std::string message) override {
    logs.push_back({url, spotter, message});
    co_return base::Error();
  }
  awaitable<base::Error> SendSpots(base::Context ctx, std::string url, std::string spotter, base::Time t,
                                   bool synced, std::vector<qev::Spot> spots) override {
    posts.push_back({url, spotter, t, synced, spots});
    bool passed = co_await postGate.Pass(ctx);
    if (!passed) {
      postCut = true;
      postCutAt = Steady::now();
      co_return base::Error("cancelled");
    }
    if (!postErrors.empty()) {
      auto e = postErrors.front();
      postErrors.pop_front();
      co_return e;
    }
    co_return base::Error();
  }
};

struct Recorder : Watcher {
  std::vector<SpotEvent> spots;
  std::vector<std::pair<std::vector<std::uint64_t>, std::string>> results;
  std::vector<node::Status> statuses;

  void Result(const std::vector<std::uint64_t>& seqs, std::string_view r) override {
    results.emplace_back(seqs, std::string(r));
  }
  void Spot(const SpotEvent& e) override { spots.push_back(e); }
  void Status(const node::Status& s) override { statuses.push_back(s); }

  // The outcome told for seq, "" when none.
  std::string resultOf(std::uint64_t seq) const {
    std::string out;
    for (const auto& [seqs, r] : results)
      for (auto s : seqs)
        if (s == seq) out = r;
    return out;
  }
  std::size_t countResults(std::string_view r) const {
    std::size_t n = 0;
    for (const auto& res : results)
      if (res.second == r) n += res.first.size();
    return n;
  }
};

struct MemoryWriter : runlog::Writer {
  std::string text;
  base::Error fail;
  base::Error Write(std::string_view b) override {
    if (fail) return fail;
    text += b;
    return {};
  }
};

inline spot::Spot cw(std::string call, spot::Freq f = 14025000) {
  spot::Spot s;
  s.call = std::move(call);
  s.freq = f;
  s.snr = 15;
  s.speed = "22";
  s.mode = "CW";
  s.cq = true;
  return s;
}

inline skimmer::Settings covering(spot::Range r) {
  skimmer::Settings s;
  s.spans = {r};
  s.validation = "yes";
  s.cqOnly = false;
  return s;
}

inline skimmer::Identity skimmerID() { return {"CW Skimmer Server", "1.9", "CW Skimmer Server 1.9 is operated by Q1AAA"}; }

inline std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline fs::path tempDir() {
  static std::atomic<int> n{0};
  auto d = fs::temp_directory_path() /
           ("tallywick_node_test_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// One node under test. Configure cfg and opts, then run a body.
class Harness {
 public:
  explicit Harness(fs::path d = tempDir()) : dir(std::move(d)) {
    cfg.spotterID = "Q1AAA";
    cfg.upload = "live";
    cfg.url = "http://primary.test";
    cfg.inputs = {skimmer::Config{"127.0.0.1:7300", "Q1AAA", "", 0}};
    cfg.dataDir = dir;
    cfg.watch = watch;
    cfg.now = [this] { return std::pair<base::Time, bool>(clock, synced); };
    // Long periods: the test makes timers act (fire) when it wants them to.
    opts.upload = opts.id = opts.idRetry = opts.throttle = opts.status = 1h;
    opts.second = 1s;
    opts.lastly = 5s;
    opts.runLogPause = 1ms;
    opts.alternateMin = 1ms;
    opts.telnet = [this](base::Context ctx, skimmer::Config, skimmer::Handler& h) -> awaitable<void> {
      telnet.push_back(&h);
      co_await ctx.Done();
    };
    opts.udp = [this](base::Context ctx, wsjtx::Config, wsjtx::Handler& h) -> awaitable<void> {
      udp.push_back(&h);
      co_await ctx.Done();
    };
    logger = base::Logger(sink.sink(), std::make_shared<base::LevelVar>(base::Level::Debug),
                          [this] { return clock; });
  }
  ~Harness() {
    node.reset();
    std::error_code ec;
    if (ownDir) fs::remove_all(dir, ec);
  }

  Node::Impl& make() {
    auto impl = std::make_unique<Node::Impl>(use ? *use : client, logger, cfg, opts);
    n = impl.get();
    node = std::make_unique<Node>(std::move(impl));
    return *n;
  }

  // Runs the node and body; stops the node when body returns. Bounded.
  base::Error run(std::function<awaitable<void>()> body) {
    if (!node) make();
    bool runDone = false, bodyDone = false;
    base::Error runErr;
    auto rethrow = [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    };
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
          runErr = co_await node->Run(ctx);
          runDone = true;
          runEnded = Steady::now();
          ctx.Cancel();
        },
        rethrow);
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
          bool ready = co_await until([&] {
            return (!opts.telnet || telnet.size() == cfg.inputs.size()) && (!opts.udp || udp.size() == cfg.udp.size());
          });
          if (ready && body) co_await body();
          bodyDone = true;
          stopped = Steady::now();
          ctx.Cancel();
        },
        rethrow);
    io.run_for(60s);  // a guard against a hang; the sanitizer builds are slow
    EXPECT_TRUE(runDone) << "the node did not stop";
    EXPECT_TRUE(bodyDone) << "the test body did not end";
    return runErr;
  }

  // Waits (bounded, and not past the node's end) until pred holds.
  awaitable<bool> until(std::function<bool()> pred, std::chrono::milliseconds limit = 5000ms) {
    auto end = Steady::now() + limit;
    while (!pred()) {
      if (ctx.Cancelled() || Steady::now() > end) co_return false;
      co_await base::Sleep(ctx, 1ms);
    }
    co_return true;
  }

  // Runs f on the node's loop, after everything queued before it.
  awaitable<void> onLoop(std::function<void()> f) {
    asio::steady_timer done(io, asio::steady_timer::time_point::max());
    bool ran = false;
    std::function<void()> g = [&] {
      f();
      ran = true;
      done.cancel();
    };
    co_await n->enqueue(ctx, std::move(g));
    auto reg = ctx.OnCancel([&] { done.cancel(); });
    if (!ran && !ctx.Cancelled()) {
      boost::system::error_code ec;
      co_await done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }
  awaitable<void> settle() {
    co_await onLoop([] {});
  }

  // The first telnet input signs in and reports a span; the ID is accepted.
  awaitable<void> accept(spot::Range r = {14000000, 14070000}) {
    auto before = client.ids.size();
    co_await telnet[0]->Connected(skimmerID());
    co_await telnet[0]->Settings(covering(r));
    bool answered = co_await until([&] { return client.ids.size() > before && !n->idBusy; });
    EXPECT_TRUE(answered && n->accepted) << "no ID accepted";
  }

  // Spots of these calls (separated by spaces) from the first input.
  awaitable<void> offer(std::string calls) {
    std::vector<std::string> list;
    std::istringstream in(calls);
    for (std::string c; in >> c;) list.push_back(c);
    co_await offer(std::move(list));
  }
  awaitable<void> offer(std::vector<std::string> calls) {
    for (auto& c : calls) co_await telnet[0]->Spot(cw(c), clock);
  }

  // One tick: takes the batch; waits for an upload it starts.
  awaitable<void> flush() {
    co_await onLoop([&] { n->flush(); });
    bool ok = co_await until([&] { return !n->posting; });
    EXPECT_TRUE(ok) << "the upload did not end";
  }

  // Makes a timer act now, through its own task.
  awaitable<void> fire(Timer& t, std::function<bool()> done) {
    t.Start(0ms, 1h);
    bool ok = co_await until(std::move(done));
    EXPECT_TRUE(ok) << "the timer did not act";
  }

  bool logged(std::string_view text) const {
    for (const auto& l : sink.Lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::size_t logCount(std::string_view text) const {
    std::size_t k = 0;
    for (const auto& l : sink.Lines())
      if (l.find(text) != std::string::npos) ++k;
    return k;
  }

  fs::path dir;
  bool ownDir = true;
  asio::io_context io;
  base::Context ctx = base::Context::Background(io.get_executor());
  FakeClient client;
  qev::Client* use = nullptr;  // another client in place of the fake one
  std::shared_ptr<Recorder> watch = std::make_shared<Recorder>();
  base::MemorySink sink;
  base::Logger logger;
  base::Time clock = at("2026-12-14T10:17:05Z");
  bool synced = true;
  Config cfg;
  Options opts;
  Node::Impl* n = nullptr;
  std::unique_ptr<Node> node;
  std::vector<skimmer::Handler*> telnet;
  std::vector<wsjtx::Handler*> udp;
  Steady::time_point stopped, runEnded;
};

}  // namespace tallywick::node::test

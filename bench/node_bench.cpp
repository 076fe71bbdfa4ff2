// Spots per second through a node: offered through its input handler on the
// network thread, decided, told to a watcher and batched in "live" mode
// against an upload client that takes every batch at once.
#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/context.hpp"
#include "node/node.hpp"

namespace {

using namespace tallywick;
using namespace std::chrono_literals;
namespace asio = boost::asio;

// Answers the ID with one window from 1,000,000 to 100,000,000 covering every spot type and mode,
// with a very high limit. The node therefore accepts every spot. The client only counts batches
// and spots.
struct AcceptingClient : qev::Client {
  std::size_t batches = 0, spots = 0;
  asio::awaitable<base::Result<qev::Reply>> SendID(base::Context, std::string, qev::ID) override {
    qev::Reply r;
    spot::Window w;
    w.lo = 1'000'000;
    w.hi = 100'000'000;
    w.cq = w.dx = w.beacon = true;
    w.modes = "ALL";
    r.windows = {w};
    r.interval = 1;
    r.limit = 1'000'000'000;
    co_return base::Result<qev::Reply>{r, {}};
  }
  asio::awaitable<base::Error> SendLog(base::Context, std::string, std::string, base::Time, bool,
                                       std::string) override {
    co_return base::Error();
  }
  asio::awaitable<base::Error> SendSpots(base::Context, std::string, std::string, base::Time, bool,
                                         std::vector<qev::Spot> s) override {
    ++batches;
    spots += s.size();
    co_return base::Error();
  }
};

struct CountingWatcher : node::Watcher {
  std::size_t spots = 0, accepted = 0, results = 0, sent = 0;
  // Counts the sequence numbers of every batch whose result is "sent".
  void Result(const std::vector<std::uint64_t>& seqs, std::string_view r) override {
    ++results;
    if (r == "sent") sent += seqs.size();
  }
  void Spot(const node::SpotEvent& e) override {
    ++spots;
    // An empty reason marks an accepted spot.
    if (e.reason.empty()) ++accepted;
  }
  void Status(const node::Status&) override {}
};

// Resident memory now, in MiB.
double rssMiB() {
  long pages = 0, resident = 0;
  std::ifstream f("/proc/self/statm");
  f >> pages >> resident;
  // The second field of statm is resident pages, which is multiplied by the page size and divided
  // into MiB.
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

void BM_NodeSpots(benchmark::State& state) {
  asio::io_context io;
  auto dir = std::filesystem::temp_directory_path() / ("tallywick_node_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  AcceptingClient client;
  auto watch = std::make_shared<CountingWatcher>();
  base::Time now = base::ParseRFC3339("2026-12-14T10:17:05Z").first;

  node::Config cfg;
  cfg.spotterID = "Q1AAA";
  cfg.upload = "live";
  cfg.url = "http://central.test";
  cfg.inputs = {skimmer::Config{"127.0.0.1:7300", "Q1AAA", "", 0}};
  cfg.dataDir = dir;
  cfg.watch = watch;
  // The node's clock is the `now` variable, advanced only by the benchmark loop, so spot time is
  // independent of wall time.
  cfg.now = [&now] { return std::pair<base::Time, bool>(now, true); };
  node::Options opts;
  opts.second = 100ms;  // the server's 1 s interval: a batch every 100 ms
  opts.status = 1s;
  skimmer::Handler* handler = nullptr;
  // Replaces the real telnet input: it hands out the node's handler and waits for cancellation, so
  // spots are given straight to the handler.
  opts.telnet = [&](base::Context ctx, skimmer::Config, skimmer::Handler& h) -> asio::awaitable<void> {
    handler = &h;
    co_await ctx.Done();
  };
  auto n = node::New(client, base::Logger(), cfg, opts);
  auto ctx = base::Context::Background(io.get_executor());

  double rssStart = 0, rssMillion = 0;
  // Rethrowing lets a failure in either coroutine escape from `io.run`.
  auto rethrow = [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  };
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { co_await n->Run(ctx); }, rethrow);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (!handler) co_await base::Sleep(ctx, 1ms);
        skimmer::Identity id{"CW Skimmer", "2.1", "CW Skimmer 2.1 is operated by Q1AAA"};
        co_await handler->Connected(id);
        skimmer::Settings s;
        s.spans = {{14000000, 14070000}};
        s.validation = "2";
        co_await handler->Settings(s);
        // The first spot that is accepted shows the ID's answer is in.
        spot::Spot probe;
        probe.call = "Q0PROBE";
        probe.freq = 14001000;
        probe.mode = "CW";
        probe.speed = "20";
        // Probing until a spot is accepted waits for the ID reply. After that, `rssStart` is the
        // baseline before the measured spots.
        while (watch->accepted == 0) {
          co_await handler->Spot(probe, now);
          co_await base::Sleep(ctx, 1ms);
        }
        rssStart = rssMiB();

        // 100,000 calls in turn, heard every 10 ms of spot time: a call comes
        // back after 1000 s, past the ten-minute duplicate rule, so nearly
        // every spot is accepted and ten minutes hold 60,000 sightings.
        constexpr int kCalls = 100'000;
        std::vector<std::string> calls;
        calls.reserve(kCalls);
        for (int i = 0; i < kCalls; ++i) calls.push_back("Q" + std::to_string(100000 + i) + "X");
        spot::Spot sp;
        sp.snr = 15;
        sp.speed = "22";
        sp.mode = "CW";
        sp.cq = true;
        std::int64_t i = 0;
        for (auto _ : state) {
          sp.call = calls[static_cast<std::size_t>(i % kCalls)];
          // The frequency cycles through 70 steps of 1 kHz inside the 14000000–14070000 span set
          // above. For i = 100070 the call is "Q100070X" at 14040000.
          sp.freq = 14000000 + (i % 70) * 1000;
          now += 10ms;
          co_await handler->Spot(sp, now);
          if (++i == 1'000'000) rssMillion = rssMiB();
        }
        // Cancelling ends the node's `Run` and the telnet hook, so `io.run` returns.
        ctx.Cancel();
      },
      rethrow);
  io.run();
  // The node is released before its data folder is removed.
  n.reset();
  std::filesystem::remove_all(dir);

  state.SetItemsProcessed(state.iterations());
  state.counters["accepted"] = static_cast<double>(watch->accepted);
  state.counters["told"] = static_cast<double>(watch->spots);
  state.counters["uploaded"] = static_cast<double>(client.spots);
  state.counters["batches"] = static_cast<double>(client.batches);
  state.counters["rss_start_MiB"] = rssStart;
  if (rssMillion > 0) state.counters["rss_1M_MiB"] = rssMillion;
  state.counters["rss_end_MiB"] = rssMiB();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["max_rss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024;
}

BENCHMARK(BM_NodeSpots)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// A fixed 10,000,000 iterations always passes the millionth spot, so `rss_1M_MiB` is reported for
// this run.
BENCHMARK(BM_NodeSpots)->Name("BM_NodeSpots/10M")->Iterations(10'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

// The local telnet server's fan-out: a spot published to 1,000 users' queues
// in memory (BM_TelnetPublish), and to 1,000 real connections on loopback
// that all read (BM_TelnetFanout). Both count a spot once, when it has
// reached every user.
#include <benchmark/benchmark.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/task_group.hpp"
#include "localtelnet/internal.hpp"

namespace {

using namespace tallywick;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;
namespace lt = localtelnet;

constexpr int kUsers = 1000;

// Calls repeat every 10,000 events and frequencies every 1,000, in 100 Hz steps from 14025000.
// Every third event is a CQ.
node::SpotEvent event(std::uint64_t i) {
  node::SpotEvent e;
  e.seq = i;
  e.at = base::Now();
  // Built with append: GCC 12 warns falsely about "literal" + string + "literal".
  e.spot = spot::Spot{std::string("K").append(std::to_string(i % 10000)).append("XYZ"), 14025000 + static_cast<spot::Freq>(i % 1000) * 100, 12,
                      "22", "CW", i % 3 == 0, "", ""};
  e.mode = e.spot.mode;
  e.call = e.spot.call;
  return e;
}

void BM_TelnetPublish(benchmark::State& state) {
  asio::io_context io;
  lt::Server srv("sent", base::Logger());
  auto& s = srv.impl();
  std::vector<std::shared_ptr<lt::user>> users;
  for (int i = 0; i < kUsers; ++i) {
    // The users' sockets are never connected and they join the server state directly, so only the
    // queueing is measured.
    users.push_back(std::make_shared<lt::user>(tcp::socket(io), static_cast<std::uint64_t>(i + 1)));
    s.join(*users.back());
  }
  auto source = srv.Source("Q1ABC");
  std::vector<node::SpotEvent> events;
  for (int i = 0; i < 1000; ++i) events.push_back(event(static_cast<std::uint64_t>(i)));
  std::size_t n = 0;
  for (auto _ : state) {
    source->Spot(events[n % events.size()]);
    // With no writers running, cursors would fall ever further behind. Every 900 spots, and under
    // `s.mu` as the server's own code needs, each user is moved to the head of the history.
    if (++n % 900 == 0) {
      // The writers take what waits, as they would between bursts.
      state.PauseTiming();
      std::lock_guard lock(s.mu);
      for (auto& u : users) u->cursor = s.history.Next();
      state.ResumeTiming();
    }
  }
  // The count is checked after the run to detect users removed during publishing.
  if (s.registered() != kUsers) state.SkipWithError("users were dropped");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["users"] = static_cast<double>(s.registered());
  for (auto& u : users) s.leave(*u);
}
BENCHMARK(BM_TelnetPublish);

// One reading user on the clients' thread: counts the lines after its prompt.
struct Reader {
  std::uint64_t lines = 0;
  std::uint64_t reported = 0;
  bool ended = false;
};

struct Fanout {
  // `target` is the total number of spots published so far. `done` counts the users that have seen
  // them in the current burst. `ended` counts readers whose connection has closed.
  std::atomic<std::uint64_t> target{0};
  std::atomic<int> done{0};
  std::atomic<int> ended{0};
  std::mutex mu;
  std::condition_variable cv;

  void reached() {
    // Taking the lock before notifying means a waiter cannot miss the wake-up between testing its
    // condition and going to sleep.
    std::lock_guard lock(mu);
    cv.notify_all();
  }
};

asio::awaitable<void> readUser(int port, Reader& r, Fanout& f, std::atomic<int>& ready) {
  auto ex = co_await asio::this_coro::executor;
  tcp::socket sock(ex);
  auto tuple = asio::as_tuple(asio::use_awaitable);
  auto [ec] = co_await sock.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(),
                                                        static_cast<unsigned short>(port)), tuple);
  // Sends the 7-byte login line. Any error skips the read loop and counts the reader as ended.
  if (!ec) co_await asio::async_write(sock, asio::buffer("k1abc\r\n", 7), tuple);
  std::vector<char> buf(65536);
  std::string head;
  bool registered = false;
  while (!ec) {
    auto [err, n] = co_await sock.async_read_some(asio::buffer(buf), tuple);
    if (err) break;
    std::string_view got(buf.data(), n);
    if (!registered) {
      head.append(got);
      // Lines are counted only after the prompt. `p + 13` skips its 13 characters, including CRLF.
      // `ready` rises once per user.
      auto p = head.find("Tallywick >\r\n");
      if (p == std::string::npos) continue;
      registered = true;
      got = std::string_view(head).substr(p + 13);
      ++ready;
    }
    for (char c : got) r.lines += c == '\n';
    auto t = f.target.load();
    // `lines` is cumulative, and `reported` makes each user count once per burst. After the third
    // burst the target is 300, and a user reports on reaching 300 lines.
    if (t > r.reported && r.lines >= t) {
      r.reported = t;
      if (++f.done == kUsers) f.reached();
    }
    // `got` may point into `head`, so `head` is cleared only after the counting is done.
    if (!head.empty() && registered) head.clear();
  }
  r.ended = true;
  ++f.ended;
  f.reached();
}

void BM_TelnetFanout(benchmark::State& state) {
  constexpr int kBurst = 100;
  rlimit rl{};
  // Client and server ends of 1,000 connections share this process, so the open-file limit is
  // raised to 4,000, capped at the hard limit.
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 4 * kUsers) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 4 * kUsers);
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  asio::io_context srvIo, cliIo;
  lt::Options opts;
  opts.connections = 2 * kUsers;
  lt::Server srv("sent", base::Logger(), base::SystemClock(), opts);
  std::atomic<int> users{0};
  srv.Users([&](int n) { users = n; });
  auto source = srv.Source("Q1ABC");
  // Port 0 lets the system choose a port, which is then read back for the readers.
  auto [l, err] = lt::Listen(srvIo.get_executor(), {0}, asio::ip::address_v4::loopback());
  if (err) {
    state.SkipWithError(err.Text().c_str());
    return;
  }
  int port = l.local_endpoint().port();
  auto ctx = base::Context::Background(srvIo.get_executor());
  base::TaskGroup serving(srvIo.get_executor());
  serving.Spawn(srv.Serve(ctx, std::move(l)));
  std::thread srvThread([&] { srvIo.run(); });

  Fanout f;
  std::vector<Reader> readers(kUsers);
  std::atomic<int> ready{0};
  for (auto& r : readers) asio::co_spawn(cliIo, readUser(port, r, f, ready), asio::detached);
  std::thread cliThread([&] { cliIo.run(); });
  while (ready < kUsers && f.ended == 0) std::this_thread::sleep_for(1ms);
  while (users < kUsers && f.ended == 0) std::this_thread::sleep_for(1ms);

  std::uint64_t published = 0;
  std::uint64_t next = 0;
  for (auto _ : state) {
    published += kBurst;
    // `done` is zeroed before the new target is set, so a reader that sees the new target adds to
    // a fresh count.
    f.done = 0;
    f.target = published;
    // The burst is published on the server's thread, where the server runs. `from` captures where
    // this burst starts, since `next` changes before the handler runs.
    asio::post(srvIo, [&, from = next] {
      for (int i = 0; i < kBurst; ++i) source->Spot(event(from + i));
    });
    next += kBurst;
    std::unique_lock lock(f.mu);
    f.cv.wait(lock, [&] { return f.done == kUsers || f.ended > 0; });
    if (f.ended > 0) break;
  }
  if (f.ended > 0) state.SkipWithError("a user was dropped");
  state.SetItemsProcessed(static_cast<std::int64_t>(published));
  state.counters["users"] = static_cast<double>(users.load());

  ctx.Cancel();
  // Cancelling and posting a no-op wakes the server loop so that serving ends. `cliThread` returns
  // only once every reader's loop has ended.
  asio::post(srvIo, [] {});
  srvThread.join();
  cliThread.join();
}
BENCHMARK(BM_TelnetFanout)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The hub's fan-out: one spot from a tab to every connected page.
//   BM_HubSend: 100 pages' queues in memory (the hub's own cost: encode once,
//   hand the bytes to every queue, and the writers taking them).
//   BM_HubFanout: 100 real WebSocket pages on loopback, all reading; a spot
//   counts when every page has read it.
#include <benchmark/benchmark.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "web/fake_settings.hpp"
#include "web/hub.hpp"
#include "web/server.hpp"

namespace {

using namespace tallywick;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

constexpr int kPages = 100;

clock::Status clockStatus() { return {"pool.ntp.org", true, 3}; }

node::SpotEvent spot(std::uint64_t seq) {
  node::SpotEvent e;
  e.seq = seq;
  e.at = base::Time(std::chrono::seconds(1'800'000'000) + std::chrono::milliseconds(seq));
  e.khz = 14025.1;
  e.call = "Q2BBB";
  e.mode = "CW";
  e.snr = 17;
  e.speed = "24";
  e.type = "CQ";
  e.input = "127.0.0.1:7300";
  return e;
}

void BM_HubSend(benchmark::State& state) {
  web::Hub hub(clockStatus, "shack");
  auto tab = hub.Add(nullptr, "Q1AAA", {});
  std::vector<std::shared_ptr<web::Client>> pages;
  for (int i = 0; i < kPages; ++i) pages.push_back(hub.join());
  std::vector<web::Client::Bytes> taken;
  taken.reserve(web::kRoom);
  std::uint64_t seq = 0;
  for (auto _ : state) {
    tab->Spot(spot(++seq));
    if (seq % 128 == 0) {
      for (auto& p : pages) {
        taken.clear();
        p->TakeAll(taken);
      }
    }
  }
  if (hub.pages() != kPages) state.SkipWithError("a page was dropped");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HubSend);

// kPages WebSocket clients on their own thread, counting what they read.
struct Pages {
  asio::io_context io;
  std::vector<std::unique_ptr<websocket::stream<beast::tcp_stream>>> pages;
  std::atomic<std::uint64_t> read{0};
  std::atomic<int> connected{0};
  std::atomic<bool> failed{false};
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t target = 0;  // guarded by mu

  asio::awaitable<void> page(unsigned short port, int i) {
    auto& ws = *pages[i];
    constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
    auto [cerr] = co_await beast::get_lowest_layer(ws).async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), tuple);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    auto [herr] = co_await ws.async_handshake(host, "/ws", tuple);
    if (cerr || herr) {
      failed = true;
      co_return;
    }
    ++connected;
    beast::flat_buffer buf;
    for (;;) {
      buf.clear();
      auto [err, n] = co_await ws.async_read(buf, tuple);
      if (err) {
        failed = true;
        std::lock_guard lock(mu);
        cv.notify_all();
        co_return;
      }
      std::uint64_t now = read.fetch_add(1, std::memory_order_relaxed) + 1;
      std::lock_guard lock(mu);
      if (now == target) cv.notify_all();
    }
  }
};

void BM_HubFanout(benchmark::State& state) {
  asio::io_context net;
  auto guard = asio::make_work_guard(net);
  web::Hub hub(clockStatus, "shack");
  web::testing::FakeSettings settings;
  tcp::acceptor listener(net, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  web::Server server(net.get_executor(), hub, settings, base::Logger());
  asio::co_spawn(net, [&]() -> asio::awaitable<void> { co_await server.Serve(listener); }, asio::detached);
  std::thread network([&] { net.run(); });
  auto tab = hub.Add(nullptr, "Q1AAA", {});

  Pages clients;
  auto clientGuard = asio::make_work_guard(clients.io);
  for (int i = 0; i < kPages; ++i) {
    clients.pages.push_back(std::make_unique<websocket::stream<beast::tcp_stream>>(clients.io));
    clients.pages.back()->read_message_max(1 << 20);
    asio::co_spawn(clients.io, clients.page(listener.local_endpoint().port(), i), asio::detached);
  }
  std::thread reader([&] { clients.io.run(); });
  // Every page has its full state (hello, status, spots) before the clock starts.
  {
    std::unique_lock lock(clients.mu);
    clients.target = 3 * kPages;
    clients.cv.wait(lock, [&] { return clients.read >= clients.target || clients.failed; });
  }

  // Spots go in bursts well inside a page's queue, as a busy node sends them.
  constexpr std::uint64_t kBurst = 64;
  std::uint64_t seq = 0;
  for (auto _ : state) {
    tab->Spot(spot(++seq));
    if (seq % kBurst == 0) {
      std::unique_lock lock(clients.mu);
      clients.target = 3 * kPages + seq * kPages;
      clients.cv.wait(lock, [&] { return clients.read >= clients.target || clients.failed; });
    }
  }
  {
    std::unique_lock lock(clients.mu);
    clients.target = 3 * kPages + seq * kPages;
    clients.cv.wait(lock, [&] { return clients.read >= clients.target || clients.failed; });
  }
  if (clients.failed || hub.pages() != kPages) state.SkipWithError("a page was dropped");
  state.SetItemsProcessed(state.iterations());
  state.counters["frames/s"] = benchmark::Counter(double(seq) * kPages, benchmark::Counter::kIsRate);

  // Closing the server ends every page, and with them the clients' work.
  asio::co_spawn(net, [&]() -> asio::awaitable<void> { co_await server.Close(); }, asio::detached);
  guard.reset();
  network.join();
  clientGuard.reset();
  reader.join();
}
BENCHMARK(BM_HubFanout)->UseRealTime();

}  // namespace

// Spot lines per second through the skimmer input: a fake server on its own
// thread writes cluster lines over loopback as fast as the input takes them;
// the input parses each one and hands the spot to a handler that counts.
#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include <string>
#include <thread>

#include "skimmer/skimmer.hpp"

namespace {

using namespace tallywick;
namespace asio = boost::asio;
using asio::ip::tcp;

// Counts the spots and rejected lines. On Down it keeps the error and cancels the shared context,
// which ends the input's Run so that io.run() can return.
struct Counter : skimmer::Handler {
  explicit Counter(base::Context c) : ctx(std::move(c)) {}
  asio::awaitable<void> Connected(skimmer::Identity) override { co_return; }
  asio::awaitable<void> Down(base::Error err) override {
    down = err;
    ctx.Cancel();  // the server has sent everything
    co_return;
  }
  asio::awaitable<void> Rejected(std::string, base::Error) override {
    ++rejected;
    co_return;
  }
  asio::awaitable<void> Settings(skimmer::Settings) override { co_return; }
  asio::awaitable<void> Spot(spot::Spot s, base::Time) override {
    ++spots;
    benchmark::DoNotOptimize(s);
    co_return;
  }
  base::Context ctx;
  std::int64_t spots = 0, rejected = 0;
  base::Error down;
};

// Builds n lines of 76 bytes each: "DX de " is 6, then 19, 13 and 31 padded columns, "1234Z" is 5,
// and CR LF is 2. For example, i = 73 gives frequency "14003.3" and call "K3ABC".
std::string spotLines(int n) {
  std::string out;
  const char* comments[] = {"23 dB 25 WPM CQ", "-5 dB 45 BPS", "12 dB 31 BPSK31 CQ", "7 dB 18 WPM"};
  for (int i = 0; i < n; ++i) {
    auto freq = fmt::format("{}.{}", 14000 + i % 70, i % 10);
    auto call = fmt::format("K{}ABC", i % 10);
    out += fmt::format("DX de {:<19} {:<13}{:<31}{}\r\n", fmt::format("N0CALL-#:{:>10}", freq), call,
                       comments[i % 4], "1234Z");
  }
  return out;
}

void BM_SkimmerLines(benchmark::State& state) {
  constexpr int lines = 200000;
  const std::string body = spotLines(lines);
  std::int64_t total = 0;
  for (auto _ : state) {
    asio::io_context io;
    tcp::acceptor acc(io, {asio::ip::address_v4::loopback(), 0});
    auto addr = fmt::format("127.0.0.1:{}", acc.local_endpoint().port());
    // The fake server reads 8 login bytes before sending anything. It then writes the greeting and
    // the whole body and shuts down its sending side. It keeps reading until the input closes, so
    // the socket stays open until then.
    std::thread server([&] {
      tcp::socket sock = acc.accept();
      std::string login(8, '\0');
      asio::read(sock, asio::buffer(login));
      asio::write(sock, asio::buffer(std::string("CW Skimmer 2.1 is operated by N0CALL\r\n")));
      asio::write(sock, asio::buffer(body));
      sock.shutdown(tcp::socket::shutdown_send);
      char buf[256];
      boost::system::error_code ec;
      while (!ec) sock.read_some(asio::buffer(buf), ec);  // until the input closes
    });
    // Each iteration gets a fresh io_context, acceptor, context and handler, so counts and
    // cancellation never carry over.
    auto ctx = base::Context::Background(io.get_executor());
    Counter h(ctx);
    auto in = skimmer::New(skimmer::Config{addr, "N0CALL", "", 0}, h);
    // Rethrowing makes an exception from Run escape io.run() rather than vanish.
    asio::co_spawn(io, in.Run(ctx), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io.run();
    server.join();
    // Anything short of every line arriving marks the run as failed, with Down's error as the
    // reason.
    if (h.spots != lines) state.SkipWithError(("spots lost: " + h.down.Text()).c_str());
    total += h.spots;
  }
  state.SetItemsProcessed(total);
  // Every line has the same length, so body.size() / lines is exactly 76 and the byte count is
  // exact.
  state.SetBytesProcessed(total * static_cast<std::int64_t>(body.size() / lines));
}
// Real time is needed because the work is split across the server thread and the io loop.
BENCHMARK(BM_SkimmerLines)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

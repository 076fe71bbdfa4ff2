// WSJT-X Decode datagrams through the decoder and the input's handling, as the
// input's task takes them from its queue (no socket).
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <array>
#include <string>

#include "wsjtx/wsjtx.hpp"

namespace {

using namespace tallywick;

// Counts each kind of handler call. The benchmark expects no Bad calls and exactly one Live call.
class Counter : public wsjtx::Handler {
 public:
  boost::asio::awaitable<void> Bad(base::Error, wsjtx::Address) override {
    ++bad;
    co_return;
  }
  boost::asio::awaitable<void> Listening(base::Error) override { co_return; }
  boost::asio::awaitable<void> Live(wsjtx::Live) override {
    ++lives;
    co_return;
  }
  boost::asio::awaitable<void> Spot(spot::Spot s, base::Time) override {
    ++spots;
    benchmark::DoNotOptimize(s.call.data());
    co_return;
  }
  long bad = 0, lives = 0, spots = 0;
};

// Big-endian fields as WSJT-X writes them.
struct Writer {
  std::string b;
  Writer& u8(unsigned v) {
    b.push_back(static_cast<char>(v));
    return *this;
  }
  Writer& u32(std::uint32_t v) {
    // Writes the most significant byte first, so 0x01020304 becomes 01 02 03 04.
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  Writer& u64(std::uint64_t v) {
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  // Writes a string as its 32-bit length followed by the raw bytes, with no terminator. For
  // example, "FT8" becomes 00 00 00 03 'F' 'T' '8'.
  Writer& str(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    b.append(s);
    return *this;
  }
  // The third field is the message type. This file uses 1 for the datagram handled once before
  // timing and 2 for each decode.
  Writer& header(std::uint32_t type) { return u32(0xADBCCBDA).u32(2).u32(type).str("WSJT-X"); }
};

// The snr goes out as a 32-bit two's complement value, so -10 becomes FF FF FF F6. The other fixed
// fields stay the same in every datagram; only the text, snr and df vary.
std::string decode(std::string_view text, std::int32_t snr, std::uint32_t df) {
  return Writer()
      .header(2)
      .u8(1)
      .u32(45'285'000)
      .u32(static_cast<std::uint32_t>(snr))
      .u64(0x3FC999999999999A)
      .u32(df)
      .str("~")
      .str(text)
      .u8(0)
      .u8(0)
      .b;
}

void BM_WsjtxDatagrams(benchmark::State& state) {
  Counter h;
  wsjtx::Config cfg;
  cfg.port = 2237;
  cfg.calibration = 1.000002;
  cfg.offset = 100;
  wsjtx::Input in(cfg, h);
  auto from = boost::asio::ip::make_address("192.168.1.20");
  base::Time at{std::chrono::seconds(1'750'000'000)};
  // Handled outside the timed loop. The final check needs this to be the only datagram that
  // produces a Live call.
  in.handle(Writer().header(1).u64(14'074'000).str("FT8").str("").str("-15").str("FT8").b, from, at);
  // A mix as one 15-second period brings: CQs (plain, directed, hashed),
  // replies with and without a roger-report.
  const std::array<std::string, 8> ds = {
      decode("CQ Q1AAA FN42", -10, 1234),       decode("CQ DX Q1BBB/P JO22", 3, 2210),
      decode("Q2CCC Q1DDD R-07", -15, 750),      decode("Q2CCC Q1DDD RR73", -15, 750),
      decode("CQ POTA Q1EEE", -21, 1780),        decode("CQ <Q1FFF> IO91", -5, 400),
      decode("Q2GGG Q1HHH FN20", 0, 2600),       decode("CQ NA Q1JJJ EM10", -12, 1920),
  };
  // As the input's task does: each datagram handled, then its handler calls
  // made, on the network thread.
  boost::asio::io_context io;
  auto ctx = base::Context::Background(io.get_executor());
  // The timed loop runs inside a coroutine because deliver must be awaited. io.run() on this
  // thread drives it until the state loop finishes.
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        std::size_t i = 0;
        for (auto _ : state) {
          in.handle(ds[i], from, at);
          // Awaiting deliver after each handle keeps the queue from growing, with one datagram in
          // and its handler calls out.
          co_await in.deliver(ctx);
          // Cycles through the eight datagrams in order, wrapping back to the first.
          i = (i + 1) % ds.size();
        }
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();
  state.SetItemsProcessed(state.iterations());
  // This is the total number of spots over all iterations, not a rate.
  state.counters["spots"] = static_cast<double>(h.spots);
  if (h.bad != 0 || h.lives != 1) state.SkipWithError("unexpected handler calls");
}
BENCHMARK(BM_WsjtxDatagrams);

}  // namespace

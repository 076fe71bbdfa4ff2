// Reading the clock: every node's loop asks for the corrected time per spot
// and per batch, from its own thread.
#include <benchmark/benchmark.h>

#include "clock/clock.hpp"
#include "clock/ntp.hpp"

namespace {

using namespace tallywick;

void BM_ClockNow(benchmark::State& state) {
  clock::Clock c("127.0.0.1", base::Logger());
  for (auto _ : state) benchmark::DoNotOptimize(c.Now());
}
BENCHMARK(BM_ClockNow);

void BM_ReadAnswer(benchmark::State& state) {
  std::array<std::uint8_t, clock::kPacketSize> p{};
  p[0] = 0x24;
  p[1] = 2;
  p[40] = 0xEE;
  for (auto _ : state) benchmark::DoNotOptimize(clock::ReadAnswer(p));
}
BENCHMARK(BM_ReadAnswer);

}  // namespace

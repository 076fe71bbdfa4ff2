// The tags made for every upload: a spot batch's tag and the fingerprint.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "auth/auth.hpp"

namespace {

using namespace tallywick;

// `n` rows of nine fields, where only the call changes with `i`, so each row is distinct.
std::vector<std::vector<std::string>> batch(int n) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < n; ++i)
    rows.push_back({"14025.10", fmt::format("Q{}ABC/P", i), "1", "15", "22", "0", "1", "", "D:"});
  return rows;
}

void BM_SpotTag(benchmark::State& state) {
  auth::Auth a("3d1219c7c4c5404aaa1f6d2a48adfda4");
  auto rows = batch(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(a.SpotTag(rows));
  // Items are rows, so the rate is per row across the batch sizes 1, 100 and 1000.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SpotTag)->Arg(1)->Arg(100)->Arg(1000);

void BM_Fingerprint(benchmark::State& state) {
  auth::Auth a("3d1219c7c4c5404aaa1f6d2a48adfda4");
  for (auto _ : state) benchmark::DoNotOptimize(a.Fingerprint("Q1ABC"));
}
BENCHMARK(BM_Fingerprint);

void BM_LogTag(benchmark::State& state) {
  auth::Auth a("3d1219c7c4c5404aaa1f6d2a48adfda4");
  auto at = base::Time(std::chrono::seconds(1797292800));
  // The same instant is given both as a time point and as seconds with a fraction.
  for (auto _ : state) benchmark::DoNotOptimize(a.LogTag("Q1ABC", "throttle reached", at, 1797292800.123));
}
BENCHMARK(BM_LogTag);

}  // namespace

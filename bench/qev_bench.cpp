// Building and tagging the body of one upload batch.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qev/wire.hpp"

namespace {

using namespace tallywick;

// A tag that reads every call as the real one does, at a hash's cost.
struct CheapAuth : qev::Auth {
  std::string Fingerprint(std::string_view) const override { return "0123456789abcdef0123456789abcdef"; }
  std::string IDTag(std::string_view) const override { return "1a2b3c4d"; }
  std::string LogTag(std::string_view, std::string_view, base::Time, double) const override { return "9c0d1e2f"; }
  // Folds each row's second field into a 32-bit hash byte by byte. It returns an empty tag as soon
  // as a row has an empty call.
  std::string SpotTag(const std::vector<qev::Row>& rows) const override {
    std::uint32_t h = 2166136261u;
    for (const auto& r : rows) {
      if (r[1].empty()) return "";
      for (unsigned char c : r[1]) h = (h ^ c) * 16777619u;
    }
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", h);
    return buf;
  }
};

std::vector<qev::Spot> batch(int n) {
  static const char* modes[] = {"CW", "FT8", "RTTY", "FT4", "PSK31"};
  std::vector<qev::Spot> out;
  for (int i = 0; i < n; ++i) {
    qev::Spot s;
    // Five-character calls, for example i = 27 gives "Q7XBY".
    s.call = {'Q', static_cast<char>('0' + i % 10), 'X', static_cast<char>('A' + i % 26), 'Y'};
    s.freq = 14000000 + i * 137;
    s.snr = i % 40 - 10;
    s.speed = std::to_string(18 + i % 20);
    s.mode = modes[i % 5];
    s.cq = i % 2 == 0;
    // Only i % 5 = 1 or 3 are FT8 or FT4, and only those rows get a grid and a delta.
    if (s.mode == "FT8" || s.mode == "FT4") {
      s.grid = "FN42";
      s.delta = std::to_string(300 + i % 2000);
    }
    s.type = i % 2 == 0 ? spot::Type::CQSpot : spot::Type::DXSpot;
    s.at = base::Time(std::chrono::seconds(1765700000 + i));
    s.seq = static_cast<std::uint64_t>(i);
    out.push_back(std::move(s));
  }
  return out;
}

void BM_SpotsBody(benchmark::State& state) {
  CheapAuth auth;
  auto spots = batch(1000);
  base::Time at(std::chrono::nanoseconds(1765700000123456789));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto [body, err] = qev::legacySpots(auth, "Q1ABC", at, true, spots);
    if (err) state.SkipWithError(err.Text().c_str());
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(spots.size()));
  // The size of the last body built, reported once rather than summed.
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SpotsBody);

}  // namespace

// Reference file manager benchmarks: the disk work that every accepted ID
// reply costs (the rows' check reads and hashes our three lists), on the
// shipped lists.
//   BM_OursShipped  ours on bcn.csv, MASTER.SCP and Patt3Ch.lst
//   BM_LineCount    lineCount on the shipped MASTER.SCP
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/files.hpp"
#include "lists/shipped.hpp"

namespace {

using namespace tallywick;
namespace fs = std::filesystem;

// The shipped lists in a folder of their own, removed at exit.
struct ShippedFolder {
  ShippedFolder() {
    dir = fs::temp_directory_path() / ("tw-files-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    for (const auto& f : lists::Shipped()) {
      std::ofstream out(dir / std::string(f.name), std::ios::binary);
      out.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
    }
  }
  ~ShippedFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

void BM_OursShipped(benchmark::State& state) {
  ShippedFolder folder;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (auto name : app::fileNames) {
      auto [c, err] = app::ours(folder.dir, name);
      if (err) state.SkipWithError(err.Text().c_str());
      bytes += c.size;
      benchmark::DoNotOptimize(c);
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_OursShipped);

void BM_LineCount(benchmark::State& state) {
  auto [scp, ok] = lists::ShippedBytes("MASTER.SCP");
  if (!ok) state.SkipWithError("no shipped MASTER.SCP");
  for (auto _ : state) benchmark::DoNotOptimize(app::lineCount(scp));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(scp.size()));
}
BENCHMARK(BM_LineCount);

}  // namespace

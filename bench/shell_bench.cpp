// The program log and the diagnostics report: the cost of one log record
// through the file (every module logs), and of reading the recent problems
// from two full logs (the page's diagnostics request).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "app/logfile.hpp"
#include "app/problems.hpp"
#include "app/report.hpp"

namespace {

using namespace tallywick;
namespace fs = std::filesystem;

struct TempDir {
  fs::path dir = fs::temp_directory_path() / ("tw-shell-bench-" + std::to_string(std::random_device{}()));
  TempDir() { fs::create_directories(dir); }
  ~TempDir() { fs::remove_all(dir); }
};

void BM_LogRecordToFile(benchmark::State& state) {
  TempDir t;
  auto [f, err] = app::openLog(t.dir.string());
  if (err) {
    state.SkipWithError(err.Text().c_str());
    return;
  }
  auto log = app::newLogger(app::Both({app::fileWriter(f)}), std::make_shared<base::LevelVar>())
                 .With("node", "Q1ABC");
  for (auto _ : state) {
    log.Info("skimmer connected", {{"addr", "127.0.0.1:7300"}, {"skimmer", "CW Skimmer Server 1.9"}});
  }
  f->Close();
}
BENCHMARK(BM_LogRecordToFile);

void BM_LogRecordBelowLevel(benchmark::State& state) {
  TempDir t;
  auto [f, err] = app::openLog(t.dir.string());
  auto log = app::newLogger(app::Both({app::fileWriter(f)}), std::make_shared<base::LevelVar>());
  for (auto _ : state) log.Debug("spot", {{"call", "Q9ZZ"}});
  f->Close();
}
BENCHMARK(BM_LogRecordBelowLevel);

// Two logs of 10 MiB each, one line in ten a warning, 500 distinct ones.
void BM_LastProblemsFullLogs(benchmark::State& state) {
  TempDir t;
  for (auto name : {app::kLogName, app::kOldLogName}) {
    std::ofstream out(t.dir / name, std::ios::binary);
    std::int64_t size = 0;
    for (int i = 0; size < app::kLogLimit; ++i) {
      std::string line = i % 10 == 0 ? fmt::format("time=2026-12-15T03:55:{:02d}.123Z level=WARN msg=\"skimmer lost\" "
                                                   "node=Q{}ABC err=\"read: connection reset\"\n",
                                                   i % 60, i % 500)
                                     : fmt::format("time=2026-12-15T03:55:{:02d}.123Z level=INFO msg=\"batch\" "
                                                   "node=Q1ABC spots={} sent={}\n",
                                                   i % 60, i, i);
      out << line;
      size += static_cast<std::int64_t>(line.size());
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(app::lastProblems(t.dir.string()));
  state.SetBytesProcessed(state.iterations() * app::kLogLimit);  // the current log; the old one is not needed
}
BENCHMARK(BM_LastProblemsFullLogs)->Unit(benchmark::kMillisecond);

void BM_HideReport(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "    telnet 127.0.0.1:7300: connected, CW Skimmer 2.1, spans CW 7000.0-7040.0\n";
  std::vector<std::string> secrets{"Sesame7", "zz", "ACD-EFG", "ACDEFG"};
  for (auto _ : state) benchmark::DoNotOptimize(app::hide(text, secrets));
}
BENCHMARK(BM_HideReport);

}  // namespace

// The settings are read at start-up and on every page open and save; these
// show what one read, one strict decode and one save's encoding cost.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/config.hpp"
#include "config/decode.hpp"
#include "config/internal.hpp"
#include "config/json.hpp"

namespace {

using namespace tallywick;

// A station with n nodes, each with two telnet and one UDP input.
std::string settings(int n) {
  std::string nodes;
  for (int i = 0; i < n; ++i) {
    if (i) nodes += ",\n";
    nodes += R"(    {"Spotter_ID": "Q)" + std::to_string(i) + R"(ABC", "grid": "JO62qm", "name": "Ann", "qth": "Berlin",
      "qev": {"upload": "dry"}, "inputs": {
        "telnet": [{"host": "127.0.0.1", "port": 7300, "call": "Q1ABC", "password": "pw", "base_offset_khz": 1.50},
                   {"host": "192.0.2.7", "port": 7301, "call": "Q1ABC", "base_offset_khz": 1e3}],
        "udp": [{"port": )" + std::to_string(2237 + i) + R"(, "software": "WSJT-X 2.6.1", "calibration_factor": 1.0005}]}})";
  }
  return R"({"qev": {"url": "https://spots.example.org", "archive_url": "https://archive.example.org/days/"},
  "server": {"port": 7560, "log": "standard"}, "local_telnet": {"port": 7550, "feed": "all"},
  "nodes": [
)" + nodes + "\n  ]\n}\n";
}

void BM_Decode(benchmark::State& state) {
  std::string text = settings(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    config::File f;
    auto err = config::decode(text, f);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Decode)->Arg(1)->Arg(10)->Arg(100);

// What a save does with the text once the change is applied: parse the raw
// objects, encode the tables, lay the result out.
void BM_RawRoundTrip(benchmark::State& state) {
  std::string text = settings(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto [raw, err] = config::json::One(text);
    auto [file, perr] = config::object::parse(raw);
    std::vector<config::object> nodes;
    auto gerr = file.get("nodes", nodes);
    file.setList("nodes", nodes);
    std::string out = config::json::Indent(file.encode());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RawRoundTrip)->Arg(1)->Arg(10)->Arg(100);

// A whole Read from a data folder: listing, two files, layering and checks.
void BM_Read(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "tw-config-bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "config.json") << settings(2);
  std::ofstream(dir / "Q1ABC.config.json") << R"({"server": {"port": 8000}})";
  for (auto _ : state) {
    auto r = config::Read(dir.string());
    benchmark::DoNotOptimize(r);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Read);

}  // namespace

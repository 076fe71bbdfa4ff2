// Spot module benchmarks: splitting cluster text into lines (the baseline),
// parsing those lines, and deciding a realistic spot stream.
//   BM_SplitLines  bytes → lines, the least any reader must do per line
//   BM_ParseLine   Parse on each of the same lines
//   BM_ParseLineBaseline  the same on the path taken without AVX2
//   BM_Decide/N    TypeOf + Decide with 10 windows and about N sightings held
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "spot/parse.hpp"
#include "spot/path.hpp"

namespace {

using namespace tallywick;

constexpr std::size_t kLines = 100000;

// A call shaped like real ones: prefix, digit, one to three letters, now and
// then a portable suffix.
std::string makeCall(std::mt19937_64& rng) {
  static const char* prefixes[] = {"K", "W", "N", "AA", "KB", "DL", "G", "F", "I", "EA", "JA", "VK", "PY",
                                   "UA", "SP", "OK", "OH", "SM", "LA", "ON", "PA", "HA", "YO", "LZ", "VE",
                                   "ZL", "ZS", "LU", "CE", "JH", "BY", "HL", "9A", "S5", "4X", "EI", "GM"};
  std::string c = prefixes[rng() % std::size(prefixes)];
  c += static_cast<char>('0' + rng() % 10);
  for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) c += static_cast<char>('A' + rng() % 26);
  if (rng() % 40 == 0) c += "/P";
  return c;
}

// One cluster line laid out column by column as CW Skimmer's telnet server
// writes it: spotter and frequency to column 24, call at 26, comment 39-69,
// time at 70.
std::string placeLine(std::string_view spotter, double khz, std::string_view call, std::string_view comment,
                      std::string_view grid, std::string_view delta, int hhmm) {
  std::string s(75, ' ');
  auto put = [&](std::size_t col, std::string_view t) {
    if (s.size() < col + t.size()) s.resize(col + t.size(), ' ');
    s.replace(col, t.size(), t);
  };
  put(0, "DX de ");
  std::string head = fmt::format("{}:", spotter);
  std::string f = fmt::format("{:.1f}", khz);
  put(6, head);
  put(25 - f.size(), f);
  put(26, call);
  put(39, comment);
  if (!grid.empty()) put(58, grid);
  if (!delta.empty()) put(64, delta);
  put(70, fmt::format("{:04d}Z", hhmm));
  return s;
}

// A realistic mix: mostly CW, then FT8, RTTY and PSK, a third calling CQ,
// and a few percent of lines that are not spots or are damaged.
std::string makeClusterText() {
  std::mt19937_64 rng(42);
  std::string text;
  text.reserve(kLines * 80);
  for (std::size_t i = 0; i < kLines; ++i) {
    std::string call = makeCall(rng);
    int snr = static_cast<int>(rng() % 40) - 5;
    bool cq = rng() % 3 == 0;
    int hhmm = static_cast<int>((i / 200) % 24) * 100 + static_cast<int>(i % 60);
    unsigned kind = rng() % 100;
    std::string line;
    if (kind < 55) {
      double khz = 14000.0 + static_cast<double>(rng() % 700) / 10.0;
      line = placeLine("W3LPL-#", khz, call, fmt::format("{:>3} dB  {:>2} WPM  {}", snr, 15 + rng() % 25, cq ? "CQ" : "  "),
                       "", "", hhmm);
    } else if (kind < 75) {
      double khz = 14074.0 + static_cast<double>(rng() % 30) / 10.0;
      line = placeLine("W3LPL-#", khz, call, fmt::format("{:>3} dB  6 FT8  {}", snr - 20, cq ? "CQ" : "  "),
                       cq ? "FN42" : "", fmt::format("{}", 200 + rng() % 2800), hhmm);
    } else if (kind < 87) {
      double khz = 14080.0 + static_cast<double>(rng() % 200) / 10.0;
      line = placeLine("W3LPL-#", khz, call, fmt::format("{:>3} dB  45 BPS  {}", snr, cq ? "CQ" : "  "), "", "", hhmm);
    } else if (kind < 95) {
      double khz = 14070.0 + static_cast<double>(rng() % 30) / 10.0;
      line = placeLine("W3LPL-#", khz, call, fmt::format("{:>3} dB  31 BPSK {}", snr, cq ? "CQ" : "  "), "", "", hhmm);
    } else if (kind < 97) {
      line = fmt::format("To ALL de W3LPL-#: skimmer restarted at {:04d}Z", hhmm);
    } else if (kind < 99) {
      line = placeLine("W3LPL-#", 7025.0, call, "23 dB  25 WPM  CQ", "", "", hhmm).substr(0, 40 + rng() % 30);
    } else {
      line = placeLine("W3LPL-#", 7025.0, call, "CW    23   dB 25 WPM", "", "", hhmm);  // relayed layout
    }
    text += line;
    text += "\r\n";
  }
  return text;
}

const std::string& clusterText() {
  static const std::string text = makeClusterText();
  return text;
}

// The lines of text without their CR LF, as the skimmer input hands them on.
template <typename F>
std::size_t splitLines(std::string_view text, F&& f) {
  std::size_t n = 0;
  while (!text.empty()) {
    const void* lf = std::memchr(text.data(), '\n', text.size());
    std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) : text.size();
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    ++n;
    text.remove_prefix(lf ? end + 1 : end);
  }
  return n;
}

void BM_SplitLines(benchmark::State& state) {
  std::string_view text = clusterText();
  std::size_t lines = 0;
  for (auto _ : state) {
    lines += splitLines(text, [](std::string_view line) { benchmark::DoNotOptimize(line.data()); });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(lines));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitLines);

// Parses every line of the cluster text with parse, per iteration.
template <base::Result<spot::Spot> (*parse)(std::string_view)>
void parseLines(benchmark::State& state) {
  std::vector<std::string_view> lines;
  splitLines(clusterText(), [&](std::string_view line) { lines.push_back(line); });
  std::size_t parsed = 0, ok = 0;
  for (auto _ : state) {
    for (std::string_view line : lines) {
      auto r = parse(line);
      ok += r.second.Ok();
      benchmark::DoNotOptimize(r);
    }
    parsed += lines.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(parsed));
  state.counters["clean"] = benchmark::Counter(static_cast<double>(ok) / static_cast<double>(parsed));
}

void BM_ParseLine(benchmark::State& state) { parseLines<spot::Parse>(state); }
BENCHMARK(BM_ParseLine);

// The same on the path every processor takes (no AVX2), for comparison.
void BM_ParseLineBaseline(benchmark::State& state) { parseLines<spot::parseBaseline>(state); }
BENCHMARK(BM_ParseLineBaseline);

// A node's spot stream: stations heard again and again near their own
// frequency (most repeats are duplicates), over several bands and modes,
// with a few beacons and spots outside the windows; two inputs stamp their
// spots a little out of step.
struct Stream {
  std::vector<spot::Spot> spots;
  std::vector<std::int64_t> jitter;  // nanoseconds added to each spot's time
};

Stream makeStream() {
  std::mt19937_64 rng(7);
  constexpr std::size_t kStations = 200000, kSpots = 1 << 18;
  struct Station {
    std::string call;
    spot::Freq freq;
    std::string mode;
  };
  static const spot::Freq bands[] = {1820000, 3520000, 7020000, 10110000, 14020000, 18080000, 21020000,
                                     24900000, 28020000, 50090000};
  std::vector<Station> stations;
  stations.reserve(kStations);
  for (std::size_t i = 0; i < kStations; ++i) {
    spot::Freq base = bands[rng() % std::size(bands)];
    unsigned m = rng() % 10;
    std::string mode = m < 6 ? "CW" : m < 9 ? "FT8" : "RTTY";
    stations.push_back({makeCall(rng), base + static_cast<spot::Freq>(rng() % 60000), mode});
  }
  stations[0].call = "4U1UN";
  stations[0].freq = 14100000;
  stations[1].call = "K1ABC/B";
  Stream s;
  s.spots.reserve(kSpots);
  std::geometric_distribution<std::size_t> pick(1.0 / 40000.0);  // busy stations come back often
  for (std::size_t i = 0; i < kSpots; ++i) {
    const Station& st = stations[pick(rng) % kStations];
    spot::Spot sp;
    sp.call = st.call;
    sp.freq = st.freq + static_cast<spot::Freq>(rng() % 400) - 200;
    sp.mode = st.mode;
    sp.snr = static_cast<std::int64_t>(rng() % 40) - 10;
    sp.speed = st.mode == "FT8" ? "6" : st.mode == "CW" ? "25" : "45";
    sp.cq = rng() % 3 == 0;
    s.spots.push_back(std::move(sp));
    s.jitter.push_back(static_cast<std::int64_t>(rng() % 2) * 40'000'000);
  }
  return s;
}

const Stream& stream() {
  static const Stream s = makeStream();
  return s;
}

std::vector<spot::Window> tenWindows() {
  std::vector<spot::Window> w;
  const spot::Freq bands[][2] = {{1800000, 2000000},   {3500000, 3800000},   {7000000, 7200000},
                                 {10100000, 10150000}, {14000000, 14350000}, {18068000, 18168000},
                                 {21000000, 21450000}, {24890000, 24990000}, {28000000, 29700000}};
  for (const auto& b : bands) w.push_back({{b[0], b[1]}, true, true, true, "CW,RTTY,FT8,FT4"});
  w.push_back({{50000000, 50500000}, true, false, true, "ALL"});
  return w;
}

void BM_Decide(benchmark::State& state) {
  const Stream& s = stream();
  const auto target = static_cast<double>(state.range(0));
  spot::Path p;
  p.windows = tenWindows();
  p.beacons = std::make_shared<const spot::Beacons>(spot::Beacons{{"DK0WCY", {10144000}}, {"GB3BUX", {50000000}}});

  // Pick the time between spots so that about `target` sightings are held:
  // a few passes of the stream, scaling the step by how far off the count is.
  static std::map<std::int64_t, std::int64_t> steps;  // found once per target
  std::int64_t now = 1'700'000'000'000'000'000;
  auto [known, fresh] = steps.try_emplace(state.range(0), 10'000'000);
  std::int64_t& step = known->second;
  for (int round = 0; fresh && round < 4; ++round) {
    p.SetRecent("null");
    for (std::size_t i = 0; i < s.spots.size(); ++i, now += step)
      p.Decide(s.spots[i], base::Time(std::chrono::nanoseconds(now + s.jitter[i])));
    double held = static_cast<double>(std::max<std::size_t>(p.Count(), 1));
    step = static_cast<std::int64_t>(static_cast<double>(step) * held / target);
    if (step < 1) step = 1;
  }
  p.SetRecent("null");
  for (std::size_t i = 0; i < s.spots.size(); ++i, now += step)  // warm to the steady state
    p.Decide(s.spots[i], base::Time(std::chrono::nanoseconds(now + s.jitter[i])));

  std::size_t i = 0, sent = 0, done = 0;
  for (auto _ : state) {
    const spot::Spot& sp = s.spots[i];
    spot::Type t = p.TypeOf(sp);
    benchmark::DoNotOptimize(t);
    auto d = p.Decide(sp, base::Time(std::chrono::nanoseconds(now + s.jitter[i])));
    sent += d.second.empty();
    now += step;
    if (++i == s.spots.size()) i = 0;
    ++done;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(done));
  state.counters["sightings"] = static_cast<double>(p.Count());
  state.counters["sent"] = benchmark::Counter(static_cast<double>(sent) / static_cast<double>(std::max<std::size_t>(done, 1)));
}
BENCHMARK(BM_Decide)->Arg(300)->Arg(30000);

}  // namespace

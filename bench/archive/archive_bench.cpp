// Validation of a live node on a realistic day's archive, against the floor
// set by decompression: `unzip -p` of the same file, twice (the validation
// streams the archive twice). Writes its files under a temporary folder,
// removes them, and ends with one JSON line.
//
//   archive_bench [rows]   (default 3000000)
#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "bust/bust.hpp"

namespace {

using namespace tallywick;
using Clock = std::chrono::steady_clock;

// Deterministic generator: each call adds a fixed step to the state `s` and mixes the sum, so the
// seed 42 that `generate` uses yields the same archive on every run.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The modulo keeps the result in [0, n); callers never pass 0.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // Keeps the top 53 bits of a draw and scales them, giving a fraction in [0, 1). Multiplying it
  // by a size therefore always gives an index below that size.
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

// Per band: the CW segment in kHz, from `cwLo` up to but not including `cwHi`, and the base
// frequencies of the FT8 and FT4 rows.
struct Band {
  const char* name;
  double cwLo, cwHi, ft8, ft4;
};
const Band bands[] = {
    {"160m", 1800, 1840, 1840.0, 1840.0}, {"80m", 3500, 3570, 3573.0, 3575.0},   {"40m", 7000, 7040, 7074.0, 7047.5},
    {"30m", 10100, 10130, 10136.0, 10140.0}, {"20m", 14000, 14070, 14074.0, 14080.0}, {"17m", 18068, 18095, 18100.0, 18104.0},
    {"15m", 21000, 21070, 21074.0, 21140.0}, {"12m", 24890, 24915, 24915.0, 24919.0}, {"10m", 28000, 28070, 28074.0, 28180.0},
};

// Builds one or two letters, a digit, then one to three letters, for example "QK7AB". The result
// is always 3 to 6 characters.
std::string makeCall(Rng& r) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string c;
  int pre = 1 + static_cast<int>(r.below(2));
  for (int i = 0; i < pre; ++i) c += letters[r.below(26)];
  c += static_cast<char>('0' + r.below(10));
  int suf = 1 + static_cast<int>(r.below(3));
  for (int i = 0; i < suf; ++i) c += letters[r.below(26)];
  return c;
}

// Makes one wrong copy of a call in one of three ways: it replaces a character at a random
// position with a letter or digit, drops the last character, or appends a letter. The append uses
// only the first 26 entries of `chars`, so it never adds a digit. Calls from `makeCall` have at
// least 3 characters, so dropping one leaves at least 2.
std::string bust1(Rng& r, std::string c) {
  static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  switch (r.below(3)) {
    case 0: c[r.below(c.size())] = chars[r.below(36)]; break;
    case 1: c.erase(c.size() - 1); break;
    default: c += chars[r.below(26)]; break;
  }
  return c;
}

// Formats rows into a memory buffer and writes it to the file in pieces of about 1 MiB. The
// destructor writes whatever is left, so the Writer must be gone before the file is closed.
class Writer {
 public:
  explicit Writer(std::FILE* f) : f_(f) {}
  ~Writer() { flush(); }
  void row(const std::string& spotter, double khz, const char* band, const std::string& dx, const char* mode, int db,
           std::int64_t secs, int speed, const char* tx) {
    // Seconds of the day become the time of day: 45296 gives 12:34:56. The prefix columns are just
    // the first two characters of each call.
    auto h = secs / 3600, m = secs / 60 % 60, s = secs % 60;
    fmt::format_to(std::back_inserter(buf_), "{},{},EU,{:.1f},{},{},{},NA,{},{},2026-12-14 {:02}:{:02}:{:02},{},{}\n",
                   spotter, spotter.substr(0, 2), khz, band, dx, dx.substr(0, 2), mode, db, h, m, s, speed, tx);
    ++rows_;
    if (buf_.size() > (1 << 20)) flush();
  }
  std::int64_t rows() const { return rows_; }
  void flush() {
    std::fwrite(buf_.data(), 1, buf_.size(), f_);
    buf_.clear();
  }

 private:
  std::FILE* f_;
  fmt::memory_buffer buf_;
  std::int64_t rows_ = 0;
};

// A day of the network: many skimmers, all bands, CQ, DX and beacon spots,
// FT8 and FT4 rows, a few busted calls, and the node's own CQ spots with
// other skimmers' spots of the same station around them.
void generate(const std::filesystem::path& csv, std::int64_t total, const std::string& node) {
  Rng r{42};
  std::vector<std::string> skimmers;
  // 300 random skimmers. Every third gets "-1" to "-3" and every seventh gets "-#"; index 0 gets
  // both. The node's own second instance is added after them, so the list holds 301 entries.
  for (int i = 0; i < 300; ++i) {
    std::string s = makeCall(r);
    if (i % 3 == 0) s.append("-").append(std::to_string(1 + r.below(3)));
    if (i % 7 == 0) s += "-#";
    skimmers.push_back(s);
  }
  skimmers.push_back(std::string(node).append("-2"));  // the node's second instance: never counts as another skimmer
  std::vector<std::string> calls;
  for (int i = 0; i < 60000; ++i) calls.push_back(makeCall(r));

  std::FILE* f = std::fopen(csv.string().c_str(), "wb");
  if (!f) std::exit(1);
  {
    Writer w(f);
    std::fputs("callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\n", f);
    // With the default 3,000,000 rows this is 0.001, so about 3,000 draws start one of the node's
    // own spots. Each such draw writes 1 to 8 rows.
    const double ownShare = 3000.0 / static_cast<double>(total);
    while (w.rows() < total) {
      // Time grows evenly with the row count: row 1,500,000 of 3,000,000 gets 43200 s, that is
      // 12:00:00.
      const std::int64_t secs = w.rows() * 86400 / total;
      const Band& b = bands[r.below(9)];
      // Popular calls are spotted far more often.
      const std::string& call = calls[static_cast<std::size_t>(r.unit() * r.unit() * calls.size())];
      if (r.unit() < ownShare) {
        // Steps of 0.1 kHz across the band's CW segment: on 40m, (7040 − 7000) × 10 = 400, so the
        // values run from 7000.0 to 7039.9.
        double khz = b.cwLo + r.below(static_cast<std::uint64_t>((b.cwHi - b.cwLo) * 10)) / 10.0;
        // About one own spot in 25 carries a busted call. The other skimmers' spots around it
        // always carry the right one.
        bool wrong = r.below(25) == 0;
        w.row(node, khz, b.name, wrong ? bust1(r, call) : call, "CQ", 20, secs, 25, "CW");
        // Up to 7 other skimmers spot the same station within ±0.2 kHz and up to 119 s later. The
        // time is clamped to 86399 so it stays inside the day.
        for (int k = static_cast<int>(r.below(8)); k > 0; --k)
          w.row(skimmers[r.below(skimmers.size())], khz + (static_cast<double>(r.below(5)) - 2) / 10, b.name, call, "CQ",
                10, std::min<std::int64_t>(86399, secs + static_cast<std::int64_t>(r.below(120))), 25, "CW");
        continue;
      }
      const std::string& who = skimmers[r.below(skimmers.size())];
      // Split of `kind`: 0–39 gives FT8, 40–49 gives FT4, and 50–99 gives CW-band rows. Those are
      // CQ for 50–84, DX for 85–96 and BEACON for 97–99. Of these, kind 50, 60, 70, 80 and 90 are
      // sent as RTTY. About one such row in 30 is busted.
      const auto kind = r.below(100);
      if (kind < 40) {
        w.row(who, b.ft8 + r.below(3000) / 1000.0, b.name, call, "CQ", -10, secs, 0, "FT8");
      } else if (kind < 50) {
        w.row(who, b.ft4 + r.below(3000) / 1000.0, b.name, call, "CQ", -8, secs, 0, "FT4");
      } else {
        double khz = b.cwLo + r.below(static_cast<std::uint64_t>((b.cwHi - b.cwLo) * 10)) / 10.0;
        const char* mode = kind < 85 ? "CQ" : kind < 97 ? "DX" : "BEACON";
        const char* tx = kind % 10 == 0 ? "RTTY" : "CW";
        w.row(who, khz, b.name, r.below(30) == 0 ? bust1(r, call) : call, mode, static_cast<int>(r.below(40)), secs,
              20 + static_cast<int>(r.below(15)), tx);
      }
    }
  }
  std::fclose(f);
}

// Writes the whole CSV as the archive's single entry. The archive is only written out by
// `zip_close`, so a failure there is caught as well. Any failure ends the program.
void zipUp(const std::filesystem::path& csv, const std::filesystem::path& zipPath) {
  int code = 0;
  zip_t* z = zip_open(zipPath.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  zip_source_t* src = z ? zip_source_file(z, csv.string().c_str(), 0, -1) : nullptr;
  if (!src || zip_file_add(z, "20261214.csv", src, 0) < 0 || zip_close(z) != 0) {
    std::fprintf(stderr, "cannot write %s\n", zipPath.string().c_str());
    std::exit(1);
  }
}

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Peak resident memory since the last reset, in MB.
double peakMB() {
  // VmHWM is given in kB, so dividing by 1024 gives MB. If the file or the line is missing, the
  // fallback is `ru_maxrss`, which `resetPeak` does not clear.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024;
}
void resetPeak() {
  // Writing "5" here resets the high-water mark, so that the next `peakMB` covers only the round
  // that follows.
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

}  // namespace

int main(int argc, char** argv) {
  // `atoll` yields 0 for text that is not a number, and then no rows are generated.
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 3000000;
  std::string tmpl = (std::filesystem::temp_directory_path() / "archive-bench-XXXXXX").string();
  // `mkdtemp` rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy
  // of the template.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) return 1;
  const std::filesystem::path dir = name.data();
  const auto csv = dir / "20261214.csv", zipPath = dir / "20261214.zip";
  const std::string node = "Q1NODE";
  const base::Time day = std::chrono::sys_days(std::chrono::year(2026) / 12 / 14);

  auto start = Clock::now();
  generate(csv, rows, node);
  zipUp(csv, zipPath);
  std::fprintf(stderr, "made %lld rows: %.0f MB of CSV, %.0f MB zipped, in %.1f s\n", static_cast<long long>(rows),
               std::filesystem::file_size(csv) / 1e6, std::filesystem::file_size(zipPath) / 1e6, seconds(start));
  // Only the zip stays on disk for the timed rounds; the folder is removed after them.
  std::filesystem::remove(csv);

  // Best of three of each, alternating, so that a busy moment of the shared
  // machine does not decide the figure.
  double validate = 1e9, unzipTwice = 1e9, peak = 0;
  bust::Result result;
  // The path is single-quoted for the shell; the output is thrown away, so only decompression is
  // timed.
  const std::string unzip = "unzip -p '" + zipPath.string() + "' > /dev/null";
  for (int round = 0; round < 3; ++round) {
    resetPeak();
    start = Clock::now();
    auto [loaded, err] = bust::Read(zipPath, node, day, std::nullopt);
    if (err) {
      std::fprintf(stderr, "%s\n", err.Text().c_str());
      return 1;
    }
    // The validate time covers both reading the archive and scoring it. `result` keeps the last
    // round's score for the summary line.
    result = bust::Score(day, "archive", loaded.own, loaded.index);
    validate = std::min(validate, seconds(start));
    // Peak memory is the largest of the three rounds, while the times are the smallest.
    peak = std::max(peak, peakMB());

    start = Clock::now();
    for (int i = 0; i < 2; ++i)
      if (std::system(unzip.c_str()) != 0) {
        std::fprintf(stderr, "unzip failed\n");
        return 1;
      }
    unzipTwice = std::min(unzipTwice, seconds(start));
  }
  std::filesystem::remove_all(dir);

  std::fprintf(stderr, "own spots %d, confirmed %d, busted %d in %zu groups, skew %s ppm\n", result.spots,
               result.confirmed, result.busted, result.busts.size(),
               result.skew ? fmt::format("{:.3f}", *result.skew).c_str() : "none");
  // `ratio` is validation time over two decompressions: for example, 1.2 s against 0.8 s gives
  // 1.500.
  std::printf("{\"rows\": %lld, \"validate_s\": %.3f, \"unzip_twice_s\": %.3f, \"ratio\": %.3f, \"peak_rss_mb\": %.1f}\n",
              static_cast<long long>(rows), validate, unzipTwice, validate / unzipTwice, peak);
  return 0;
}

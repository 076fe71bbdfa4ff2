/*
 * Writes dry-run logs line by line: each line gets an "hh:mm:ss" UTC prefix from the log's clock
 * and goes to a Writer in one Write call. Open retries TryOpen to find a fresh file name; TryOpen
 * creates the file exclusively and hands a flushing file writer to New, which writes the header
 * before returning, so a Log that exists has its header. Spots, Spans, Down, Up and Alive write
 * lines; Close writes "stopped", closes and drops the writer, after which every line fails with
 * "run log is closed".
 */
#include "runlog/runlog.hpp"

#include <boost/asio/ip/host_name.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include "base/text.hpp"

namespace tallywick::runlog {

// Open matches this with base::Is to tell a taken name, worth another attempt, from every other
// failure.
const base::Error ErrNameTaken = base::Error::Sentinel("the file exists already");

namespace {

struct Band {
  std::string_view name;
  spot::Freq lo, hi;  // kHz, both ends included
};

// Whole kHz, multiplied by 1000 when compared, so edges are exact to the hertz: 14350000 is 20m,
// 14350001 is no band.
constexpr Band kBands[] = {
    {"160m", 1800, 2000},   {"80m", 3500, 4000},   {"60m", 5250, 5450},   {"40m", 7000, 7300},
    {"30m", 10100, 10150},  {"20m", 14000, 14350}, {"17m", 18068, 18168}, {"15m", 21000, 21450},
    {"12m", 24890, 24990},  {"10m", 28000, 29700}, {"6m", 50000, 54000},
};

base::Error errnoError(int e) { return base::Error(std::generic_category().message(e)); }

// A file the writer owns; every Write is flushed so that a line is on disk
// (or at least with the system) as soon as it is written.
class fileWriter final : public Writer {
 public:
  explicit fileWriter(std::FILE* f) : f_(f) {}
  ~fileWriter() override { Close(); }

  base::Error Write(std::string_view bytes) override {
    if (!f_) return base::Error("file already closed");
    // Cleared so that a failure which leaves errno unset is reported as EIO, not as an old code.
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size() || std::fflush(f_) != 0)
      return errnoError(errno ? errno : EIO);
    return {};
  }

  base::Error Close() override {
    if (!f_) return {};
    std::FILE* f = f_;
    // Cleared before fclose so a second Close, the destructor's included, does nothing even when
    // this one failed.
    f_ = nullptr;
    if (std::fclose(f) != 0) return errnoError(errno ? errno : EIO);
    return {};
  }

 private:
  std::FILE* f_;
};

// Replaces only "/" and "\" with "_": "Q1AAA/P\x" gives "Q1AAA_P_x", so the name stays one file
// name inside the folder.
std::string safeName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '/' || c == '\\') c = '_';
  return out;
}

}  // namespace

std::unique_ptr<Writer> FileWriter(std::FILE* f) { return std::make_unique<fileWriter>(f); }

std::string_view band(spot::Freq f) {
  // Compared in hertz so that 14350.4 kHz is not taken for 14350.
  for (const auto& b : kBands)
    if (f >= b.lo * 1000 && f <= b.hi * 1000) return b.name;
  return "";
}

std::string Log::CleanHost(std::string_view name) {
  // Character by character: what is printable and not white space stays, so
  // one stray character costs only itself. Bytes that are not UTF-8 go.
  std::string out;
  // A byte that starts no valid UTF-8 character (length 0) is dropped alone and decoding goes on
  // at the next byte, so "\xffStübchen" keeps all of "Stübchen".
  for (std::size_t i = 0; i < name.size();) {
    auto r = base::DecodeRune(name, i);
    if (r.len == 0) {
      ++i;
      continue;
    }
    auto c = name.substr(i, r.len);
    if (!base::IsUnicodeSpace(r.cp) && base::IsPrintable(c)) out.append(c);
    i += r.len;
  }
  return out;
}

std::string Log::Host() {
  boost::system::error_code ec;
  std::string name = boost::asio::ip::host_name(ec);
  // A failed lookup gives "", which New takes as no host and so leaves " on ..." out of the
  // header.
  return ec ? std::string() : CleanHost(name);
}

base::Result<Log> Log::New(std::unique_ptr<Writer> w, std::string spotter, base::Clock clock, std::string host) {
  Log l;
  l.w_ = std::move(w);
  l.spotter_ = std::move(spotter);
  // An empty clock falls back to the system clock, so line can always call clock_.
  l.clock_ = clock ? std::move(clock) : base::SystemClock();
  std::string header = "Tallywick 7.0b4 dry run, " + l.spotter_;
  if (!host.empty()) header += " on " + host;
  // A header that cannot be written fails New as a whole, returning an empty Log.
  if (auto err = l.line(header)) return {Log{}, err};
  return {std::move(l), base::Error()};
}

base::Result<Log> Log::TryOpen(const std::filesystem::path& folder, std::string_view name, std::string spotter,
                               int attempt, base::Clock clock, std::string host) {
  if (!clock) clock = base::SystemClock();
  auto now = clock();
  // Attempt 0 uses the minute; later attempts add seconds, so after a pause the clock may have
  // moved to a free name. At 10:17:04 the stamps are "20261214_1017" and then "20261214_101704".
  std::string stamp = base::FormatUTC(now, attempt == 0 ? "%Y%m%d_%H%M" : "%Y%m%d_%H%M%S");
  auto path = folder / (safeName(name) + "_" + stamp + "Z.log");
  // "x": created here or not at all, so two runs never share a file.
  errno = 0;
  // "x" makes fopen fail with EEXIST instead of truncating an existing file.
  std::FILE* f = std::fopen(path.string().c_str(), "wbx");
  if (!f) {
    int e = errno ? errno : EIO;
    // Only EEXIST wraps ErrNameTaken, the one error that makes Open try again.
    auto cause = e == EEXIST ? base::Wrapped(errnoError(e).Text(), ErrNameTaken) : errnoError(e);
    return {Log{}, base::Wrap("run log " + path.string(), cause)};
  }
  auto w = FileWriter(f);
  auto* raw = w.get();
  auto [log, err] = New(std::move(w), std::move(spotter), clock, std::move(host));
  if (err) {
    raw->Close();
    return {Log{}, err};
  }
  // Only logs made here get a path; New leaves it empty.
  log.path_ = path;
  return {std::move(log), base::Error()};
}

base::Result<Log> Log::Open(const std::filesystem::path& folder, std::string_view name, std::string spotter,
                            base::Clock clock, Pause pause, std::string host) {
  // An empty pause becomes a blocking sleep of the given length.
  if (!pause) pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  base::Result<Log> got;
  // With four attempts and pauses before attempts 2 and 3, the order is minute name, seconds name,
  // pause, seconds name, pause, seconds name. Any result but ErrNameTaken ends the loop; after the
  // last attempt its error is returned.
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    if (PausesBefore(attempt)) pause(kOpenPause);
    got = TryOpen(folder, name, spotter, attempt, clock, host);
    if (!base::Is(got.second, ErrNameTaken)) break;
  }
  return got;
}

base::Error Log::line(std::string_view text) {
  if (!w_) return base::Error("run log is closed");
  // The prefix is the clock's time when the line is written, not the time of the event it reports.
  std::string out = base::FormatUTC(clock_(), "%H:%M:%S");
  out.reserve(out.size() + text.size() + 2);
  out.append(" ").append(text).append("\n");
  return w_->Write(out);
}

// Whole seconds in UTC; a fraction is dropped, so 10:17:04.9 prints as 10:17:04.
std::string Log::stamp(base::Time t) const { return base::FormatUTC(t, "%Y-%m-%d %H:%M:%S"); }

base::Error Log::Spots(const std::vector<qev::Spot>& spots) {
  std::string text;
  for (const auto& s : spots) {
    text.clear();
    // Empty fields between commas are kept as columns; the frequency is kHz with one decimal and
    // the band is "" outside every band.
    fmt::format_to(std::back_inserter(text), "QEV: {},,,{},{},{},,,{},{},{},{},{}", spotter_,
                   base::Fixed(static_cast<double>(s.freq) / 1000.0, 1), band(s.freq), s.call, spot::String(s.type),
                   s.snr, stamp(s.at), s.speed, s.mode);
    // The first failed line ends the loop, so the remaining spots are not written.
    if (auto err = line(text)) return err;
  }
  return {};
}

base::Error Log::Spans(const std::vector<qev::Span>& spans) {
  std::string text = "QEV span: " + stamp(clock_());
  for (const auto& s : spans)
    if (s.lo != s.hi) text.append(" ").append(s.String());
  return line(text);
}

base::Error Log::Down() { return line("QEV down: " + stamp(clock_())); }
base::Error Log::Up() { return line("QEV up: " + stamp(clock_())); }
base::Error Log::Alive() { return line("ID accepted"); }

base::Error Log::Close() {
  if (!w_) return {};
  auto werr = line("stopped");
  auto cerr = w_->Close();
  w_.reset();
  // The write error is returned over the close error, but the writer is closed and dropped either
  // way.
  return werr ? werr : cerr;
}

}  // namespace tallywick::runlog

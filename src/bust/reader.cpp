// Reading the archive: the zip's one CSV file, inflated on a thread of its own
// into a few fixed buffers while the calling thread parses the rows.
#include <zip.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "bust/internal.hpp"
#include "calls/calls.hpp"

namespace tallywick::bust {

using namespace internal;

namespace {

// The zip library's texts begin with a capital; ours do not ("CRC error" stays).
std::string lowerFirst(const char* text) {
  std::string s = text ? text : "unknown error";
  if (s.size() > 1 && s[0] >= 'A' && s[0] <= 'Z' && !(s[1] >= 'A' && s[1] <= 'Z')) s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string zipReason(int code) {
  zip_error_t ze;
  zip_error_init_with_code(&ze, code);
  std::string s = lowerFirst(zip_error_strerror(&ze));
  zip_error_fini(&ze);
  return s;
}

// An open zip and its one CSV file's index and declared size.
class Zip {
 public:
  Zip() = default;
  Zip(const Zip&) = delete;
  Zip& operator=(const Zip&) = delete;
  ~Zip() {
    if (z_) zip_discard(z_);
  }

  // The zip library's reason when the file is not a zip it can read.
  base::Error Open(const std::filesystem::path& path) {
    int code = 0;
    z_ = zip_open(path.string().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!z_) return base::Errorf("{}: {}", path.filename().string(), zipReason(code));
    return {};
  }

  // Exactly one file, named *.csv in any case.
  bool OneCSV() {
    if (zip_get_num_entries(z_, 0) != 1) return false;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z_, 0, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !st.name) return false;
    std::string_view name(st.name);
    if (name.size() < 4 || !base::EqualFold(name.substr(name.size() - 4), ".csv")) return false;
    declared_ = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    return true;
  }

  std::uint64_t Declared() const { return declared_; }
  zip_t* Handle() const { return z_; }

 private:
  zip_t* z_ = nullptr;
  std::uint64_t declared_ = 0;
};

// Inflates the CSV file into a ring of buffers on its own thread, stopping
// after limit + 1 bytes whatever the zip declares.
class Inflater {
 public:
  static constexpr std::size_t pieceSize = 1 << 20;
  static constexpr std::size_t pieces = 4;

  struct Piece {
    std::string_view data;  // empty at the end
    int slot = -1;
    base::Error err;     // a read error ends the data
    bool over = false;   // the limit was used up
  };

  Inflater(zip_file_t* f, std::uint64_t limit) : f_(f), limit_(limit) {
    for (auto& b : bufs_) b.reset(new char[pieceSize]);
    for (int i = 0; i < static_cast<int>(pieces); ++i) free_.push_back(i);
    thread_ = std::thread([this] { run(); });
  }
  ~Inflater() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  // The next piece; hand its slot back with Done before the next call.
  Piece Next() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !full_.empty(); });
    Piece p = std::move(full_.front());
    full_.pop_front();
    return p;
  }
  void Done(int slot) {
    if (slot < 0) return;
    {
      std::lock_guard lock(mu_);
      free_.push_back(slot);
    }
    cv_.notify_all();
  }

 private:
  void run() {
    std::uint64_t total = 0;
    for (;;) {
      int slot;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_ || !free_.empty(); });
        if (stop_) return;
        slot = free_.front();
        free_.pop_front();
      }
      Piece p;
      std::uint64_t room = limit_ + 1 - total;
      auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(pieceSize, room));
      zip_int64_t n = zip_fread(f_, bufs_[slot].get(), want);
      if (n < 0) {
        p.err = base::Error(lowerFirst(zip_file_strerror(f_)));
      } else if (n > 0) {
        total += static_cast<std::uint64_t>(n);
        p.data = std::string_view(bufs_[slot].get(), static_cast<std::size_t>(n));
        p.slot = slot;
      }
      bool end = n <= 0 || total > limit_;
      {
        std::lock_guard lock(mu_);
        if (p.slot < 0) free_.push_back(slot);
        full_.push_back(std::move(p));
        if (end && n > 0) {
          Piece last;
          last.over = true;
          full_.push_back(std::move(last));
        }
      }
      cv_.notify_all();
      if (end) return;
    }
  }

  zip_file_t* f_;
  std::uint64_t limit_;
  std::array<std::unique_ptr<char[]>, pieces> bufs_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<int> free_;
  std::deque<Piece> full_;
  bool stop_ = false;
  std::thread thread_;
};

base::Error overLimit(std::string_view subject, std::uint64_t limit) {
  return base::Errorf("{} unpacks to more than {} MB", subject, limit >> 20);
}

bool digits(std::string_view s, std::size_t at, std::size_t n, int& v) {
  v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return true;
}

// Most frequencies are plain decimals of a few digits: read them without the
// general reader, exactly as it would (both digit strings and the power of
// ten are exact doubles, and one division rounds correctly).
bool plainKHz(std::string_view s, double& v) {
  static constexpr double tens[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::uint64_t mant = 0;
  int digits = 0, frac = -1;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      mant = mant * 10 + static_cast<std::uint64_t>(c - '0');
      ++digits;
      if (frac >= 0) ++frac;
    } else if (c == '.' && frac < 0) {
      frac = 0;
    } else {
      return false;
    }
  }
  if (digits == 0 || digits > 15) return false;
  v = static_cast<double>(mant) / tens[frac > 0 ? frac : 0];
  return true;
}

}  // namespace

DayKey DayKey::Of(base::Time day) {
  DayKey k;
  auto text = base::FormatUTC(day, "%Y-%m-%d");
  if (text.size() == sizeof k.text) {
    std::memcpy(k.text, text.data(), sizeof k.text);
    k.none = false;
  }
  k.midnight = std::chrono::floor<std::chrono::days>(day);
  return k;
}

std::int64_t internal::wholeKHz(double khz) {
  constexpr double bound = 1e15;
  if (!(khz > -bound)) return static_cast<std::int64_t>(-bound);
  if (!(khz < bound)) return static_cast<std::int64_t>(bound);
  return static_cast<std::int64_t>(khz);  // toward zero
}

bool sameDay(base::Time a, base::Time b) {
  return std::chrono::floor<std::chrono::days>(a) == std::chrono::floor<std::chrono::days>(b);
}

bool internal::rowView(Record r, const DayKey& day, RowView& out) {
  if (r.size() < 13 || r[8] != "CQ" || r[12] == "FT8" || r[12] == "FT4" || day.none) return false;
  // YYYY-MM-DD hh:mm:ss: the date written otherwise is another date or none.
  std::string_view date = r[10];
  if (date.size() < 19 || std::memcmp(date.data(), day.text, sizeof day.text) != 0) return false;
  int h, m, s;
  if (date[10] != ' ' || !digits(date, 11, 2, h) || date[13] != ':' || !digits(date, 14, 2, m) || date[16] != ':' ||
      !digits(date, 17, 2, s) || h > 23 || m > 59 || s > 59)
    return false;
  double khz;
  if (!plainKHz(r[3], khz)) {
    auto [v, err] = base::ParseFloat(r[3]);
    // Infinity and NaN parse but are no frequency.
    if (err || !std::isfinite(v)) return false;
    khz = v;
  }
  out.spotter = r[0];
  out.khz = khz;
  out.band = r[4];
  out.call = r[5];
  out.at = day.midnight + std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(s);
  return true;
}

std::string_view internal::baseCall(std::string_view call, std::string& scratch) {
  bool plain = !call.empty();
  for (char c : call) plain = plain && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  if (plain) return call;
  scratch = calls::Base(call);
  return scratch;
}

bool internal::rowInto(Record r, const DayKey& day, Spot& out) {
  RowView v;
  if (!rowView(r, day, v)) return false;
  out.spotter = base::ToUpper(base::TrimSpace(v.spotter));
  out.khz = v.khz;
  out.band.assign(v.band);
  out.call = calls::Base(v.call);
  out.at = v.at;
  return true;
}

std::pair<Spot, bool> row(Record record, base::Time day) {
  std::pair<Spot, bool> out;
  out.second = rowInto(record, DayKey::Of(day), out.first);
  if (!out.second) out.first = Spot{};
  return out;
}

base::Error internal::scan(const std::filesystem::path& path, std::uint64_t limit,
                           const std::function<base::Error(Record)>& visit) {
  Zip zip;
  if (auto err = zip.Open(path)) return err;
  if (!zip.OneCSV()) return base::Error("the archive is not one CSV file");
  if (zip.Declared() > limit) return overLimit("the archive", limit);
  zip_file_t* f = zip_fopen_index(zip.Handle(), 0, 0);
  if (!f) return base::Wrap("the archive", base::Error(lowerFirst(zip_strerror(zip.Handle()))));

  static const std::string header = [] {
    std::string h;
    for (auto c : Columns) h.append(h.empty() ? "" : ",").append(c);
    return h;
  }();
  bool first = true;
  base::Error stopped;  // the header's or visit's error, which stands as it is
  auto onRecord = [&](Record r) -> base::Error {
    if (!first) {
      stopped = visit(r);
      return stopped;
    }
    first = false;
    bool ok = r.size() >= Columns.size();
    for (std::size_t i = 0; ok && i < Columns.size(); ++i) ok = r[i] == Columns[i];
    if (!ok) stopped = base::Error("the archive's columns are not QEV's");
    return stopped;
  };

  CSV csv;
  base::Error result;
  {
    Inflater in(f, limit);
    for (;;) {
      auto p = in.Next();
      if (p.err) {
        result = p.err;
        break;
      }
      if (p.over) {
        stopped = overLimit("the archive", limit);
        result = stopped;
        break;
      }
      if (p.data.empty()) {
        result = csv.Finish(onRecord);
        if (!result && first) result = base::Error("the CSV file is empty");
        break;
      }
      result = csv.Feed(p.data, onRecord);
      in.Done(p.slot);
      if (result) break;
    }
  }
  zip_fclose(f);
  if (result && !stopped) result = base::Wrap("the archive", result);
  return result;
}

base::Error each(const std::filesystem::path& path, base::Time day, const std::function<void(const Spot&)>& f) {
  const DayKey key = DayKey::Of(day);
  Spot s;
  return scan(path, maxUnpacked, [&](Record r) -> base::Error {
    if (rowInto(r, key, s)) f(s);
    return {};
  });
}

base::Error internal::check(const std::filesystem::path& path, std::uint64_t limit) {
  {
    Zip zip;
    if (zip.Open(path)) return base::Error("not a complete zip");
    if (!zip.OneCSV()) return base::Error("not one CSV file");
    if (zip.Declared() > limit) return overLimit("it", limit);
  }
  // Every row parsed, none used.
  const DayKey none;
  Spot s;
  return scan(path, limit, [&](Record r) -> base::Error {
    rowInto(r, none, s);
    return {};
  });
}

base::Error check(const std::filesystem::path& path) { return internal::check(path, maxUnpacked); }

}  // namespace tallywick::bust

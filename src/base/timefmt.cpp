/*
 * Formats and parses UTC times as RFC 3339 text for the Time type of timefmt.hpp. split breaks a
 * time into calendar fields and a sub-second nanosecond count. The three RFC 3339 formatters share
 * dateTime for the part up to the seconds and differ only in the fraction. ParseRFC3339 reads the
 * fixed-position fields with digitsAt, then the optional fraction and the zone. It builds the
 * result from a whole-second count that is checked against the nanosecond range before conversion.
 */
#include "base/timefmt.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <limits>

#include "base/text.hpp"

namespace tallywick::base {

namespace {

using namespace std::chrono;

struct Parts {
  int year;
  unsigned month, day, hour, minute, second;
  long long nanos;
};

// Flooring to days, rather than truncating, keeps times before 1970 in the right day with a
// non-negative remainder. That remainder is then peeled into hours, minutes, seconds and leftover
// nanoseconds.
Parts split(Time t) {
  auto days = floor<std::chrono::days>(t);
  year_month_day ymd{sys_days{days}};
  auto rest = t - days;
  auto h = duration_cast<hours>(rest);
  rest -= h;
  auto m = duration_cast<minutes>(rest);
  rest -= m;
  auto s = duration_cast<seconds>(rest);
  rest -= s;
  return {int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), unsigned(h.count()),
          unsigned(m.count()), unsigned(s.count()), duration_cast<nanoseconds>(rest).count()};
}

std::string dateTime(const Parts& p) {
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", p.year, p.month, p.day, p.hour,
                     p.minute, p.second);
}

// Reads exactly n ASCII digits starting at at into out. It returns false if the text is too short
// or any character is not a digit; out may then hold a partial value.
bool digitsAt(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

Time Now() { return time_point_cast<nanoseconds>(system_clock::now()); }
Clock SystemClock() { return [] { return Now(); }; }

std::string FormatRFC3339Nano(Time t) {
  auto p = split(t);
  std::string out = dateTime(p);
  if (p.nanos != 0) {
    // The fraction is printed as nine digits with leading zeros, then trailing zeros are removed;
    // 100000000 nanos gives "1".
    std::string frac = fmt::format("{:09d}", p.nanos);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  out += 'Z';
  return out;
}

std::string FormatRFC3339(Time t) { return dateTime(split(t)) + "Z"; }

std::string FormatRFC3339Millis(Time t) {
  auto p = split(t);
  // Integer division truncates rather than rounds: 123456789 nanos gives 123.
  return fmt::format("{}.{:03d}Z", dateTime(p), p.nanos / 1000000);
}

// The pattern is wrapped in a replacement field at run time, so "%Y" becomes "{:%Y}" for fmt. The
// time is floored to whole seconds first, so %S prints no fraction.
std::string FormatUTC(Time t, std::string_view pattern) {
  auto secs = time_point_cast<seconds>(floor<seconds>(t));
  return fmt::format(fmt::runtime(fmt::format("{{:{}}}", pattern)),
                     time_point_cast<system_clock::duration>(secs));
}

Result<Time> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Result<Time>{Time{}, Errorf("{} is not an RFC 3339 time", Quote(s, 40))}; };
  int Y, M, D, h, m, sec;
  // The size check of 20 comes after the first digitsAt and before any direct index. It covers the
  // 19 fixed characters plus at least one zone character.
  if (!digitsAt(s, 0, 4, Y) || s.size() < 20 || s[4] != '-' || !digitsAt(s, 5, 2, M) || s[7] != '-' ||
      !digitsAt(s, 8, 2, D) || s[10] != 'T' || !digitsAt(s, 11, 2, h) || s[13] != ':' ||
      !digitsAt(s, 14, 2, m) || s[16] != ':' || !digitsAt(s, 17, 2, sec))
    return bad();
  std::size_t i = 19;
  long long nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    // The first fraction digit is worth 100000000 ns. After the ninth digit scale reaches 0, so
    // further digits are read but add nothing.
    long long scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nanos += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return bad();
  }
  int offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    // The first digitsAt ensures the two hour digits fit; i + 3 >= s.size() rejects a zone too
    // short to hold the colon.
    if (!digitsAt(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digitsAt(s, i + 4, 2, om) ||
        oh > 23 || om > 59)
      return bad();
    // Offset in minutes east of UTC: +02:00 gives 120, which is subtracted from secs below.
    offset = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  year_month_day ymd{year{Y}, month{unsigned(M)}, day{unsigned(D)}};
  // ok() rejects dates such as February 30, and sec > 59 refuses a leap second 60.
  if (!ymd.ok() || h > 23 || m > 59 || sec > 59) return bad();
  // Whole seconds first (no overflow for four-digit years), then a check that
  // the nanosecond count fits before it is formed.
  std::int64_t secs = sys_days{ymd}.time_since_epoch().count() * 86400LL + h * 3600LL + m * 60LL + sec -
                      offset * 60LL;
  // The limit keeps secs times 1e9, plus up to 999999999 ns, inside int64.
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000000000LL - 1;
  if (secs > limit || secs < -limit) {
    return {Time{}, Errorf("{} is out of the range of times this program keeps", Quote(s, 40))};
  }
  Time t = Time{seconds{secs}} + nanoseconds{nanos};
  return {t, {}};
}

}  // namespace tallywick::base

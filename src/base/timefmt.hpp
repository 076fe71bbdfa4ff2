// Wall-clock time: the injectable clock and the RFC 3339 texts the system writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tallywick::base {

// Wall time in UTC, to the nanosecond where the system gives it.
using Time = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;
// Every component that reads the wall clock takes one of these, so tests can set the time.
using Clock = std::function<Time()>;

Time Now();
Clock SystemClock();

// t + d, held at the clock's ends: a span too long for the clock (a server's
// "for ever") gives its last instant, which a timer takes as "never", instead
// of wrapping round into the past.
template <class C, class D>
constexpr std::chrono::time_point<C, D> Later(std::chrono::time_point<C, D> t, D d) {
  using T = std::chrono::time_point<C, D>;
  if (d > D::zero() && t > (T::max)() - d) return (T::max)();
  if (d < D::zero() && t < (T::min)() - d) return (T::min)();
  return t + d;
}

// n times unit (a positive span), held at the duration's ends.
template <class D>
constexpr D Times(std::int64_t n, D unit) {
  auto u = unit.count();
  if (n == 0 || u <= 0) return D::zero();
  if (n > 0 && n > (D::max)().count() / u) return (D::max)();
  if (n < 0 && n < (D::min)().count() / u) return (D::min)();
  return D(n * u);
}

// 2026-12-15T03:55:08.123456789Z with trailing zeros of the fraction dropped
// (and no fraction at all when it is zero).
std::string FormatRFC3339Nano(Time t);
// 2026-12-15T03:55:08Z.
std::string FormatRFC3339(Time t);
// 2026-12-15T03:55:08.123Z: always three digits of milliseconds.
std::string FormatRFC3339Millis(Time t);
// t in UTC through a strftime pattern of fmt's chrono formatting ("%Y-%m-%d %H:%M:%SZ").
std::string FormatUTC(Time t, std::string_view pattern);

// Reads YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm) into UTC.
// Error: "%q is not an RFC 3339 time".
Result<Time> ParseRFC3339(std::string_view s);

}  // namespace tallywick::base

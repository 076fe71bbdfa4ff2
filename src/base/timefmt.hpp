// Wall-clock time: the injectable clock and the RFC 3339 texts the system writes.
#pragma once

#include <chrono>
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

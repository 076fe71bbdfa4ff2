// The NTP exchange as bytes: the client's request and the checks and reading
// of the server's answer. Plain C++ (no I/O), so that any bytes from the
// network can be fed to it, by the clock check and by the fuzz target alike.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "base/timefmt.hpp"

namespace tallywick::clock {

inline constexpr std::size_t kPacketSize = 48;

// An answer that is short, not from a server, from an unsynchronized server
// or of a stratum outside 1..15.
extern const base::Error ErrNotNTP;  // "not an NTP answer"

// The request: leap indicator 0, version 3, mode 3 (client); all else zero.
std::array<std::uint8_t, kPacketSize> Request();

// Checks an answer of any length and returns the server's transmit time.
// Seconds with the top bit clear are read as the era that began in 2036
// (RFC 4330), so the reading stays right until 2104.
base::Result<base::Time> ReadAnswer(std::span<const std::uint8_t> answer);

// The computer's clock minus the server's: the local midpoint of the
// exchange (t0 + (t3 - t0) / 2, the half truncated to whole nanoseconds)
// minus the server's transmit time. Positive: the computer is ahead.
std::chrono::nanoseconds Offset(base::Time t0, base::Time t3, base::Time transmit);

// d in whole milliseconds, halves away from zero (12.5 ms gives 13, -12.5 ms
// gives -13).
std::int64_t RoundMS(std::chrono::nanoseconds d);

}  // namespace tallywick::clock

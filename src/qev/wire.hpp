// The legacy protocol's texts: cleaning, spot rows, band limits, the three
// request bodies and the reading of the ID reply. Plain C++.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/timefmt.hpp"
#include "qev/records.hpp"

namespace tallywick::qev {

// "Tlw_v7.0b4": the program as the server knows it.
inline constexpr std::string_view tlwVersion = "Tlw_v7.0b4";

// Every character but an ASCII letter, a digit, "." or "," becomes one space
// (one per character, not per byte; an invalid UTF-8 byte counts as one).
std::string text(std::string_view s);
// The same, keeping ASCII letters, digits, "-" and "/".
std::string call(std::string_view s);
// "1" or "0".
inline std::string_view flag(bool b) { return b ? "1" : "0"; }
// The server's code for a mode, compared after upper-casing; "18" for any
// other mode, and for none.
std::string_view modeCode(std::string_view mode);

// Unix time in milliseconds, rounded to the nearest (halves away from zero).
std::int64_t epochMillis(base::Time t);
// The "tm" number of those milliseconds: up to three decimals, "1765700000.123".
std::string epochText(std::int64_t millis);
// The same number as a double, as the log tag takes it.
inline double epochValue(std::int64_t millis) { return static_cast<double>(millis) / 1000.0; }

// The nine texts of a spot row: kHz with two decimals, call, type number, SNR,
// speed, flag of baseAdded, mode code, grid, "D:" and delta.
Row row(const Spot& s);
// The spans' texts joined by ",", skipping spans whose mode is not exactly
// one of modes (when modes is not empty), empty spans and 1800000-148000000.
std::string limits(const std::vector<Span>& spans, std::initializer_list<std::string_view> modes = {});

// The request bodies: compact JSON, keys in the protocol's order. ErrNoTag when
// the Auth gives no tag.
base::Result<std::string> legacyID(const Auth& auth, const ID& id);
base::Result<std::string> legacySpots(const Auth& auth, std::string_view spotterID, base::Time at, bool synced,
                                      const std::vector<Spot>& spots);
base::Result<std::string> legacyLog(const Auth& auth, std::string_view spotterID, base::Time at, bool synced,
                                    std::string_view message);

// Reads the answer to an ID. Keys without regard to letter case; any key may
// be missing; a value of the wrong type makes the whole reply unreadable.
base::Result<Reply> legacyReply(std::string_view body);

}  // namespace tallywick::qev

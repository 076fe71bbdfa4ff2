// The texts of the local telnet service: the DX line in the classic cluster
// layout that logging programs parse by column, the frequency in kilohertz,
// the greeting, prompt, help and farewell, and the sh/dx command. Plain C++.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/timefmt.hpp"
#include "spot/spot.hpp"

namespace tallywick::localtelnet {

// The DX line of spot p heard by spotter at t, CR LF included:
//   DX de Q1ABC-#:   14025.0  K1XYZ          12 dB  22 WPM  CQ            1234Z
// Columns 1-6 "DX de ", 7-26 spotter and frequency, 27-39 the call, 40-70 the
// comment, 71-74 hhmm in UTC, 75 "Z". Widths and cuts count characters.
std::string format(std::string_view spotter, const spot::Spot& p, base::Time t);

// Hertz as kilohertz: three decimals unless a multiple of 10 Hz, else two
// unless a multiple of 100 Hz, else one ("14025.0", "14025.12", "14025.123").
std::string frequency(spot::Freq hz);

// "Welcome to Tallywick. You are client #<number>.\r\nPlease enter your callsign:\r\n".
std::string greeting(std::uint64_t number);
// The callsign in upper case, then " de SKIMMER via Tallywick >\r\n".
std::string prompt(std::string_view callsign);
// The seven lines sent for anything that is neither "bye" nor sh/dx.
extern const std::string_view help;
inline constexpr std::string_view goodbye = "GOOD BYE.\r\n";

// A sh/dx command: the last n lines (n >= 0), or the lines of the last d
// (n < 0), of mode ("CW", "RTTY", or every mode when empty).
struct Command {
  std::int64_t n = 0;
  std::chrono::minutes d{0};
  std::string mode;
  bool ok = false;  // recognised

  friend bool operator==(const Command&, const Command&) = default;
};

// Reads "sh/dx", "sh/dx 5", "sh/dx 30m", each with "cw" or "rtty" behind, in
// any letter case. Anything else is not recognised.
Command command(std::string_view line);

}  // namespace tallywick::localtelnet

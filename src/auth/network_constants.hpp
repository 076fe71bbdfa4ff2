// The QEV network's tag scheme: the constants that this program and the
// network's central server share to make and to check message tags. The
// server verifies every tag with the same values, so none of them may change
// on one side alone. They are kept here and nowhere else.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <string_view>

#include "base/timefmt.hpp"

namespace tallywick::auth {

// The ID tag is the tag of the sign-in placed between two words of five ASCII
// letters. The pair acts as the network's shared key, so it is a setting
// (TagWords, given to Auth and ShortHash) whose default is this pair.
inline constexpr std::string_view kIDTagBefore = "Kvaro";
inline constexpr std::string_view kIDTagAfter = "Tulmi";

struct TagWords {
  std::string before{kIDTagBefore};
  std::string after{kIDTagAfter};
};

// The case rule of the spot tag: the n-th character of each call (counted
// from 0, in characters, afresh for every call) is raised when this pattern's
// character at n modulo its length is 'U' and lowered when it is 'L'. Only
// the ASCII letters A-Z and a-z change; every other character passes as it is.
inline constexpr std::string_view kSpotTagCase = "ULL";

// The calendar component of the log tag: the message time's UTC date as eight
// digits, year, month and day (20261215 for any time of 15 December 2026).
inline std::string logTagCalendar(base::Time at) {
  using namespace std::chrono;
  year_month_day d{floor<days>(at)};
  return fmt::format("{:04}{:02}{:02}", int(d.year()), unsigned(d.month()), unsigned(d.day()));
}

}  // namespace tallywick::auth

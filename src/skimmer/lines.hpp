// The skimmer's own lines: the sign-in banner and the settings reply. Plain
// functions of one line, without I/O, so that they can be tested and fuzzed
// alone.
#pragma once

#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "skimmer/records.hpp"

namespace tallywick::skimmer {

// The identity in a banner such as "CW Skimmer 2.1 is operated by N0CALL",
// and whether the line is the banner at all.
std::pair<Identity, bool> parseBanner(std::string_view line);

// The settings in a reply such as "SETT: vl2 CQ 7000-7040, 14000-14070",
// spans without base offset. Errors: "SETT reply with no validation level",
// "SETT reply with span %.30q".
base::Result<Settings> parseSett(std::string_view line);

}  // namespace tallywick::skimmer

// Comparing calls: the base call of a call or spotter ID, and the typical
// ways a decoder gets a call wrong (cut, merged, one character changed).
// Pure functions of their texts.
#pragma once

#include <string>
#include <string_view>

namespace tallywick::calls {

// The shape of a plain call: one to three letters or digits, a digit, up to
// four letters or digits and a final letter (RE2 syntax).
inline constexpr std::string_view CallRE = "^[A-Z0-9]{1,3}[0-9][A-Z0-9]{0,4}[A-Z]$";
// A skimmer node suffix at the end of a spotter ID ("-1", "-12", "-#").
inline constexpr std::string_view nodeSuffix = "-([0-9]{1,2}|#)$";

// True when s matches CallRE.
bool IsCall(std::string_view s);

// The base call: upper case, trimmed, without a node suffix, and of the parts
// between slashes the longest call-shaped one (else the longest part).
std::string Base(std::string_view call);

// The Levenshtein distance in characters (code points; a byte that is not
// valid UTF-8 counts as one character of its own).
int EditDistance(std::string_view a, std::string_view b);

// How other relates to ours: "split" (other holds ours at its start or end),
// "merged" (ours begins with other), "edit" (one character inserted, dropped
// or changed), or "" for equal or unrelated calls.
std::string_view Near(std::string_view ours, std::string_view other);

// How the real call R was misread as the spotted S, in words; "" when the
// difference is none of the typical kinds.
std::string Misread(std::string_view spotted, std::string_view real);

}  // namespace tallywick::calls

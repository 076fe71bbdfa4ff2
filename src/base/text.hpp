// Text helpers shared by every module: quoting, number forms, number reading,
// white space and case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tallywick::base {

// The double-quoted, escaped form of s (Go's %q): \a \b \f \n \r \t \v \\ \"
// escaped, other control and non-printable characters as \xNN, \uNNNN or
// \UNNNNNNNN, bytes that are not valid UTF-8 as \xNN, printable characters as
// they are.
std::string Quote(std::string_view s);
// The same for the first max characters of s only (Go's %.30q with max 30).
std::string Quote(std::string_view s, std::size_t max);

// One UTF-8 character: its code point and length in bytes; length 0 when the
// bytes at that place are not valid UTF-8 (the caller takes one byte then).
struct Rune {
  char32_t cp = 0;
  std::size_t len = 0;
};
// The character starting at s[i] (i < s.size()).
Rune DecodeRune(std::string_view s, std::size_t i);

// True when s is valid UTF-8 and Quote would show every character as it is
// (the ASCII space counts as printable; a quote or backslash does too).
bool IsPrintable(std::string_view s);

// The shortest text that reads back as the same number, in Go's %g layout:
// the exponent form (1e+06, 1.5e-05) when the decimal exponent is below -4 or
// 6 and above, the plain form (123456, 0.0001, 60.5) otherwise.
std::string FormatG(double v);
// v with exactly decimals digits after the point, correctly rounded from the
// binary value (an exact half goes to the even digit), as printf's %.Nf.
std::string Fixed(double v, int decimals);

// v rounded to the nearest integer, halves away from zero, saturating at the
// int64 limits; NaN gives 0.
std::int64_t RoundAway(double v);

// Reads a decimal floating number: optional sign, digits with an optional
// point and exponent, or inf/infinity/nan in any case. The whole text must be
// the number. Errors: "%q is not a number", "%q is out of range".
Result<double> ParseFloat(std::string_view s);
// Reads a signed decimal integer (optional + or -). Errors as ParseFloat.
Result<std::int64_t> ParseInt(std::string_view s);

// ASCII white space: space, tab, LF, VT, FF and CR.
bool IsSpace(char c);
// Unicode white space: the ASCII ones, NEL, the no-break spaces and the
// other space separators, and the line and paragraph separators.
bool IsUnicodeSpace(char32_t c);
// s without leading and trailing Unicode white space (a name pasted with a
// no-break space behind it comes out clean). Bytes that are not valid UTF-8
// are kept.
std::string_view TrimSpace(std::string_view s);
// The words of s between runs of ASCII white space.
std::vector<std::string_view> Fields(std::string_view s);
// s with every byte that is not part of valid UTF-8 replaced by U+FFFD; s
// itself when it is valid.
std::string ValidUTF8(std::string_view s);
// ASCII upper and lower case; other bytes stay as they are.
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);
bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
bool Contains(std::string_view s, std::string_view part);
// Equal without regard to ASCII letter case.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace tallywick::base

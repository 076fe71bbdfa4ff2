/*
 * Decodes UTF-8 by hand and builds on it Go-style quoting, a printable test, Unicode trimming and
 * the repair of invalid text. Numbers are laid out in Go's %g form and parsed with strict syntax
 * and explicit range rules. Every scan either steps over an invalid byte one at a time or stops
 * there, so no loop stalls.
 */
#include "base/text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace tallywick::base {

Rune DecodeRune(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  std::size_t n;
  char32_t r;
  // Lead bytes 0xC0, 0xC1 and 0xF5 and up, and stray continuation bytes, are refused here; 0xC0
  // and 0xC1 could only start overlong two-byte forms.
  if (c >= 0xC2 && c <= 0xDF) { n = 2; r = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; r = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; r = c & 0x07; }
  else return {0, 0};
  // A sequence cut off by the end of s is invalid as a whole.
  if (i + n > s.size()) return {0, 0};
  for (std::size_t k = 1; k < n; ++k) {
    // Each following byte must have the 10xxxxxx form; its low six bits are shifted into r.
    if ((b(i + k) & 0xC0) != 0x80) return {0, 0};
    r = (r << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid.
  if ((n == 3 && r < 0x800) || (n == 4 && (r < 0x10000 || r > 0x10FFFF)) ||
      (r >= 0xD800 && r <= 0xDFFF))
    return {0, 0};
  return {r, n};
}

namespace {

// Characters shown as escapes although valid: controls, separators other than
// the ASCII space, format characters, private use and non-characters.
bool printable(char32_t r) {
  // ASCII controls and DEL are never printable; the rest of ASCII always is.
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  // C1 controls, the no-break space and the soft hyphen.
  if (r <= 0x9F || r == 0xA0 || r == 0xAD) return false;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
      (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF)
    return false;
  // The private-use block in the BMP, and everything from plane 15 up.
  if ((r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000) return false;
  // The mask catches the last two code points of every plane, e.g. 0x1FFFF & 0xFFFE is 0xFFFE.
  if ((r & 0xFFFE) == 0xFFFE || (r >= 0xFDD0 && r <= 0xFDEF)) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  return true;
}

// count counts characters, with an invalid byte counting as one, and output stops after max of
// them; max 3 on "abcd" gives "abc" in quotes.
void appendQuoted(std::string& out, std::string_view s, std::size_t max) {
  out.push_back('"');
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size() && count < max; ++count) {
    auto [r, n] = DecodeRune(s, i);
    if (n == 0) {
      // An invalid byte is escaped alone and the scan moves on by one byte, so decoding resumes at
      // the next byte.
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (printable(r)) {
          out.append(s.substr(i, n));
        } else if (r < 0x80) {
          fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(r));
        } else if (r < 0x10000) {
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(r));
        } else {
          fmt::format_to(std::back_inserter(out), "\\U{:08x}", static_cast<unsigned>(r));
        }
    }
    i += n;
  }
  out.push_back('"');
}

Error notNumber(std::string_view s) { return Errorf("{} is not a number", Quote(s)); }
Error outOfRange(std::string_view s) { return Errorf("{} is out of range", Quote(s)); }

}  // namespace

bool IsPrintable(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto [r, n] = DecodeRune(s, i);
    if (n == 0 || !printable(r)) return false;
    i += n;
  }
  return true;
}

std::string Quote(std::string_view s) { return Quote(s, std::numeric_limits<std::size_t>::max()); }

std::string Quote(std::string_view s, std::size_t max) {
  std::string out;
  out.reserve(s.size() + 2);
  appendQuoted(out, s, max);
  return out;
}

std::string FormatG(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // to_chars gives the shortest digits that read back exactly; lay them out
  // as Go does.
  char buf[64];
  // The scientific form with no precision gives the shortest digits that read back exactly, e.g.
  // 60.5 as 6.05e+01, which gives digits 605 and exponent 1.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool neg = !sci.empty() && sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp = 0;
  // from_chars takes no leading plus, so it is skipped.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  // Zero always takes the plain form, "0" or "-0".
  if (digits == "0") exp = 0;
  std::string out = neg ? "-" : "";
  // 1e6 has digits 1 and exponent 6, so it takes the exponent form 1e+06, whose exponent has at
  // least two digits.
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) out.append(".").append(digits, 1);
    fmt::format_to(std::back_inserter(out), "e{}{:02d}", exp < 0 ? '-' : '+', std::abs(exp));
  } else if (exp < 0) {
    // Exponent -4 with digits 1 gives "0.", then three zeros, then 1, which is 0.0001.
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else {
    // With digits 605 and exponent 1, whole is 2, so the point goes after 60 to give 60.5. 14025
    // with exponent 4 fills all five places and gets no point.
    auto whole = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
    } else {
      out.append(digits, 0, whole).append(".").append(digits, whole);
    }
  }
  return out;
}

std::string Fixed(double v, int decimals) { return fmt::format("{:.{}f}", v, decimals); }

std::int64_t RoundAway(double v) {
  if (std::isnan(v)) return 0;
  // std::round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
  double r = std::round(v);
  // int64 max becomes 2^63 as a double, where the cast would overflow. -2^63 is exact, so the
  // limit itself is returned for it.
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

Result<double> ParseFloat(std::string_view s) {
  std::string_view body = s;
  bool neg = false;
  // The sign is taken first, so "-inf" and "+1e5" share the checks below; the original s goes into
  // the error texts.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return {0, notNumber(s)};
  if (EqualFold(body, "inf") || EqualFold(body, "infinity"))
    return {neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity(), {}};
  if (EqualFold(body, "nan")) return {std::numeric_limits<double>::quiet_NaN(), {}};
  // Only decimal digits, one point and an exponent; from_chars alone would
  // also take "infinity" and hex forms in places we do not want them.
  std::size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  // At least one mantissa digit is needed, before or after the point: "." and "e5" are refused,
  // while "5." and ".5" pass.
  if (digits == 0) return {0, notNumber(s)};
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++expDigits;
    // An exponent marker needs digits, so "1e" and "1e+" are refused.
    if (expDigits == 0) return {0, notNumber(s)};
  }
  // Any trailing byte, white space included, makes the whole text invalid.
  if (i != body.size()) return {0, notNumber(s)};
  double v = 0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), v);
  // Only the exponent's sign is consulted: "1e-400" gives a signed zero with no error, while
  // "1e400" gives a signed infinity with an out-of-range error.
  if (res.ec == std::errc::result_out_of_range) {
    // Too small underflows to zero without complaint; too large is an error.
    // The magnitude tells which: a large one has a digit before the point
    // other than leading zeros, or a positive exponent.
    auto e = body.find_first_of("eE");
    bool negExp = e != std::string_view::npos && body.substr(e + 1, 1) == "-";
    if (negExp) return {neg ? -0.0 : 0.0, {}};
    return {neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity(),
            outOfRange(s)};
  }
  if (res.ec != std::errc() || res.ptr != body.data() + body.size()) return {0, notNumber(s)};
  return {neg ? -v : v, {}};
}

Result<std::int64_t> ParseInt(std::string_view s) {
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return {0, notNumber(s)};
  std::uint64_t v = 0;
  for (char c : body) {
    if (c < '0' || c > '9') return {0, notNumber(s)};
    auto d = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so v never wraps: v must stay at most (max - d) / 10.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return {0, outOfRange(s)};
    v = v * 10 + d;
  }
  constexpr std::uint64_t maxPos = std::numeric_limits<std::int64_t>::max();
  if (!neg && v > maxPos) return {0, outOfRange(s)};
  // The negative side holds one more value: "-9223372036854775808" gives v = maxPos + 1, and 0 - v
  // then casts to the int64 minimum.
  if (neg && v > maxPos + 1) return {0, outOfRange(s)};
  return {neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v), {}};
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsUnicodeSpace(char32_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t b = 0;
  // The front scan stops at the first character that is not white space or not valid UTF-8.
  while (b < s.size()) {
    auto r = DecodeRune(s, b);
    if (r.len == 0 || !IsUnicodeSpace(r.cp)) break;
    b += r.len;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Back to the first byte of the last character (at most four bytes long).
    std::size_t k = e - 1;
    while (k > b && e - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    // Decoding starts from the guessed start, and the length must end exactly at e, so a stray
    // continuation byte or an invalid tail stops the trim and is kept.
    auto r = DecodeRune(s, k);
    if (r.len != e - k || !IsUnicodeSpace(r.cp)) break;
    e = k;
  }
  return s.substr(b, e - b);
}

std::string ValidUTF8(std::string_view s) {
  // Fast path: scan to the first invalid byte, and return a plain copy when there is none.
  std::size_t i = 0;
  while (i < s.size()) {
    auto n = DecodeRune(s, i).len;
    if (n == 0) break;
    i += n;
  }
  if (i == s.size()) return std::string(s);
  // Copies the valid prefix, then turns each invalid byte into one replacement character of three
  // bytes.
  std::string out(s.substr(0, i));
  out.reserve(s.size() + 16);
  while (i < s.size()) {
    auto n = DecodeRune(s, i).len;
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    // Runs of white space give no empty words, at either end too; empty or all-space input gives
    // an empty vector.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// substr clamps to the length of s, so a prefix longer than s compares unequal.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool EndsWith(std::string_view s, std::string_view suffix) {
  // The size check comes first, because substr throws when its start passes the end.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Only ASCII letters fold, and texts of different lengths never match.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace tallywick::base

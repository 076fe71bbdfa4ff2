/*
 * Reduces a call or spotter ID to its base call and names how two calls differ, all as pure
 * functions of their texts. Texts are first turned into sequences of code points by chars, with
 * each byte that is not valid UTF-8 mapped above the code point range, so that lengths, prefixes
 * and distances count characters. text and append turn such sequences back into the same bytes.
 * Near and Misread try their kinds of difference in a fixed order and answer with the first that
 * fits, so an earlier rule hides a later one.
 */
#include "calls/calls.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/text.hpp"

namespace tallywick::calls {

namespace {

bool upperOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool digit(char32_t c) { return c >= '0' && c <= '9'; }

// Characters as numbers: a code point, or for a byte that is not valid UTF-8
// a value past every code point, so that such bytes never equal a character.
constexpr char32_t badByte = 0x110000;

// A stray byte b becomes badByte + b, so two different stray bytes stay different characters, and
// EditDistance counts them as one substitution.
std::vector<char32_t> chars(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto r = base::DecodeRune(s, i);
    if (r.len == 0) {
      out.push_back(badByte + static_cast<unsigned char>(s[i]));
      ++i;
    } else {
      out.push_back(r.cp);
      i += r.len;
    }
  }
  return out;
}

// Counts characters the way chars splits them, with a stray byte counting as one, without building
// the vector.
std::size_t count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    auto r = base::DecodeRune(s, i);
    i += r.len ? r.len : 1;
  }
  return n;
}

// The inverse of chars for one value: values from badByte up give back the original stray byte,
// and the rest are written as UTF-8 in one to four bytes, chosen by range.
void append(std::string& out, char32_t c) {
  if (c >= badByte) {
    out.push_back(static_cast<char>(c - badByte));
  } else if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

using Chars = std::vector<char32_t>;

std::string text(Chars::const_iterator from, Chars::const_iterator to) {
  std::string out;
  for (; from != to; ++from) append(out, *from);
  return out;
}

// Both compare character sequences, so a multi-byte character is never matched by half its bytes,
// and a prefix longer than s fails instead of reading past its end.
bool startsWith(const Chars& s, const Chars& p) {
  return p.size() <= s.size() && std::equal(p.begin(), p.end(), s.begin());
}
bool endsWith(const Chars& s, const Chars& p) {
  return p.size() <= s.size() && std::equal(p.begin(), p.end(), s.end() - static_cast<std::ptrdiff_t>(p.size()));
}

// Anything that is not an ASCII digit counts as a letter, slashes and accented letters included.
const char* kind(char32_t c) { return digit(c) ? "digit" : "letter"; }

// One insertion, deletion or substitution turns a into b: the edit distance
// is exactly 1, found in one pass (a full distance table on two long texts
// would take far too long).
bool oneEdit(const Chars& a, const Chars& b) {
  const Chars& longer = a.size() >= b.size() ? a : b;
  const Chars& shorter = a.size() >= b.size() ? b : a;
  // Lengths more than one character apart need at least two edits.
  if (longer.size() - shorter.size() > 1) return false;
  std::size_t i = 0;
  while (i < shorter.size() && shorter[i] == longer[i]) ++i;
  // With equal lengths only a substitution at the first mismatch i is possible, so everything
  // after i must match. With no mismatch the texts are equal, which is distance 0, not 1.
  if (longer.size() == shorter.size()) {
    if (i == shorter.size()) return false;  // equal
    return std::equal(shorter.begin() + static_cast<std::ptrdiff_t>(i) + 1, shorter.end(),
                      longer.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  }
  // When the lengths differ by one, the extra character of longer sits at i, so shorter from i
  // must equal longer from i + 1. If i reached the end of shorter, the range is empty and the
  // extra character is the last one, as for AB and ABC.
  return std::equal(shorter.begin() + static_cast<std::ptrdiff_t>(i), shorter.end(),
                    longer.begin() + static_cast<std::ptrdiff_t>(i) + 1);
}

}  // namespace

bool IsCall(std::string_view s) {
  // ^[A-Z0-9]{1,3}[0-9][A-Z0-9]{0,4}[A-Z]$ without a regular expression:
  // 3 to 9 letters or digits ending in a letter, with a digit at some place p
  // that leaves 1 to 3 characters before it and at most 4 between it and the
  // last one.
  const std::size_t n = s.size();
  if (n < 3 || n > 9) return false;
  if (!std::all_of(s.begin(), s.end(), upperOrDigit)) return false;
  if (!(s[n - 1] >= 'A' && s[n - 1] <= 'Z')) return false;
  // A digit at p leaves p characters before it (1 to 3) and n - 2 - p between it and the final
  // letter (0 to 4), so p runs from max(1, n - 6) to min(3, n - 2). For n = 9 both bounds are 3;
  // for n = 3 both are 1.
  std::size_t lo = n > 7 ? n - 6 : 1;
  std::size_t hi = std::min<std::size_t>(3, n - 2);
  for (std::size_t p = lo; p <= hi; ++p)
    if (digit(static_cast<unsigned char>(s[p]))) return true;
  return false;
}

std::string Base(std::string_view call) {
  std::string t = base::ToUpper(base::TrimSpace(call));
  // Node suffix: "-#", or a hyphen and one or two digits.
  auto dash = t.rfind('-');
  // Only the last hyphen is examined, and it is removed only before # or one or two digits:
  // Q1AAA-12 loses -12, while Q1AAA-123 and Q1AAA-X stay whole. This happens before the slash
  // split, so Q1AAA/M-2 is split as Q1AAA/M.
  if (dash != std::string::npos) {
    std::string_view tail = std::string_view(t).substr(dash + 1);
    bool suffix = tail == "#" || ((tail.size() == 1 || tail.size() == 2) &&
                                  std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; }));
    if (suffix) t.erase(dash);
  }
  if (t.find('/') == std::string::npos) return t;

  // Empty parts from leading, trailing or doubled slashes are visited too but can never win. The
  // strict > keeps the first of equally long parts, so Q1AB/Q2CD gives Q1AB.
  std::string_view best, bestCall;
  const std::string_view all(t);
  for (std::size_t start = 0;;) {
    auto slash = all.find('/', start);
    std::string_view part = all.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.size() > best.size()) best = part;
    if (part.size() > bestCall.size() && IsCall(part)) bestCall = part;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!bestCall.empty()) return std::string(bestCall);
  if (!best.empty()) return std::string(best);
  // Reached only when every part is empty, as for //, which comes back unchanged.
  return t;
}

int EditDistance(std::string_view a, std::string_view b) {
  Chars x = chars(a), y = chars(b);
  // The distance is symmetric, so keeping the shorter text as y bounds the row by the shorter
  // input.
  if (x.size() < y.size()) std::swap(x, y);
  // One row of the table, as long as the shorter text.
  std::vector<int> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= x.size(); ++i) {
    // diag carries the previous row's value at j - 1 and up its value at j before they are
    // overwritten, which is all a full table would supply.
    int diag = row[0];
    row[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= y.size(); ++j) {
      int up = row[j];
      int sub = diag + (x[i - 1] == y[j - 1] ? 0 : 1);
      row[j] = std::min({up + 1, row[j - 1] + 1, sub});
      diag = up;
    }
  }
  // With an empty shorter text the inner loop never runs, and row[0] ends at the length of the
  // longer one.
  return row[y.size()];
}

std::string_view Near(std::string_view ours, std::string_view other) {
  if (ours == other) return "";
  // Split needs ours to have more than two characters, so AB against ABC falls through to the edit
  // rule. Split is tried before edit, so Q1AAA against Q1AAAB counts as split, although it is one
  // insertion away.
  if (count(ours) > 2 && (base::StartsWith(other, ours) || base::EndsWith(other, ours))) return "split";
  // Merged looks only at the start of ours: 1AAA against Q1AAA is reported as an edit, and Q1,
  // with two characters, as nothing.
  if (count(other) > 2 && base::StartsWith(ours, other)) return "merged";
  if (oneEdit(chars(ours), chars(other))) return "edit";
  return "";
}

std::string Misread(std::string_view spotted, std::string_view real) {
  // After this guard the checks go from whole ends cut off or added, to one changed, dropped or
  // extra character after the common prefix.
  if (spotted.empty() || real.empty() || spotted == real) return "";
  const Chars s = chars(spotted), r = chars(real);
  const auto sn = static_cast<std::ptrdiff_t>(s.size()), rn = static_cast<std::ptrdiff_t>(r.size());
  if (s.size() < r.size()) {
    // For spotted Q1A and real Q1ABC, the remainder after three characters gives Truncated, final
    // BC dropped.
    if (startsWith(r, s)) return "Truncated, final " + text(r.begin() + sn, r.end()) + " dropped";
    if (endsWith(r, s)) return "Truncated, leading " + text(r.begin(), r.end() - sn) + " dropped";
  }
  if (r.size() < s.size()) {
    if (startsWith(s, r)) return "Extra final " + text(s.begin() + rn, s.end());
    if (endsWith(s, r)) return "Extra leading " + text(s.begin(), s.end() - rn);
  }
  // i becomes the length of the common prefix, and every rule below looks only at that first
  // difference.
  std::size_t i = 0;
  while (i < s.size() && i < r.size() && s[i] == r[i]) ++i;
  const auto at = static_cast<std::ptrdiff_t>(i);
  if (s.size() == r.size() && i < s.size() && std::equal(s.begin() + at + 1, s.end(), r.begin() + at + 1)) {
    // A one-character pair is called First. For Q5AAA against Q1AAA, i is 1, giving Middle digit,
    // 1 read as 5; the kind comes from the real character.
    std::string out = i == 0 ? "First " : i == r.size() - 1 ? "Last " : "Middle ";
    out += kind(r[i]);
    out += ", ";
    append(out, r[i]);
    out += " read as ";
    append(out, s[i]);
    return out;
  }
  // A dropped first or last character would already have matched a truncation above, so this case
  // only arises inside the text and is always called Middle. Q1AA against Q1ABA has i = 3 and
  // gives Middle letter B dropped.
  if (r.size() == s.size() + 1 && i < r.size() && std::equal(s.begin() + at, s.end(), r.begin() + at + 1)) {
    std::string out = "Middle ";
    out += kind(r[i]);
    out += " ";
    append(out, r[i]);
    return out + " dropped";
  }
  // In the same way an extra character here is never at either end, since those cases were caught
  // as Extra leading or Extra final.
  if (s.size() == r.size() + 1 && i < s.size() && std::equal(s.begin() + at + 1, s.end(), r.begin() + at)) {
    std::string out = "Extra middle ";
    out += kind(s[i]);
    out += " ";
    append(out, s[i]);
    return out;
  }
  return "";
}

}  // namespace tallywick::calls

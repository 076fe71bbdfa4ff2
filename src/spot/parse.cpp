#include "spot/parse.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.hpp"

namespace tallywick::spot {

namespace {

// Fixed columns of a cluster line (0-based byte offsets).
constexpr std::string_view kPrefix = "DX de ";
constexpr std::size_t kMinLength = 71;  // the line must reach column 70
constexpr std::size_t kFreqAt = 6, kFreqLen = 19;
constexpr std::size_t kCallAt = 26, kCallLen = 13;
constexpr std::size_t kCommentAt = 39, kCommentLen = 31;
constexpr std::size_t kPskAt = 46, kPskLen = 10;
constexpr std::size_t kRelayedAt = 50;
constexpr std::size_t kGridAt = 58, kGridLen = 5;
constexpr std::size_t kDeltaAt = 64, kDeltaLen = 4;

// Inlined here: the parser is on every line's path.
inline bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool digit(char c) { return c >= '0' && c <= '9'; }

inline std::string_view trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Kilohertz written as at most 9 digits, a point and at most 3 digits is an
// exact number of hertz; the floating path gives the same value for those,
// so they skip it.
inline bool exactKHz(std::string_view num, Freq& hz) {
  Freq whole = 0, frac = 0;
  int wholeDigits = 0, fracDigits = 0;
  std::size_t i = 0;
  for (; i < num.size() && digit(num[i]); ++i) {
    if (++wholeDigits > 9) return false;
    whole = whole * 10 + (num[i] - '0');
  }
  if (i < num.size()) {  // only a point can be here
    for (++i; i < num.size() && digit(num[i]); ++i) {
      if (++fracDigits > 3) return false;
      frac = frac * 10 + (num[i] - '0');
    }
    if (i != num.size()) return false;
  }
  if (wholeDigits + fracDigits == 0) return false;
  for (int k = fracDigits; k < 3; ++k) frac *= 10;
  hz = whole * 1000 + frac;
  return true;
}

// A signed integer of at most 18 digits; anything else goes to the full reader.
inline bool smallInt(std::string_view t, std::int64_t& v) {
  std::size_t i = 0;
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) neg = t[i++] == '-';
  if (i == t.size() || t.size() - i > 18) return false;
  std::int64_t x = 0;
  for (; i < t.size(); ++i) {
    if (!digit(t[i])) return false;
    x = x * 10 + (t[i] - '0');
  }
  v = neg ? -x : x;
  return true;
}

// The PSK rate marked in the field ("31 BPSK", "63 BPSK", "125 BPSK" or
// "125BPSK"); when several are there the later rate in that order wins.
// 0 when none.
inline int pskRate(std::string_view f) {
  bool r31 = false, r63 = false, r125 = false;
  for (std::size_t p = 3; p + 4 <= f.size(); ++p) {
    if (f[p] != 'B' || f[p + 1] != 'P' || f[p + 2] != 'S' || f[p + 3] != 'K') continue;
    // Before "BPSK": "125" or "125 ", or "31 " or "63 ".
    char a = f[p - 3], b = f[p - 2], c = f[p - 1];
    if ((a == '1' && b == '2' && c == '5') || (p >= 4 && f[p - 4] == '1' && a == '2' && b == '5' && c == ' '))
      r125 = true;
    if (c == ' ') {
      r31 = r31 || (a == '3' && b == '1');
      r63 = r63 || (a == '6' && b == '3');
    }
  }
  return r125 ? 125 : r63 ? 63 : r31 ? 31 : 0;
}

// Bit masks over columns 6-69 (bit i is column 6 + i), where every field
// but the prefix lies; a line that reaches column 70 has all 64 bytes. Only
// the bits of the fields that use a mask are sure to be set.
constexpr std::size_t kMaskAt = 6;
struct LineMasks {
  std::uint64_t blank = 0;     // white space
  std::uint64_t space = 0;     // the space character itself
  std::uint64_t c = 0, q = 0;  // 'C' and 'Q'
  std::uint64_t number = 0;    // digits and points
  std::uint64_t point = 0;     // points
  std::uint64_t lower = 0;     // lower-case letters
};

inline LineMasks lineMasks(const char* line) {
  LineMasks m;
  const char* p = line + kMaskAt;
#if defined(__SSE2__)
  // Chunk k holds columns 6+16k to 21+16k; each mask is made only where a
  // field needs it: numbers in the frequency field (chunks 0-1), lower case
  // in the call (1-2), spaces, C and Q in the comment (2-3).
  auto load = [p](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)); };
  auto bits = [](__m128i x, int k) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(x))) << (16 * k);
  };
  // Byte-wise lo <= x <= lo + span, unsigned.
  auto in = [](__m128i x, char lo, char span) {
    __m128i t = _mm_sub_epi8(x, _mm_set1_epi8(lo));
    return _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(span)), t);
  };
  __m128i v[4] = {load(0), load(1), load(2), load(3)};
  __m128i sp[4];
  for (int k = 0; k < 4; ++k) {
    sp[k] = _mm_cmpeq_epi8(v[k], _mm_set1_epi8(' '));
    m.blank |= bits(_mm_or_si128(sp[k], in(v[k], '\t', 4)), k);  // \t..\r
  }
  for (int k = 0; k < 2; ++k) {
    __m128i pt = _mm_cmpeq_epi8(v[k], _mm_set1_epi8('.'));
    m.number |= bits(_mm_or_si128(in(v[k], '0', 9), pt), k);
    m.point |= bits(pt, k);
  }
  for (int k = 1; k < 3; ++k) m.lower |= bits(in(v[k], 'a', 25), k);
  for (int k = 2; k < 4; ++k) {
    m.space |= bits(sp[k], k);
    m.c |= bits(_mm_cmpeq_epi8(v[k], _mm_set1_epi8('C')), k);
    m.q |= bits(_mm_cmpeq_epi8(v[k], _mm_set1_epi8('Q')), k);
  }
#else
  for (std::size_t i = 0; i < 64; ++i) {
    std::uint64_t bit = std::uint64_t{1} << i;
    char ch = p[i];
    if (space(ch)) m.blank |= bit;
    if (ch == ' ') m.space |= bit;
    if (ch == 'C') m.c |= bit;
    if (ch == 'Q') m.q |= bit;
    if (digit(ch) || ch == '.') m.number |= bit;
    if (ch == '.') m.point |= bit;
    if (ch >= 'a' && ch <= 'z') m.lower |= bit;
  }
#endif
  return m;
}

// The bits of a field: len columns from col.
constexpr std::uint64_t field(std::size_t col, std::size_t len) {
  return ((std::uint64_t{1} << len) - 1) << (col - kMaskAt);
}

// The field at col, len with white space trimmed at both ends.
inline std::string_view trimmed(const char* line, const LineMasks& m, std::size_t col, std::size_t len) {
  std::uint64_t text = ~m.blank & field(col, len);
  if (text == 0) return {};
  int first = std::countr_zero(text), last = 63 - std::countl_zero(text);
  return {line + kMaskAt + first, static_cast<std::size_t>(last - first + 1)};
}

// The usual frequency field, "SPOTTER:   14025.0": a point and up to three
// decimals, no comma. Anything else takes the full path of parseFreq.
inline bool quickFreq(const char* line, const LineMasks& m, Freq& hz) {
  std::uint64_t text = ~m.blank & field(kFreqAt, kFreqLen);
  if (text == 0) return false;
  int last = 63 - std::countl_zero(text);
  // The run of digits and points that ends the field.
  std::uint64_t other = ~m.number & ((std::uint64_t{2} << last) - 1);
  int first = other == 0 ? 0 : 64 - std::countl_zero(other);
  if (first > last) return false;
  if (first > 0 && line[kMaskAt + static_cast<std::size_t>(first) - 1] == ',') return false;
  // Whole kilohertz, then at most one point and three decimals.
  std::uint64_t points = m.point & ((std::uint64_t{2} << last) - 1) & ~((std::uint64_t{1} << first) - 1);
  if (points & (points - 1)) return false;
  int point = points ? std::countr_zero(points) : last + 1;
  int whole = point - first, decimals = points ? last - point : 0;
  if (whole > 9 || decimals > 3 || whole + decimals == 0) return false;
  const char* d = line + kMaskAt;
  Freq khz = 0, frac = 0;
  for (int i = first; i < point; ++i) khz = khz * 10 + (d[i] - '0');
  for (int i = point + 1; i <= last; ++i) frac = frac * 10 + (d[i] - '0');
  static constexpr Freq kScale[] = {1000, 100, 10, 1};
  hz = khz * 1000 + frac * kScale[decimals];
  return true;
}

}  // namespace

base::Result<Freq> parseFreq(std::string_view field) {
  // A comma is a decimal point; the number is the run of digits and points at
  // the end of the trimmed field, whatever stands before it.
  std::string_view t = trim(field);
  std::size_t start = t.size();
  bool comma = false;
  for (; start > 0; --start) {
    char c = t[start - 1];
    if (c == ',') comma = true;
    else if (!digit(c) && c != '.') break;
  }
  std::string_view num = t.substr(start);
  Freq hz = 0;
  if (!comma && exactKHz(num, hz)) return {hz, base::Error()};
  std::string text(num);
  for (char& c : text)
    if (c == ',') c = '.';
  if (exactKHz(text, hz)) return {hz, base::Error()};
  auto [khz, err] = base::ParseFloat(text);
  if (err) return {0, base::Wrap("frequency", err)};
  return {FromKHz(khz), base::Error()};
}

namespace {

// Parse's steps; s is filled only when the line gives a spot.
base::Error parseInto(std::string_view line, Spot& s) {
  const char* l = line.data();
  if (line.size() < kPrefix.size() || std::memcmp(l, kPrefix.data(), kPrefix.size()) != 0) return ErrNotSpot;
  if (line.size() < kMinLength) return ErrShort;
  if ((l[kRelayedAt] == 'd' && l[kRelayedAt + 1] == 'B') || (l[kRelayedAt + 1] == 'd' && l[kRelayedAt + 2] == 'B'))
    return ErrRelayed;

  // Fixed columns, read through bit masks rather than byte loops.
  LineMasks m = lineMasks(l);

  Freq freq = 0;
  if (!quickFreq(l, m, freq)) {
    auto [f, ferr] = parseFreq(line.substr(kFreqAt, kFreqLen));
    if (ferr) return ferr;
    freq = f;
  }

  // The comment's words; only the first five are ever looked at.
  constexpr std::size_t kShift = kCommentAt - kMaskAt;
  std::string_view comment = line.substr(kCommentAt, kCommentLen);
  auto word = static_cast<std::uint32_t>((~m.blank & field(kCommentAt, kCommentLen)) >> kShift);
  std::uint32_t starts = word & ~(word << 1);
  std::uint32_t ends = word & ~(word >> 1);
  int b[5], e[5];
  std::size_t n = 0;  // words counted up to five
  for (int k = 0; k < 5; ++k) {  // unrolled; past the last word the slots are unused
    n += starts != 0;
    b[k] = std::countr_zero(starts);
    e[k] = std::countr_zero(ends);
    starts &= starts - 1;
    ends &= ends - 1;
  }
  if (n < 4) return base::Errorf("comment field {} is too short", base::Quote(comment));
  auto words = [&](std::size_t k) {
    return std::string_view(comment.data() + b[k], static_cast<std::size_t>(e[k] - b[k] + 1));
  };

  std::size_t w = 0;
  bool modeFirst = false;
  if (std::string_view first = words(0); n >= 5 && (first == "CW" || first == "RTTY")) {
    w = 1;
    modeFirst = true;
  }

  std::int64_t snr = 0;
  std::string_view snrWord = words(w);
  if (!smallInt(snrWord, snr)) {
    auto [v, serr] = base::ParseInt(snrWord);
    if (serr) return base::Errorf("{} is where the SNR should be", base::Quote(snrWord));
    snr = v;
  }

  std::string_view call = trimmed(l, m, kCallAt, kCallLen);
  if (call.size() < 2) {
    return base::Errorf("call {} is too short", base::Quote(base::ToUpper(call)));
  }

  std::string_view speed = words(w + 2);
  std::string_view mode = words(w + 3);
  std::string_view delta;
  if (mode == "FT4" || mode == "FT8") delta = trimmed(l, m, kDeltaAt, kDeltaLen);
  else if (mode == "BPS") mode = "RTTY";
  else if (mode == "WPM") mode = "CW";
  switch (pskRate(line.substr(kPskAt, kPskLen))) {
    case 31: mode = "PSK31", speed = "31"; break;
    case 63: mode = "PSK63", speed = "63"; break;
    case 125: mode = "PSK125", speed = "125"; break;
    default: break;
  }
  std::string_view grid = modeFirst ? std::string_view() : trimmed(l, m, kGridAt, kGridLen);

  auto sp = static_cast<std::uint32_t>((m.space & field(kCommentAt, kCommentLen)) >> kShift);
  auto cs = static_cast<std::uint32_t>(m.c >> kShift), qs = static_cast<std::uint32_t>(m.q >> kShift);

  // s is empty here: appending is the cheapest way to fill its strings.
  s.call.append(call.data(), call.size());
  if (m.lower & field(kCallAt, kCallLen))  // calls nearly always come in upper case
    for (char& c : s.call) c = static_cast<char>(c - ((static_cast<unsigned char>(c - 'a') < 26) << 5));
  s.freq = freq;
  s.snr = snr;
  s.speed.append(speed.data(), speed.size());
  s.mode.append(mode.data(), mode.size());
  s.cq = (sp & (cs >> 1) & (qs >> 2) & (sp >> 3)) != 0;  // " CQ " inside the comment
  if (!grid.empty()) s.grid.append(grid.data(), grid.size());
  if (!delta.empty()) s.delta.append(delta.data(), delta.size());
  return modeFirst ? ErrModeFirst : base::Error();
}

}  // namespace

base::Result<Spot> Parse(std::string_view line) {
  // Built in place and returned as the one named result, so the spot's
  // strings are never copied or moved.
  base::Result<Spot> out{Spot{}, base::Error()};
  out.second = parseInto(line, out.first);
  return out;
}

}  // namespace tallywick::spot

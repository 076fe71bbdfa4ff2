#include "spot/parse.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Where the compiler can build a function for a later instruction set and
// the processor is asked at run time, the parser has a second copy for AVX2
// that makes its masks 32 bytes at a time.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__AVX2__)
#define TALLYWICK_PARSE_AVX2 1
#include <immintrin.h>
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

// Bit masks over columns 6-69 (bit i is column 6 + i), where every field
// but the prefix lies; a line that reaches column 70 has all 64 bytes. Only
// the bits of the fields that use a mask are sure to be set.
constexpr std::size_t kMaskAt = 6;
struct LineMasks {
  std::uint64_t blank = 0;     // white space
  std::uint64_t space = 0;     // the space character itself
  std::uint64_t c = 0, q = 0;  // 'C' and 'Q'
  std::uint64_t digit = 0;     // digits
  std::uint64_t number = 0;    // digits and points
  std::uint64_t point = 0;     // points
  std::uint64_t lower = 0;     // lower-case letters
  std::uint64_t b = 0;         // 'B', where a PSK marker may start
};

inline LineMasks lineMasks(const char* line) {
  LineMasks m;
  const char* p = line + kMaskAt;
#if defined(__SSE2__)
  // Chunk k holds columns 6+16k to 21+16k; each mask is made only where a
  // field needs it: points in the frequency field (chunks 0-1), lower case
  // in the call (1-2), spaces, C, Q and B in the comment (2-3), digits in both.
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
    m.digit |= bits(in(v[k], '0', 9), k);
  }
  for (int k = 0; k < 2; ++k) m.point |= bits(_mm_cmpeq_epi8(v[k], _mm_set1_epi8('.')), k);
  m.number = m.digit | m.point;
  for (int k = 1; k < 3; ++k) m.lower |= bits(in(v[k], 'a', 25), k);
  for (int k = 2; k < 4; ++k) {
    m.space |= bits(sp[k], k);
    m.c |= bits(_mm_cmpeq_epi8(v[k], _mm_set1_epi8('C')), k);
    m.q |= bits(_mm_cmpeq_epi8(v[k], _mm_set1_epi8('Q')), k);
    m.b |= bits(_mm_cmpeq_epi8(v[k], _mm_set1_epi8('B')), k);
  }
#else
  for (std::size_t i = 0; i < 64; ++i) {
    std::uint64_t bit = std::uint64_t{1} << i;
    char ch = p[i];
    if (space(ch)) m.blank |= bit;
    if (ch == ' ') m.space |= bit;
    if (ch == 'C') m.c |= bit;
    if (ch == 'Q') m.q |= bit;
    if (digit(ch)) m.digit |= bit;
    if (digit(ch) || ch == '.') m.number |= bit;
    if (ch == '.') m.point |= bit;
    if (ch >= 'a' && ch <= 'z') m.lower |= bit;
    if (ch == 'B') m.b |= bit;
  }
#endif
  return m;
}

#if TALLYWICK_PARSE_AVX2
#define TALLYWICK_AVX2 __attribute__((target("avx2")))
TALLYWICK_AVX2 inline std::uint64_t bits256(__m256i x) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(x));
}
// Byte-wise lo <= x <= lo + span, unsigned.
TALLYWICK_AVX2 inline __m256i in256(__m256i x, char lo, char span) {
  __m256i t = _mm256_sub_epi8(x, _mm256_set1_epi8(lo));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(span)), t);
}

// The masks from two 32-byte chunks: columns 6-37 and 38-69.
TALLYWICK_AVX2 inline LineMasks lineMasksAvx2(const char* line) {
  LineMasks m;
  const char* p = line + kMaskAt;
  __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  __m256i sp0 = _mm256_cmpeq_epi8(v0, _mm256_set1_epi8(' '));
  __m256i sp1 = _mm256_cmpeq_epi8(v1, _mm256_set1_epi8(' '));
  m.blank = bits256(_mm256_or_si256(sp0, in256(v0, '\t', 4))) |  // \t..\r
            bits256(_mm256_or_si256(sp1, in256(v1, '\t', 4))) << 32;
  m.digit = bits256(in256(v0, '0', 9)) | bits256(in256(v1, '0', 9)) << 32;
  m.point = bits256(_mm256_cmpeq_epi8(v0, _mm256_set1_epi8('.')));
  m.number = m.digit | m.point;
  m.lower = bits256(in256(v0, 'a', 25)) | bits256(in256(v1, 'a', 25)) << 32;
  m.space = bits256(sp1) << 32;
  m.c = bits256(_mm256_cmpeq_epi8(v1, _mm256_set1_epi8('C'))) << 32;
  m.q = bits256(_mm256_cmpeq_epi8(v1, _mm256_set1_epi8('Q'))) << 32;
  m.b = bits256(_mm256_cmpeq_epi8(v1, _mm256_set1_epi8('B'))) << 32;
  return m;
}
#undef TALLYWICK_AVX2
#endif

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

// The value of the n decimal digits (1 to 8) that end just before end; the
// eight bytes before end must lie inside the line. Read as one 64-bit word
// (little-endian) with no branch per digit.
inline std::uint32_t digitsBefore(const char* end, int n) {
  if constexpr (std::endian::native != std::endian::little) {
    std::uint32_t x = 0;
    for (const char* p = end - n; p < end; ++p) x = x * 10 + static_cast<std::uint32_t>(*p - '0');
    return x;
  } else {
    std::uint64_t v;
    std::memcpy(&v, end - 8, 8);
    // The bytes before the number become leading zeros; only the number's
    // own bytes lose their '0', so no borrow crosses between bytes.
    std::uint64_t keep = ~std::uint64_t{0} << (8 * (8 - n));
    v = (v & keep) - (0x3030303030303030 & keep);
    v = v * 10 + (v >> 8);  // pairs of digits
    v = (((v & 0x000000FF000000FF) * 0x000F424000000064) + (((v >> 16) & 0x000000FF000000FF) * 0x0000271000000001)) >>
        32;
    return static_cast<std::uint32_t>(v);
  }
}

// The usual frequency field, "SPOTTER:   14025.0": a point and up to three
// decimals, no comma. Anything else takes the full path of parseFreq.
inline bool quickFreq(const char* line, const LineMasks& m, Freq& hz) {
  // Most common of all: one decimal in column 24, the point in column 23,
  // and up to eight digits before it after something that is not a number.
  constexpr int kPoint = 23 - kMaskAt, kTenth = 24 - kMaskAt;
  if ((m.digit >> kTenth) & (m.point >> kPoint) & 1) {
    std::uint64_t run = ~m.digit & ((std::uint64_t{1} << kPoint) - 1);
    int first = run == 0 ? 0 : 64 - std::countl_zero(run);
    int whole = kPoint - first;  // at most 8 leaves first at 9 or more
    if (whole >= 1 && whole <= 8 && ((m.point >> (first - 1)) & 1) == 0 &&
        line[kMaskAt + static_cast<std::size_t>(first) - 1] != ',') {
      hz = Freq{digitsBefore(line + kMaskAt + kPoint, whole)} * 1000 + (line[24] - '0') * 100;
      return true;
    }
  }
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
  if (whole <= 8 && point >= 2) {  // the field starts at column 6: eight bytes back stay in the line
    if (whole > 0) khz = digitsBefore(d + point, whole);
  } else {
    for (int i = first; i < point; ++i) khz = khz * 10 + (d[i] - '0');
  }
  if (decimals > 0) frac = digitsBefore(d + last + 1, decimals);
  static constexpr Freq kScale[] = {1000, 100, 10, 1};
  hz = khz * 1000 + frac * kScale[decimals];
  return true;
}

// The PSK rate marked in columns 46-55 ("31 BPSK", "63 BPSK", "125 BPSK" or
// "125BPSK"); when several are there the later rate in that order wins.
// 0 when none.
inline int pskRate(const char* line, const LineMasks& m) {
  // "BPSK" can start only at columns 49-52 of the field.
  if ((m.b & field(kPskAt + 3, kPskLen - 6)) == 0) return 0;
  std::string_view f(line + kPskAt, kPskLen);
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

// A three-letter word as one number, to compare with tag("WPM") and the like.
constexpr std::uint32_t tag(const char (&w)[4]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(w[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(w[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(w[2])) << 16;
}
inline std::uint32_t tag(std::string_view w) {
  if (w.size() != 3) return 0;
  return tag({w[0], w[1], w[2], 0});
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

// Fills the empty string s with v.
inline void fill(std::string& s, std::string_view v) { s.append(v.data(), v.size()); }

// Parse's steps; s is filled only when the line gives a spot. Wide is
// true in the copy built for processors with AVX2; each copy gets its own
// inlined body, so each is compiled for its own instructions.
template <bool Wide>
[[gnu::always_inline]] inline base::Error parseInto(std::string_view line, Spot& s) {
  const char* l = line.data();
  if (line.size() < kPrefix.size() || std::memcmp(l, kPrefix.data(), kPrefix.size()) != 0) return ErrNotSpot;
  if (line.size() < kMinLength) return ErrShort;
  if ((l[kRelayedAt] == 'd' && l[kRelayedAt + 1] == 'B') || (l[kRelayedAt + 1] == 'd' && l[kRelayedAt + 2] == 'B'))
    return ErrRelayed;

  // Fixed columns, read through bit masks rather than byte loops.
#if TALLYWICK_PARSE_AVX2
  LineMasks m = Wide ? lineMasksAvx2(l) : lineMasks(l);
#else
  LineMasks m = lineMasks(l);
#endif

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
  // next drops a word; at finds the first one left (bit 31 lies past the
  // field and stands for none, so no test for zero is needed).
  auto next = [](std::uint32_t x) { return x & (x - 1); };
  auto at = [](std::uint32_t x) { return std::countr_zero(x | 0x80000000u); };
  auto wordAt = [&](std::uint32_t st, std::uint32_t en) {
    return std::string_view(comment.data() + at(st), static_cast<std::size_t>(at(en) - at(st) + 1));
  };
  std::uint32_t fourth = next(next(next(starts)));
  if (fourth == 0) return base::Errorf("comment field {} is too short", base::Quote(comment));

  // With five words or more, a first word "CW" or "RTTY" is the mode.
  bool modeFirst = false;
  if (std::string_view first = wordAt(starts, ends); next(fourth) != 0 && (first == "CW" || first == "RTTY")) {
    modeFirst = true;
    starts = next(starts);
    ends = next(ends);
  }
  std::uint32_t thirdStarts = next(next(starts)), thirdEnds = next(next(ends));

  // The SNR: a sign and up to eight digits are read from the masks.
  std::int64_t snr = 0;
  std::string_view snrWord = wordAt(starts, ends);
  bool sign = snrWord[0] == '+' || snrWord[0] == '-';
  int digits = static_cast<int>(snrWord.size()) - sign;
  bool quick = digits >= 1 && digits <= 8;
  if (quick) {
    std::size_t from = kShift + static_cast<std::size_t>(at(starts)) + sign;
    std::uint64_t digitBits = ((std::uint64_t{1} << digits) - 1) << from;
    quick = (m.digit & digitBits) == digitBits;
  }
  if (quick) {
    std::int64_t v = digitsBefore(snrWord.data() + snrWord.size(), digits);
    snr = snrWord[0] == '-' ? -v : v;
  } else {
    auto [v, serr] = base::ParseInt(snrWord);
    if (serr) return base::Errorf("{} is where the SNR should be", base::Quote(snrWord));
    snr = v;
  }

  std::string_view call = trimmed(l, m, kCallAt, kCallLen);
  if (call.size() < 2) {
    return base::Errorf("call {} is too short", base::Quote(base::ToUpper(call)));
  }

  std::string_view speed = wordAt(thirdStarts, thirdEnds);
  std::string_view mode = wordAt(next(thirdStarts), next(thirdEnds));
  // Modes come mixed in any order, so they are told apart by selection
  // rather than by branches the processor would mispredict.
  std::uint32_t unit = tag(mode);
  std::string_view delta = trimmed(l, m, kDeltaAt, kDeltaLen);
  delta = unit == tag("FT4") || unit == tag("FT8") ? delta : std::string_view();
  mode = unit == tag("BPS") ? std::string_view("RTTY") : unit == tag("WPM") ? std::string_view("CW") : mode;
  switch (pskRate(l, m)) {
    case 31: mode = "PSK31", speed = "31"; break;
    case 63: mode = "PSK63", speed = "63"; break;
    case 125: mode = "PSK125", speed = "125"; break;
    default: break;
  }
  std::string_view grid = modeFirst ? std::string_view() : trimmed(l, m, kGridAt, kGridLen);

  auto sp = static_cast<std::uint32_t>((m.space & field(kCommentAt, kCommentLen)) >> kShift);
  auto cs = static_cast<std::uint32_t>(m.c >> kShift), qs = static_cast<std::uint32_t>(m.q >> kShift);

  fill(s.call, call);
  if (m.lower & field(kCallAt, kCallLen))  // calls nearly always come in upper case
    for (char& c : s.call) c = static_cast<char>(c - ((static_cast<unsigned char>(c - 'a') < 26) << 5));
  s.freq = freq;
  s.snr = snr;
  fill(s.speed, speed);
  fill(s.mode, mode);
  s.cq = (sp & (cs >> 1) & (qs >> 2) & (sp >> 3)) != 0;  // " CQ " inside the comment
  fill(s.grid, grid);
  fill(s.delta, delta);
  return modeFirst ? ErrModeFirst : base::Error();
}

// Built in place and returned as the one named result, so the spot's
// strings are never copied or moved.
template <bool Wide>
[[gnu::always_inline]] inline base::Result<Spot> parseLine(std::string_view line) {
  base::Result<Spot> out{Spot{}, base::Error()};
  out.second = parseInto<Wide>(line, out.first);
  return out;
}

#if TALLYWICK_PARSE_AVX2
// The same steps built for AVX2 and the bit instructions that come with it.
__attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt"))) base::Result<Spot> parseWide(std::string_view line) {
  return parseLine<true>(line);
}
#endif

}  // namespace

base::Result<Spot> Parse(std::string_view line) {
#if TALLYWICK_PARSE_AVX2
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) return parseWide(line);
#endif
  return parseLine<false>(line);
}

base::Result<Spot> parseBaseline(std::string_view line) { return parseLine<false>(line); }

}  // namespace tallywick::spot

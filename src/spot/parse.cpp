#include "spot/parse.hpp"

#include <string>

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
bool exactKHz(std::string_view num, Freq& hz) {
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

}  // namespace

base::Result<Freq> parseFreq(std::string_view field) {
  // A comma is a decimal point; the number is the run of digits and points at
  // the end of the trimmed field, whatever stands before it.
  std::string_view t = trim(field);
  std::size_t start = t.size();
  while (start > 0 && (digit(t[start - 1]) || t[start - 1] == '.' || t[start - 1] == ',')) --start;
  std::string_view num = t.substr(start);
  Freq hz = 0;
  if (num.find(',') == std::string_view::npos && exactKHz(num, hz)) return {hz, {}};
  std::string text(num);
  for (char& c : text)
    if (c == ',') c = '.';
  if (exactKHz(text, hz)) return {hz, {}};
  auto [khz, err] = base::ParseFloat(text);
  if (err) return {0, base::Wrap("frequency", err)};
  return {FromKHz(khz), {}};
}

base::Result<Spot> Parse(std::string_view line) {
  if (line.size() < kPrefix.size() || line.substr(0, kPrefix.size()) != kPrefix) return {Spot{}, ErrNotSpot};
  if (line.size() < kMinLength) return {Spot{}, ErrShort};
  if ((line[kRelayedAt] == 'd' && line[kRelayedAt + 1] == 'B') ||
      (line[kRelayedAt + 1] == 'd' && line[kRelayedAt + 2] == 'B'))
    return {Spot{}, ErrRelayed};

  auto [freq, ferr] = parseFreq(line.substr(kFreqAt, kFreqLen));
  if (ferr) return {Spot{}, ferr};

  // The comment's words; only the first five are ever looked at.
  std::string_view comment = line.substr(kCommentAt, kCommentLen);
  std::string_view words[5];
  std::size_t n = 0;
  for (std::size_t i = 0; i < comment.size() && n < 5;) {
    while (i < comment.size() && space(comment[i])) ++i;
    std::size_t b = i;
    while (i < comment.size() && !space(comment[i])) ++i;
    if (i > b) words[n++] = comment.substr(b, i - b);
  }
  if (n < 4) return {Spot{}, base::Errorf("comment field {} is too short", base::Quote(comment))};

  std::size_t w = 0;
  bool modeFirst = false;
  if (n >= 5 && (words[0] == "CW" || words[0] == "RTTY")) {
    w = 1;
    modeFirst = true;
  }

  auto [snr, serr] = base::ParseInt(words[w]);
  if (serr) return {Spot{}, base::Errorf("{} is where the SNR should be", base::Quote(words[w]))};

  std::string_view call = trim(line.substr(kCallAt, kCallLen));
  if (call.size() < 2) {
    return {Spot{}, base::Errorf("call {} is too short", base::Quote(base::ToUpper(call)))};
  }

  Spot s;
  s.call.assign(call);
  for (char& c : s.call)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  s.freq = freq;
  s.snr = snr;
  s.cq = comment.find(" CQ ") != std::string_view::npos;
  s.speed.assign(words[w + 2]);
  std::string_view unit = words[w + 3];
  if (unit == "FT4" || unit == "FT8") {
    s.mode.assign(unit);
    s.delta.assign(trim(line.substr(kDeltaAt, kDeltaLen)));
  } else if (unit == "BPS") {
    s.mode = "RTTY";
  } else if (unit == "WPM") {
    s.mode = "CW";
  } else {
    s.mode.assign(unit);
  }

  std::string_view psk = line.substr(kPskAt, kPskLen);
  if (psk.find("31 BPSK") != std::string_view::npos) {
    s.mode = "PSK31";
    s.speed = "31";
  }
  if (psk.find("63 BPSK") != std::string_view::npos) {
    s.mode = "PSK63";
    s.speed = "63";
  }
  if (psk.find("125 BPSK") != std::string_view::npos || psk.find("125BPSK") != std::string_view::npos) {
    s.mode = "PSK125";
    s.speed = "125";
  }

  if (modeFirst) return {std::move(s), ErrModeFirst};
  s.grid.assign(trim(line.substr(kGridAt, kGridLen)));
  return {std::move(s), {}};
}

}  // namespace tallywick::spot

// Spot rows, band limits and the three request bodies, written by hand: the
// bodies are compact, their keys in a fixed order, and a batch is built often.
#include <charconv>

#include "qev/utf8.hpp"
#include "qev/wire.hpp"

namespace tallywick::qev {

// Returned by all three body builders when the tag maker gives an empty tag; no body is built
// then.
const base::Error ErrNoTag = base::Error::Sentinel("no tag for the message: not posted");

namespace {

using internal::putString;

// Integer to decimal text; 24 characters hold any 64-bit value with its sign.
template <typename Int>
std::string decimal(Int v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// `"key":` after a comma unless it is the first key.
void key(std::string& out, std::string_view k) {
  // Needs out to be non-empty: every body starts with '{', so the first key sees it and gets no
  // comma.
  if (out.back() != '{') out += ',';
  out += '"';
  out += k;  // our own keys need no escapes
  out += "\":";
}

void put(std::string& out, std::string_view k, std::string_view v) {
  key(out, k);
  putString(out, v);
}

void putRaw(std::string& out, std::string_view k, std::string_view v) {
  key(out, k);
  out += v;
}

}  // namespace

// The tick count divided by 1,000,000, rounding halves away from zero, since integer division
// truncates toward zero: 1,500,000 gives 2, -1,500,000 gives -2, and 1,499,999 gives 1.
std::int64_t epochMillis(base::Time t) {
  std::int64_t ns = t.time_since_epoch().count();
  std::int64_t ms = ns / 1000000, rest = ns % 1000000;
  if (rest >= 500000) ++ms;
  if (rest <= -500000) --ms;
  return ms;
}

// Milliseconds as seconds with up to three decimals and trailing zeros dropped: 1234 gives
// "1.234", 1200 gives "1.2", 1000 gives "1", and -1500 gives "-1.5".
std::string epochText(std::int64_t millis) {
  bool neg = millis < 0;
  // Magnitude without overflow at the int64 minimum.
  std::uint64_t m = neg ? 0 - static_cast<std::uint64_t>(millis) : static_cast<std::uint64_t>(millis);
  std::string out = neg ? "-" : "";
  out += decimal(m / 1000);
  unsigned frac = static_cast<unsigned>(m % 1000);
  if (frac != 0) {
    char digits[4] = {static_cast<char>('0' + frac / 100), static_cast<char>('0' + frac / 10 % 10),
                      static_cast<char>('0' + frac % 10), 0};
    // frac is nonzero, so the trimming below stops at a nonzero digit and leaves at least one.
    std::string_view d(digits, 3);
    while (d.back() == '0') d.remove_suffix(1);
    out += '.';
    out += d;
  }
  return out;
}

Row row(const Spot& s) {
  // Nine text fields in a fixed order; legacySpots hands these same rows to SpotTag and writes
  // them unchanged.
  Row r;
  r.reserve(9);
  char buf[64];
  // freq divided by 1000 with exactly two decimals: 14025300 gives "14025.30".
  auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(s.freq) / 1000.0, std::chars_format::fixed, 2);
  r.emplace_back(buf, res.ptr);
  r.push_back(s.call);
  r.push_back(decimal(static_cast<int>(s.type)));
  r.push_back(decimal(s.snr));
  r.push_back(s.speed);
  r.emplace_back(flag(s.baseAdded));
  r.emplace_back(modeCode(s.mode));
  r.push_back(s.grid);
  // The field carries the "D:" prefix even when s.delta is empty.
  std::string delta = "D:";
  delta += s.delta;
  r.push_back(std::move(delta));
  return r;
}

// Comma-joined span texts, kept only for the listed modes, or for every span when no mode is
// given. Zero-width spans and the exact 1800000 to 148000000 span are left out, so that span alone
// gives "".
std::string limits(const std::vector<Span>& spans, std::initializer_list<std::string_view> modes) {
  std::string out;
  for (const auto& s : spans) {
    if (modes.size() > 0) {
      bool listed = false;
      for (auto m : modes) listed = listed || s.mode == m;
      if (!listed) continue;
    }
    if (s.lo == s.hi || (s.lo == 1800000 && s.hi == 148000000)) continue;
    if (!out.empty()) out += ',';
    out += s.String();
  }
  return out;
}

base::Result<std::string> legacyID(const Auth& auth, const ID& id) {
  std::string signIn = text(id.signIn);
  std::string spotter = call(id.spotterID);
  std::string tag = auth.IDTag(signIn);
  // The tag is taken over the cleaned sign-in, before any body is built.
  if (tag.empty()) return {{}, ErrNoTag};

  std::string out = "{";
  put(out, "t", "id");
  put(out, "skimCall", spotter);
  put(out, "skimGrid", text(id.grid));
  put(out, "skimName", text(id.name));
  put(out, "skimQth", text(id.qth));
  put(out, "skimVersion", id.version);
  put(out, "tlwVersion", tlwVersion);
  put(out, "skimSignIn", signIn);
  put(out, "SkimPort", id.skimPort);
  put(out, "showIP", flag(id.showIP));
  put(out, "bandLimits", limits(id.spans));
  put(out, "mIXEDBandLimits", "");
  put(out, "cWBandLimits", limits(id.spans, {"CW"}));
  put(out, "rTTYBandLimits", limits(id.spans, {"RTTY"}));
  put(out, "fTBandLimits", limits(id.spans, {"FT8", "FT4"}));
  put(out, "justCQ", flag(id.cqOnly));
  put(out, "skimValLevel", id.validation);
  put(out, "masterSCPFilter", flag(id.scpOnly));
  // ClockNtp and ClockNtpDiff go in raw, as a JSON boolean and number; every other value is a
  // quoted string.
  putRaw(out, "ClockNtp", id.synced ? "true" : "false");
  putRaw(out, "ClockNtpDiff", decimal(id.skew));
  put(out, "fingerPrint", auth.Fingerprint(spotter));
  put(out, "shortHash", tag);
  out += '}';
  return {std::move(out), {}};
}

base::Result<std::string> legacySpots(const Auth& auth, std::string_view spotterID, base::Time at, bool synced,
                                      const std::vector<Spot>& spots) {
  std::vector<Row> rows;
  rows.reserve(spots.size());
  std::size_t size = 0;
  for (const auto& s : spots) {
    rows.push_back(row(s));
    // Each field adds its length plus 3 for its quotes and comma; escapes can exceed this, so the
    // total serves only as a reserve hint.
    for (const auto& f : rows.back()) size += f.size() + 3;
  }
  // The tag comes from the rows before the body exists, and those same rows are written below.
  std::string tag = auth.SpotTag(rows);
  if (tag.empty()) return {{}, ErrNoTag};
  std::string spotter = call(spotterID);

  std::string out;
  // Two more bytes per row for its brackets, and 256 for the keys and other values.
  out.reserve(size + 2 * rows.size() + 256);
  out += '{';
  put(out, "t", "s");
  put(out, "e", spotter);
  put(out, "tlw", tlwVersion);
  put(out, "fp", auth.Fingerprint(spotter));
  putRaw(out, "nTP", synced ? "true" : "false");
  putRaw(out, "tm", epochText(epochMillis(at)));
  put(out, "h", tag);
  key(out, "s");
  out += '[';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    for (std::size_t j = 0; j < rows[i].size(); ++j) {
      if (j > 0) out += ',';
      putString(out, rows[i][j]);
    }
    out += ']';
  }
  out += "]}";
  return {std::move(out), {}};
}

base::Result<std::string> legacyLog(const Auth& auth, std::string_view spotterID, base::Time at, bool synced,
                                    std::string_view message) {
  std::string spotter = call(spotterID);
  // Milliseconds are taken once, so the tag and "tm" rest on the same rounded time.
  std::int64_t ms = epochMillis(at);
  std::string tag = auth.LogTag(spotter, message, at, epochValue(ms));
  if (tag.empty()) return {{}, ErrNoTag};

  std::string out = "{";
  put(out, "t", "log");
  put(out, "e", spotter);
  put(out, "msg", message);
  putRaw(out, "nTP", synced ? "true" : "false");
  putRaw(out, "tm", epochText(ms));
  put(out, "h", tag);
  out += '}';
  return {std::move(out), {}};
}

}  // namespace tallywick::qev

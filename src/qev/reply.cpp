// Reading the answer to an ID.
//
// As the server's own encoder allows: keys match without regard to letter
// case (a later match overrides an earlier one), unknown keys are ignored,
// null leaves a value as it was, and any value of the wrong type makes the
// whole reply unreadable. Bytes that are not UTF-8 (a message written in
// Latin-1) are read as U+FFFD: they cost that character, not the reply.
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "base/text.hpp"
#include "qev/wire.hpp"

namespace tallywick::qev {

namespace {

using Json = nlohmann::ordered_json;

// tooDeep fails at the 65th open level: 65 '[' is refused while 60 inside an ignored key reads.
constexpr int maxDepth = 64;

// The value for an error text: short, never the whole of a large value.
std::string describe(const Json& v) {
  // Strings are quoted and cut by base::Quote to 30, lists and objects are named by kind so a
  // large value is never written out, and other values use dump, which prints 1e3 as "1000.0".
  switch (v.type()) {
    case Json::value_t::string: return base::Quote(v.get_ref<const std::string&>(), 30);
    case Json::value_t::array: return "a list";
    case Json::value_t::object: return "an object";
    case Json::value_t::null: return "null";
    default: return v.dump();
  }
}

// Gives texts such as "Limit3Min: true is not a whole number".
base::Error wrong(std::string_view where, const Json& v, std::string_view want) {
  return base::Errorf("{}: {} is not {}", where, describe(v), want);
}

// Null leaves out unchanged; unsigned values past int64 max, such as 9223372036854775808, are out
// of range, and any float, even 60.0 or a huge integer the parser stored as a float, is the wrong
// type.
base::Error getInt64(const Json& v, std::string_view where, std::int64_t& out) {
  if (v.is_null()) return {};
  // Checked before is_number_integer, which is also true for unsigned values.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return base::Errorf("{}: {} is out of range", where, v.dump());
    out = static_cast<std::int64_t>(u);
    return {};
  }
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return {};
  }
  return wrong(where, v, "a whole number");
}

base::Error getBool(const Json& v, std::string_view where, bool& out) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return wrong(where, v, "true or false");
  out = v.get<bool>();
  return {};
}

base::Error getString(const Json& v, std::string_view where, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return wrong(where, v, "a text");
  out = v.get_ref<const std::string&>();
  return {};
}

// Accepts integers and floats alike; a value that converts to infinity is refused rather than
// stored.
base::Error getNumber(const Json& v, std::string_view where, double& out) {
  if (v.is_null()) return {};
  if (!v.is_number()) return wrong(where, v, "a number");
  double d = v.get<double>();
  if (!std::isfinite(d)) return base::Errorf("{}: the number is out of range", where);
  out = d;
  return {};
}

// Calls f(name, value) for each member of an object; a non-object is an error.
template <typename F>
base::Error members(const Json& v, std::string_view where, F f) {
  // ordered_json keeps document order, so a later case-insensitive match of a key overwrites the
  // earlier one.
  if (!v.is_object()) return wrong(where, v, "an object");
  for (auto it = v.begin(); it != v.end(); ++it)
    if (auto err = f(std::string_view(it.key()), it.value())) return err;
  return {};
}

template <typename F>
base::Error elements(const Json& v, std::string_view where, F f) {
  // A null list is no error and calls f for nothing; each element's where text carries its index,
  // as "spotSettings[1]".
  if (v.is_null()) return {};
  if (!v.is_array()) return wrong(where, v, "a list");
  for (std::size_t i = 0; i < v.size(); ++i)
    if (auto err = f(fmt::format("{}[{}]", where, i), v[i])) return err;
  return {};
}

// One "spotSettings" entry as the server wrote it, in kilohertz.
struct RawWindow {
  std::int64_t start = 0, end = 0;
  bool cq = false, de = false, bcn = false;
  std::string modes;
};

base::Error readWindow(const Json& v, const std::string& where, RawWindow& w) {
  // A null entry leaves the window zeroed; the caller has already added it, so it still takes its
  // slot.
  if (v.is_null()) return {};
  return members(v, where, [&](std::string_view k, const Json& x) -> base::Error {
    // Builds paths such as "spotSettings[1].cq" for error texts.
    auto at = [&](std::string_view name) { return where + "." + std::string(name); };
    if (base::EqualFold(k, "startFreq")) return getInt64(x, at("startFreq"), w.start);
    if (base::EqualFold(k, "endFreq")) return getInt64(x, at("endFreq"), w.end);
    if (base::EqualFold(k, "cq")) return getBool(x, at("cq"), w.cq);
    if (base::EqualFold(k, "de")) return getBool(x, at("de"), w.de);
    if (base::EqualFold(k, "bcn")) return getBool(x, at("bcn"), w.bcn);
    if (base::EqualFold(k, "modes")) return getString(x, at("modes"), w.modes);
    return {};
  });
}

base::Result<spot::Freq> hertz(std::int64_t khz, const std::string& where) {
  // lim is 9223372036854775; 9223372036854776 kHz is refused, since times 1000 it would overflow
  // int64. Negative values are allowed down to -lim.
  constexpr std::int64_t lim = std::numeric_limits<std::int64_t>::max() / 1000;
  if (khz > lim || khz < -lim) return {0, base::Errorf("{}: {} is out of range", where, khz)};
  return {khz * 1000, {}};
}

// Refuses input nested deeper than maxDepth before the parser sees it.
bool tooDeep(std::string_view s) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : s) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// Yields "parse error at ..." without the bracketed tag; callers and tests match on that start.
std::string parseErrorText(const std::exception& e) {
  std::string_view what = e.what();
  // "[json.exception.parse_error.101] parse error at ...": the part after the tag.
  if (!what.empty() && what[0] == '[') {
    auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

}  // namespace

base::Result<Reply> legacyReply(std::string_view body) {
  // Runs before parsing so a body of 100000 '[' never reaches the parser.
  if (tooDeep(body)) return {{}, base::Error("nested too deeply")};
  Json doc;
  try {
    // Invalid bytes become U+FFFD, so a Latin-1 message inside a string still parses; a bad byte
    // outside any string still fails, as the trailing 0xff test shows.
    std::string text = base::ValidUTF8(body);
    doc = Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return {{}, base::Error(parseErrorText(e))};
  }
  Reply reply;
  // A body of "null" gives an empty Reply with no error.
  if (doc.is_null()) return {reply, {}};

  // Values that need conversion or pairing are gathered first and turned into reply fields only
  // after every key has read without error.
  std::vector<RawWindow> windows;
  std::vector<std::string> serverMessages;
  std::string popup;
  double alternateMinutes = 0;
  std::string beaconURL, beaconHash, masterURL, masterHash, pattURL, pattHash;

  auto err = members(doc, "the reply", [&](std::string_view k, const Json& v) -> base::Error {
    if (base::EqualFold(k, "spotSettings")) {
      // A later spotSettings key replaces the earlier list instead of adding to it.
      windows.clear();
      return elements(v, "spotSettings", [&](const std::string& where, const Json& x) {
        windows.emplace_back();
        return readWindow(x, where, windows.back());
      });
    }
    if (base::EqualFold(k, "serverEpoch")) return getInt64(v, "serverEpoch", reply.epoch);
    if (base::EqualFold(k, "serverUploadInterval")) return getInt64(v, "serverUploadInterval", reply.interval);
    // Unlike other keys, null here clears the limit to "not given"; 0 is a real limit of 0.
    if (base::EqualFold(k, "Limit3Min")) {
      if (v.is_null()) {
        reply.limit.reset();
        return {};
      }
      std::int64_t n = 0;
      if (auto e = getInt64(v, "Limit3Min", n)) return e;
      reply.limit = n;
      return {};
    }
    if (base::EqualFold(k, "serverMessages")) {
      serverMessages.clear();
      return elements(v, "serverMessages", [&](const std::string& where, const Json& x) {
        serverMessages.emplace_back();
        return getString(x, where, serverMessages.back());
      });
    }
    if (base::EqualFold(k, "popupMsg")) return getString(v, "popupMsg", popup);
    if (base::EqualFold(k, "qEVServerURLAlternate")) return getString(v, "qEVServerURLAlternate", reply.alternate);
    if (base::EqualFold(k, "useAlternateQEVServerURLDuration"))
      return getNumber(v, "useAlternateQEVServerURLDuration", alternateMinutes);
    if (base::EqualFold(k, "beaconFileUrl")) return getString(v, "beaconFileUrl", beaconURL);
    if (base::EqualFold(k, "beaconFileHash")) return getString(v, "beaconFileHash", beaconHash);
    if (base::EqualFold(k, "masterFileUrl")) return getString(v, "masterFileUrl", masterURL);
    if (base::EqualFold(k, "masterFileHash")) return getString(v, "masterFileHash", masterHash);
    if (base::EqualFold(k, "patt3chFileUrl")) return getString(v, "patt3chFileUrl", pattURL);
    if (base::EqualFold(k, "patt3chFileHash")) return getString(v, "patt3chFileHash", pattHash);
    return {};
  });
  // Any error drops everything read so far and returns an empty Reply.
  if (err) return {{}, err};

  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto& w = windows[i];
    std::string where = fmt::format("spotSettings[{}]", i);
    // 14000 kHz becomes 14000000 Hz; "de" feeds dx, "bcn" feeds beacon, and modes such as
    // "cw,rtty" become "CW,RTTY".
    auto [lo, loErr] = hertz(w.start, where + ".startFreq");
    if (loErr) return {{}, loErr};
    auto [hi, hiErr] = hertz(w.end, where + ".endFreq");
    if (hiErr) return {{}, hiErr};
    spot::Window win;
    win.lo = lo;
    win.hi = hi;
    win.cq = w.cq;
    win.dx = w.de;
    win.beacon = w.bcn;
    win.modes = base::ToUpper(w.modes);
    reply.windows.push_back(std::move(win));
  }

  // The popup goes last; each message is trimmed and empty ones are dropped, so " c\n" becomes
  // "c".
  serverMessages.push_back(std::move(popup));
  for (const auto& m : serverMessages) {
    auto t = base::TrimSpace(m);
    if (!t.empty()) reply.messages.emplace_back(t);
  }

  // A file is offered only with both its URL and its hash, under a fixed name, with the hash kept
  // as written.
  if (!beaconURL.empty() && !beaconHash.empty()) reply.files.push_back({"bcn.csv", beaconURL, beaconHash});
  if (!masterURL.empty() && !masterHash.empty()) reply.files.push_back({"MASTER.SCP", masterURL, masterHash});
  if (!pattURL.empty() && !pattHash.empty()) reply.files.push_back({"Patt3Ch.lst", pattURL, pattHash});

  // 1.5 minutes gives 90e9 ns, or 90 s; 1e-12 minutes gives 0.06 ns, truncated to 0 while the URL
  // is kept. 9.2e18 lies just under int64 max, so larger values saturate.
  if (!reply.alternate.empty() && alternateMinutes > 0) {
    // Minutes to nanoseconds, truncated; a span past what fits is "for ever".
    double ns = alternateMinutes * 60e9;
    reply.alternateFor = ns >= 9.2e18 ? std::chrono::nanoseconds::max()
                                      : std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
  } else {
    // Without a positive duration the alternate URL is dropped, even if one was given.
    reply.alternate.clear();
  }
  return {std::move(reply), {}};
}

}  // namespace tallywick::qev

// The node's side of the run log and the decision log, and small texts.
#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"
#include "node/internal.hpp"

namespace tallywick::node {

namespace {

// Characters in s, as a formatting width counts them (a byte that is not
// valid UTF-8 counts as one).
std::size_t runes(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += std::max<std::size_t>(base::DecodeRune(s, i).len, 1);
  return n;
}

void padRight(std::string& out, std::string_view s, std::size_t width) {
  out += s;
  for (std::size_t n = runes(s); n < width; ++n) out += ' ';
}

void padLeft(std::string& out, std::string_view s, std::size_t width) {
  for (std::size_t n = runes(s); n < width; ++n) out += ' ';
  out += s;
}

// The integer part and up to digits decimals of v / scale, trailing zeros dropped.
std::string fraction(std::uint64_t v, std::uint64_t scale, int digits) {
  std::string out = std::to_string(v / scale);
  std::uint64_t rest = v % scale;
  if (rest == 0) return out;
  std::string frac = fmt::format("{:0{}d}", rest, digits);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return out + "." + frac;
}

}  // namespace

std::string durationText(std::chrono::nanoseconds d) {
  auto v = d.count();
  std::string sign = v < 0 ? "-" : "";
  std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  if (u == 0) return "0s";
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + fraction(u, 1000, 3) + "\u00b5s";
  if (u < 1000000000) return sign + fraction(u, 1000000, 6) + "ms";
  constexpr std::uint64_t second = 1000000000, minute = 60 * second, hour = 60 * minute;
  std::string out = sign;
  if (u >= hour) out += std::to_string(u / hour) + "h";
  if (u >= minute) out += std::to_string(u % hour / minute) + "m";
  return out + fraction(u % minute, second, 9) + "s";
}

std::string portOf(std::string_view addr) {
  if (!addr.empty() && addr[0] == '[') {
    auto close = addr.find(']');
    if (close == std::string_view::npos || close + 1 >= addr.size() || addr[close + 1] != ':') return "";
    return std::string(addr.substr(close + 2));
  }
  auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return "";
  if (addr.substr(0, colon).find(':') != std::string_view::npos) return "";  // an IPv6 address without brackets
  return std::string(addr.substr(colon + 1));
}

// "%s %s %9.2f %-13s %3d dB %3s %-5s %-3s %s", then ": reason" for a refused spot.
std::string decisionLine(spot::Type type, std::string_view reason, base::Time at, const spot::Spot& s) {
  auto secs = std::chrono::floor<std::chrono::seconds>(at);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - secs).count();
  std::string out = base::FormatUTC(at, "%Y-%m-%d %H:%M:%S");
  out += fmt::format(".{:03d} ", ms);
  out += reason.empty() ? "+ " : "- ";
  out += fmt::format("{:9.2f} ", static_cast<double>(s.freq) / 1000);
  padRight(out, s.call, 13);
  out += fmt::format(" {:3d} dB ", s.snr);
  padLeft(out, s.speed, 3);
  out += ' ';
  padRight(out, s.mode, 5);
  out += ' ';
  padRight(out, s.cq ? "CQ" : "NCQ", 3);
  out += ' ';
  out += spot::String(type);
  if (!reason.empty()) {
    out += ": ";
    out += reason;
  }
  out += '\n';
  return out;
}

void Node::Impl::decided(spot::Type type, std::string_view reason, base::Time at, const spot::Spot& s) {
  if (!cfg.decisions) return;
  if (auto err = cfg.decisions->Write(decisionLine(type, reason, at, s))) log.Error("decision log", {{"err", err}});
}

// Span, down and up lines when the node's cover changes. The node has cover
// when it covers a span, its last ID was accepted and the server takes spots.
void Node::Impl::logCover() {
  if (!run) return;
  auto built = id();
  bool cover = built.second && accepted && !stopped;
  if (cover) {
    if (built.first.spans != covered) {
      covered = std::move(built.first.spans);
      logged(run->Spans(covered));
    }
    if (down) {
      down = false;
      logged(run->Up());
    }
    return;
  }
  if (!covered.empty() && !down) {
    down = true;
    logged(run->Down());
  }
}

void Node::Impl::logged(const base::Error& err) {
  if (err) log.Error("run log", {{"err", err}});
}

}  // namespace tallywick::node

#include "spot/spot.hpp"

#include "base/text.hpp"

namespace tallywick::spot {

Freq FromKHz(double khz) { return base::RoundAway(khz * 1000.0); }

std::string Range::String() const {
  std::string out = base::Fixed(static_cast<double>(lo) / 1000.0, 1);
  out += '-';
  out += base::Fixed(static_cast<double>(hi) / 1000.0, 1);
  return out;
}

std::string_view String(Type t) {
  switch (t) {
    case Type::CQSpot: return "CQ";
    case Type::DXSpot: return "DX";
    case Type::ListedBeacon:
    case Type::SuffixBeacon: return "BEACON";
    case Type::NCDXFBeacon: return "NCDXF B";
    default: return "unknown";
  }
}

bool IsBeacon(Type t) {
  return t == Type::ListedBeacon || t == Type::SuffixBeacon || t == Type::NCDXFBeacon;
}

bool Window::allows(const Spot& s, Type t) const { return allowsAs(s, t, s.cq); }

bool Window::allowsAs(const Spot& s, Type t, bool cqFlag) const {
  if (!has(s.freq)) return false;
  if (!(dx || (cq && cqFlag) || (beacon && IsBeacon(t)))) return false;
  std::string_view m(modes);
  return m.find("ALL") != std::string_view::npos || m.find(s.mode) != std::string_view::npos;
}

}  // namespace tallywick::spot

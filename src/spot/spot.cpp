/*
 * Implements the spot helpers declared in spot.hpp: kilohertz conversion, range and type text, the
 * window test and the packed call set. Calls keeps each call once in arena_, after its length.
 * slots_ is a power-of-two table that holds one plus each call's arena offset and is searched by
 * linear probing. insert runs contains first, grows the table when needed, then appends the call
 * and places its offset.
 */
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
  // A spot in range passes when one grant matches: dx admits any type, cq needs the CQ flag (which
  // allowsAs lets the caller set), and beacon needs a beacon type.
  if (!(dx || (cq && cqFlag) || (beacon && IsBeacon(t)))) return false;
  std::string_view m(modes);
  // A plain substring test: "CW,RTTY" admits "RTTY", and it also admits an empty mode; case
  // matters.
  return m.find("ALL") != std::string_view::npos || m.find(s.mode) != std::string_view::npos;
}

bool Calls::contains(std::string_view call) const {
  if (slots_.empty()) return false;
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = TextHash{}(call) & mask;; i = (i + 1) & mask) {
    std::uint32_t slot = slots_[i];
    // A free slot ends the probe. The load limit in insert keeps a free slot in the table, so the
    // loop stops.
    if (slot == 0) return false;
    if (at(slot) == call) return true;
  }
}

bool Calls::insert(std::string_view call) {
  if (contains(call)) return false;
  // At most three quarters full: linear probes stay short (about two for a
  // call that is there, eight for one that is not).
  if ((n_ + 1) * 4 > slots_.size() * 3) grow();
  std::size_t offset = arena_.size();
  if (call.size() < kLong) {
    // Lengths up to 254 take one byte. From 255 on, the marker byte 255 is followed by four raw
    // length bytes.
    arena_.push_back(static_cast<char>(call.size()));
  } else {
    auto n = static_cast<std::uint32_t>(call.size());
    arena_.push_back(static_cast<char>(kLong));
    arena_.append(reinterpret_cast<const char*>(&n), sizeof n);
  }
  arena_.append(call);
  std::size_t mask = slots_.size() - 1;
  std::size_t i = TextHash{}(call) & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  // Stored plus one so that offset 0, the first call, is not mistaken for a free slot.
  slots_[i] = static_cast<std::uint32_t>(offset + 1);
  ++n_;
  return true;
}

void Calls::grow() {
  std::vector<std::uint32_t> old = std::move(slots_);
  // Starts at 16 slots and then doubles, so the size stays a power of two and the mask acts as a
  // modulo.
  slots_.assign(old.empty() ? 16 : old.size() * 2, 0);
  std::size_t mask = slots_.size() - 1;
  for (std::uint32_t slot : old) {
    if (slot == 0) continue;
    std::size_t i = TextHash{}(at(slot)) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

bool operator==(const Calls& a, const Calls& b) {
  if (a.size() != b.size()) return false;
  bool same = true;
  // Equal sizes plus every call of a found in b is enough, since a set never holds a call twice.
  a.each([&](std::string_view c) { same = same && b.contains(c); });
  return same;
}

}  // namespace tallywick::spot

// The decision path: types each spot, holds it against the node's spot
// windows, lists and switches, and keeps one copy per call and kilohertz
// in ten minutes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/timefmt.hpp"
#include "spot/sightings.hpp"
#include "spot/spot.hpp"

namespace tallywick::spot {

// Why a spot is held back; empty when it is sent.
using Drop = std::string;

inline constexpr std::string_view DropNotCQ = "not CQ";
inline constexpr std::string_view DropWindows = "spot windows";
inline constexpr std::string_view DropBeaconsOff = "beacons off";
inline constexpr std::string_view DropNotSCP = "not in MASTER.SCP";
inline constexpr std::string_view DropBadCall = "bad call list";
inline constexpr std::string_view DropGridCall = "grid-like call";
inline constexpr std::string_view DropWeakVHF = "weak VHF spot";
inline constexpr std::string_view DropDuplicate = "duplicate";

// True for a call shaped like a grid locator: two letters A-R, two digits,
// optionally two letters A-X, nothing else.
bool gridCall(std::string_view call);

// One node's path. Used from the node's loop only, one call at a time; the
// lists it points to are never changed once made, so nodes share them.
class Path {
 public:
  std::vector<Window> windows;              // the last accepted ID reply's windows
  std::shared_ptr<const Beacons> beacons;   // bcn.csv; null is empty
  bool noBeacons = false;                   // beacon spots are not wanted
  bool scpOnly = false;                     // only calls in scp are sent
  std::shared_ptr<const Calls> scp;         // MASTER.SCP; null is empty
  std::shared_ptr<const Calls> badCalls;    // BadCalls.txt; null is empty

  // The spot's kind: NCDXF beacon, listed beacon, "/B" beacon, CQ or DX.
  Type TypeOf(const Spot& s) const;
  // The type and why the spot is held back (empty: send it). A spot that is
  // sent is remembered for the duplicate rule; at is when it was heard.
  std::pair<Type, Drop> Decide(const Spot& s, base::Time at);
  // Forgets the sighting Decide recorded for s at exactly at.
  void Unsent(const Spot& s, base::Time at);

  // The sightings as JSON, oldest accepted first:
  // [{"call":"K1ABC","hz":14025000,"at":"2026-12-15T03:55:08.123Z"}]; null
  // for a path that never held any.
  base::Result<std::string> Recent() const;
  // Replaces the sightings with those in bytes (the form Recent writes). On
  // error the path holds none.
  base::Error SetRecent(std::string_view bytes);

  // How many sightings are held now.
  std::size_t Count() const { return recent_.Size(); }

 private:
  std::string_view filter(const Spot& s, Type t) const;
  bool duplicate(const Spot& s, std::uint32_t hash, base::Time at);

  Sightings recent_;
  bool held_ = false;  // has held a list (Recent writes [] rather than null)
};

}  // namespace tallywick::spot

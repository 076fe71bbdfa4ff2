// What a busted-spot check finds, as the page shows it. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/timefmt.hpp"

namespace tallywick::bust {

// One group of own spots that others heard as another call.
struct Bust {
  std::string spotted;  // "spotted": the own call as decoded
  std::string real;     // "real": the call the others heard
  std::string misread;  // "misread": how the real call was misread; may be empty
  double khz = 0;       // "khz": the frequency of the group's representative own spot
  int skimmers = 0;     // "skimmers": distinct skimmers that heard the real call near it
  base::Time at{};      // "at": the time of the representative spot
  int spots = 0;        // "spots": own spots in this group

  friend bool operator==(const Bust&, const Bust&) = default;
};

struct Result {
  std::string day;     // "day": YYYY-MM-DD
  std::string source;  // "source": "archive" or "run log"
  int spots = 0;       // "spots": own spots scored
  int confirmed = 0;   // "confirmed"
  int busted = 0;      // "busted"
  std::vector<Bust> busts;    // "busts": never null, [] when empty
  std::optional<double> skew;  // "skew": ppm; omitted when there is no estimate

  friend bool operator==(const Result&, const Result&) = default;
};

// Writes r as one JSON object with its keys in the order above.
inline void Write(base::json::Writer& w, const Result& r) {
  w.BeginObject();
  w.Key("day").String(r.day);
  w.Key("source").String(r.source);
  w.Key("spots").Int(r.spots);
  w.Key("confirmed").Int(r.confirmed);
  w.Key("busted").Int(r.busted);
  w.Key("busts").BeginArray();
  for (const Bust& b : r.busts) {
    w.BeginObject();
    w.Key("spotted").String(b.spotted);
    w.Key("real").String(b.real);
    w.Key("misread").String(b.misread);
    w.Key("khz").Float(b.khz);
    w.Key("skimmers").Int(b.skimmers);
    w.Key("at").Time(b.at);
    w.Key("spots").Int(b.spots);
    w.EndObject();
  }
  w.EndArray();
  if (r.skew) w.Key("skew").Float(*r.skew);
  w.EndObject();
}

}  // namespace tallywick::bust

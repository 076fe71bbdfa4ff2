// Scoring a node's own spots: confirmed, busted (grouped by the pair of calls)
// and the frequency error from the confirmed ones.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "bust/bust.hpp"
#include "calls/calls.hpp"

namespace tallywick::bust {

namespace {

struct Found {
  const Spot* s;
  std::string real;
  int skimmers;
};

bool clipped(std::string_view ours, std::string_view other) {
  return other.size() < ours.size() && (ours.starts_with(other) || ours.ends_with(other));
}

}  // namespace

Result Score(base::Time day, std::string_view source, const std::vector<Spot>& own, const Index& index) {
  Result r;
  r.day = base::FormatUTC(day, "%Y-%m-%d");
  r.source = std::string(source);
  r.spots = static_cast<int>(own.size());

  std::vector<double> ppm;
  // Groups in the order they were first found.
  std::vector<std::pair<std::string, std::string>> order;
  std::map<std::pair<std::string, std::string>, std::vector<Found>> groups;
  std::vector<double> freqs;
  std::map<std::string, std::set<std::string>> candidates;

  for (const Spot& s : own) {
    const std::vector<Spot> w = index.window(s);
    freqs.clear();
    for (const Spot& o : w)
      if (o.call == s.call) freqs.push_back(o.khz);
    if (!freqs.empty()) {
      ++r.confirmed;
      const double m = median(freqs);
      // A spot at 0 kHz gives no ratio.
      if (std::fabs(s.khz - m) <= 0.3 && s.khz != 0) ppm.push_back((s.khz - m) / s.khz * 1e6);
      continue;
    }

    candidates.clear();
    const bool known = index.spotters(s.call, s.band) >= 3;
    for (const Spot& o : w) {
      std::string_view kind = calls::Near(s.call, o.call);
      if (kind.empty()) continue;
      // Our longer call is known to the network on this band: the shorter
      // one is the others' cut copy, not our error.
      if (known && clipped(s.call, o.call)) continue;
      candidates[o.call].insert(o.spotter);
    }
    const std::string* pick = nullptr;
    int most = 0;
    // By call in byte order, so the first of equal counts wins.
    for (const auto& [call, who] : candidates) {
      const int n = static_cast<int>(who.size());
      if (n < 3 && index.spotters(call, "") < 3) continue;
      if (n > most) {
        most = n;
        pick = &call;
      }
    }
    if (!pick) continue;
    ++r.busted;
    auto key = std::make_pair(s.call, *pick);
    auto& g = groups[key];
    if (g.empty()) order.push_back(key);
    g.push_back(Found{&s, *pick, most});
  }

  for (const auto& key : order) {
    const auto& g = groups[key];
    const Found* rep = &g.front();
    for (const Found& f : g)
      if (f.skimmers > rep->skimmers || (f.skimmers == rep->skimmers && f.s->at < rep->s->at)) rep = &f;
    r.busts.push_back(Bust{key.first, key.second, calls::Misread(key.first, key.second), rep->s->khz, rep->skimmers,
                           rep->s->at, static_cast<int>(g.size())});
  }
  std::stable_sort(r.busts.begin(), r.busts.end(), [](const Bust& a, const Bust& b) {
    if (a.skimmers != b.skimmers) return a.skimmers > b.skimmers;
    return a.at < b.at;
  });
  if (!ppm.empty()) {
    double sum = 0;
    for (double v : ppm) sum += v;
    r.skew = sum / static_cast<double>(ppm.size());
  }
  return r;
}

}  // namespace tallywick::bust

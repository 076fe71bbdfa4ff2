// The indexed sightings against the plain rule: a list, pruned by a full
// scan at each check, searched by a full scan.
#include "spot/sightings.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "spot/path.hpp"

namespace tallywick::spot {
namespace {

constexpr std::int64_t kTen = 600'000'000'000;

struct Model {
  std::vector<Sighting> recent;
  bool duplicate(const std::string& call, Freq hz, std::int64_t at) {
    std::erase_if(recent, [&](const Sighting& s) { return at - s.at >= kTen; });
    for (const auto& s : recent)
      if (s.call == call && near(s.hz, hz, 1000)) return true;
    recent.push_back({call, hz, at});
    return false;
  }
  void unsent(const std::string& call, Freq hz, std::int64_t at) {
    std::erase_if(recent, [&](const Sighting& s) { return s.call == call && s.hz == hz && s.at == at; });
  }
};

std::vector<Sighting> held(const Sightings& s) {
  std::vector<Sighting> out;
  s.ForEach([&](const Sighting& x) { out.push_back(x); });
  return out;
}

// Random streams with jittered, stepped and far-out-of-order times, repeats,
// and Unsent of spots sent a moment ago; large enough to pass through growth,
// compaction and the heap of late times.
TEST(Sightings, AgreeWithThePlainRule) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937_64 rng(seed);
    Sightings idx;
    Model model;
    std::int64_t clock = 1'700'000'000'000'000'000;
    std::vector<Sighting> sent;
    int calls = seed == 1 ? 30 : seed == 2 ? 3000 : 300;
    for (int i = 0; i < 60000; ++i) {
      clock += static_cast<std::int64_t>(rng() % (seed == 2 ? 20'000'000 : 2'000'000'000));
      std::int64_t at = clock;
      switch (rng() % 20) {
        case 0: at -= static_cast<std::int64_t>(rng() % 30'000'000'000); break;   // a slow input
        case 1: at -= static_cast<std::int64_t>(rng() % 1'500'000'000'000); break;  // far behind
        case 2: at += static_cast<std::int64_t>(rng() % 900'000'000'000); break;    // ahead
        case 3: at = clock - kTen; break;                                            // exactly ten minutes
        default: break;
      }
      if (rng() % 10 == 0 && !sent.empty()) {
        const Sighting& s = sent[rng() % sent.size()];
        idx.Remove(s.call, Sightings::Hash(s.call), s.hz, s.at);
        model.unsent(s.call, s.hz, s.at);
      } else {
        std::string call = fmt::format("K{}", rng() % calls);
        Freq hz = 14000000 + static_cast<Freq>(rng() % 8) * 600;
        idx.Expire(at - kTen);
        std::uint32_t h = Sightings::Hash(call);
        bool dup = idx.Near(call, h, hz, 1000);
        if (!dup) idx.Add(call, h, hz, at);
        ASSERT_EQ(dup, model.duplicate(call, hz, at)) << "seed " << seed << " step " << i;
        if (!dup) {
          sent.push_back({call, hz, at});
          if (sent.size() > 50) sent.erase(sent.begin());
        }
      }
      ASSERT_EQ(idx.Size(), model.recent.size()) << "seed " << seed << " step " << i;
      if (i % 997 == 0) {
        ASSERT_EQ(held(idx), model.recent) << "seed " << seed << " step " << i;
      }
    }
    EXPECT_EQ(held(idx), model.recent);
  }
}

// Many Unsent calls leave stale time stamps behind until the store rebuilds
// itself; order, lookups and expiry must survive that.
TEST(Sightings, ManyRemovalsKeepOrderAndExpiry) {
  Sightings idx;
  std::vector<Sighting> want;
  for (int i = 0; i < 3600; ++i) {
    Sighting s{fmt::format("K{}", i % 700), 14000000 + i * 10, 1000 + (i % 3 == 0 ? 3600 - i : i)};
    idx.Add(s.call, Sightings::Hash(s.call), s.hz, s.at);
    if (i % 3 == 0) want.push_back(s);
  }
  for (int i = 0; i < 3600; ++i) {
    if (i % 3 == 0) continue;
    Sighting s{fmt::format("K{}", i % 700), 14000000 + i * 10, 1000 + i};
    idx.Remove(s.call, Sightings::Hash(s.call), s.hz, s.at);
  }
  EXPECT_EQ(held(idx), want);
  for (const auto& s : want) ASSERT_TRUE(idx.Near(s.call, Sightings::Hash(s.call), s.hz, 0)) << s.call;
  idx.Expire(2000);
  std::erase_if(want, [](const Sighting& s) { return s.at <= 2000; });
  EXPECT_EQ(held(idx), want);
  idx.Expire(1 << 30);
  EXPECT_EQ(idx.Size(), 0u);
  EXPECT_TRUE(held(idx).empty());
}

// Through the path: a huge restored record that expires at once leaves a
// path that keeps working (the compaction path).
TEST(Sightings, RestoredCrowdExpires) {
  Path p;
  p.windows = {Window{{0, 100000000}, false, true, false, "ALL"}};
  std::string bytes = "[";
  for (int i = 0; i < 5000; ++i) {
    if (i) bytes += ',';
    bytes += fmt::format(R"({{"call":"K{}","hz":14025000,"at":"2026-01-01T00:00:00Z"}})", i);
  }
  bytes += "]";
  ASSERT_FALSE(p.SetRecent(bytes));
  EXPECT_EQ(p.Count(), 5000u);
  base::Time later = base::ParseRFC3339("2026-01-01T00:10:00Z").first;
  Spot s;
  s.call = "K1";
  s.freq = 14025000;
  EXPECT_EQ(p.Decide(s, later).second, "");
  EXPECT_EQ(p.Count(), 1u);
  EXPECT_EQ(p.Decide(s, later).second, "duplicate");
}

}  // namespace
}  // namespace tallywick::spot

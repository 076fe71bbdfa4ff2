/*
 * Tests of scoring, index, median and JSON output. Each scoring case writes its rows under the
 * archive header into a one-file zip. It loads the zip with Read, optionally with run-log own
 * spots, scores it, and compares counts, bust groups and skew with the case. The other tests check
 * what Read's index keeps around an own spot, how median picks its value, and the key order Write
 * emits.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bust/bust.hpp"
#include "bust/testzip.hpp"

namespace tallywick::bust {
namespace {

using namespace std::chrono;

// The one UTC day of every row and own spot; r writes its date, and rowView drops rows whose date
// text differs from it.
const base::Time day = sys_days(year_month_day(year(2026), month(12), std::chrono::day(14)));
// Must match Columns in order, or scan rejects the first record. rowView reads spotter, freq,
// band, dx, mode, date and tx_mode from fields 0, 3, 4, 5, 8, 10 and 12.
const std::string header = "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\n";

// Reads "hh:mm:ss" at fixed offsets 0, 3 and 6; "10:09:59" becomes the day plus 10 h 9 min 59 s.
base::Time at(const std::string& hms) {
  return day + hours(std::stoi(hms.substr(0, 2))) + minutes(std::stoi(hms.substr(3, 2))) +
         seconds(std::stoi(hms.substr(6, 2)));
}

// One archive row of a CQ spot on 20m unless said otherwise.
std::string r(const std::string& spotter, const std::string& khz, const std::string& call, const std::string& hms,
              const std::string& band = "20m") {
  // Thirteen fields with mode CQ and tx_mode CW, so rowView keeps the row; the prefix and
  // continent fields stay empty.
  return spotter + ",,," + khz + "," + band + "," + call + ",,,CQ,10,2026-12-14 " + hms + ",20,CW\n";
}
// The same row from three skimmers.
std::string r3(const std::string& khz, const std::string& call, const std::string& hms) {
  // Three distinct skimmers, the count at which Score accepts a candidate heard near the own spot.
  return r("Q9A", khz, call, hms) + r("Q9B", khz, call, hms) + r("Q9C", khz, call, hms);
}

// An own spot as run logs give it: spotter, kHz, band, call and time, in Spot's field order.
Spot own(double khz, const std::string& call, const std::string& hms, const std::string& band = "20m") {
  return Spot{"Q1OWN", khz, band, call, at(hms)};
}

Bust bust(const std::string& spotted, const std::string& real, const std::string& misread, double khz, int skimmers,
          const std::string& hms, int spots) {
  return Bust{spotted, real, misread, khz, skimmers, at(hms), spots};
}

// One scoring case; own holds run-log spots, and skew holds the expected ppm, or none when Score
// gives no estimate.
struct Case {
  std::string name;
  std::string rows;
  std::optional<std::vector<Spot>> own;  // none: a live node, its spots from the archive
  int spots, confirmed, busted;
  std::vector<Bust> busts;
  std::optional<double> skew;
};

TEST(Score, JudgesOwnSpotsAgainstTheArchive) {
  // Worked examples from these cases. Live node: own 14025.0 against a heard 14025.2 gives a skew
  // of (−0.2/14025.0)·1e6 ≈ −14.26 ppm. Skew case: the 20m median of 14024.9 and 14025.0 is
  // 14024.95, within 0.3 kHz, so it counts. The 40m spot is 0.5 kHz off, so it still confirms but
  // gives no skew. One group: the 12:00:30 spot has four skimmers against three and becomes
  // representative. Day-wide: Q9A, Q9B and the 40m Q9C make three spotters of Q1AAA, so two heard
  // nearby qualify.
  const std::vector<Case> cases{
      {"confirmed 9:59 later, 0.9 kHz away", r("Q9A", "14025.9", "Q1AAA", "10:09:59"),
       std::vector{own(14025.0, "Q1AAA", "10:00:00")}, 1, 1, 0, {}, std::nullopt},
      {"confirmed 9:59 earlier, 0.9 kHz below", r("Q9A", "14024.1", "Q1AAA", "09:50:01"),
       std::vector{own(14025.0, "Q1AAA", "10:00:00")}, 1, 1, 0, {}, std::nullopt},
      {"not 10:01 later", r("Q9A", "14025.0", "Q1AAA", "10:10:01"), std::vector{own(14025.0, "Q1AAA", "10:00:00")}, 1,
       0, 0, {}, std::nullopt},
      {"not 1.1 kHz away", r("Q9A", "14026.1", "Q1AAA", "10:00:00") + r("Q9A", "14023.9", "Q1AAA", "10:00:00"),
       std::vector{own(14025.0, "Q1AAA", "10:00:00")}, 1, 0, 0, {}, std::nullopt},
      {"not on another band", r("Q9A", "14025.0", "Q1AAA", "10:00:00", "40m"),
       std::vector{own(14025.0, "Q1AAA", "10:00:00")}, 1, 0, 0, {}, std::nullopt},
      {"a live node's own spots come from the archive",
       r("Q1OWN", "14025.0", "Q1AAA", "10:00:00") + r("Q1OWN", "14030.0", "Q1BBB", "11:00:00") +
           r("Q9A", "14025.2", "Q1AAA", "10:01:00"),
       std::nullopt, 2, 1, 0, {}, (14025.0 - 14025.2) / 14025.0 * 1e6},
      {"the node under a node suffix neither confirms nor busts",
       r("Q1OWN", "14025.0", "Q1AAB", "10:00:00") + r("Q1OWN-2", "14025.0", "Q1AAB", "10:00:00") +
           r("Q1OWN-1", "14025.0", "Q1AAA", "10:00:00") + r("Q1OWN-#", "14025.0", "Q1AAA", "10:00:00") +
           r("Q1OWN-3", "14025.0", "Q1AAA", "10:00:00"),
       std::nullopt, 1, 0, 0, {}, std::nullopt},
      {"two own spots of one pair make one group",
       r3("14025.1", "Q1AAA", "10:00:00") + r3("14025.0", "Q1AAA", "12:00:00") + r("Q9D", "14025.0", "Q1AAA", "12:00:00"),
       std::vector{own(14025.0, "Q1AAB", "10:00:00"), own(14025.1, "Q1AAB", "12:00:30")}, 2, 0, 2,
       {bust("Q1AAB", "Q1AAA", "Last letter, A read as B", 14025.1, 4, "12:00:30", 2)}, std::nullopt},
      {"the representative of equal ones is the earlier",
       r3("14025.0", "Q1AAA", "10:00:00") + r3("14025.0", "Q1AAA", "12:00:00"),
       std::vector{own(14025.1, "Q1AAB", "12:00:00"), own(14025.0, "Q1AAB", "10:00:00")}, 2, 0, 2,
       {bust("Q1AAB", "Q1AAA", "Last letter, A read as B", 14025.0, 3, "10:00:00", 2)}, std::nullopt},
      {"two near but three that day qualifies",
       r("Q9A", "14025.0", "Q1AAA", "10:00:00") + r("Q9B", "14025.0", "Q1AAA", "10:00:00") +
           r("Q9C", "7025.0", "Q1AAA", "18:00:00", "40m"),
       std::vector{own(14025.0, "Q1AAB", "10:00:00")}, 1, 0, 1,
       {bust("Q1AAB", "Q1AAA", "Last letter, A read as B", 14025.0, 2, "10:00:00", 1)}, std::nullopt},
      {"two all day does not",
       r("Q9A", "14025.0", "Q1AAA", "10:00:00") + r("Q9B", "14025.0", "Q1AAA", "10:00:00") +
           r("Q9B", "7025.0", "Q1AAA", "18:00:00", "40m"),
       std::vector{own(14025.0, "Q1AAB", "10:00:00")}, 1, 0, 0, {}, std::nullopt},
      {"a tie goes to the call that sorts first",
       r3("14025.0", "Q1AAC", "10:00:00") + r3("14025.0", "Q1AAA", "10:00:00"),
       std::vector{own(14025.0, "Q1AAB", "10:00:00")}, 1, 0, 1,
       {bust("Q1AAB", "Q1AAA", "Last letter, A read as B", 14025.0, 3, "10:00:00", 1)}, std::nullopt},
      {"the most skimmers win",
       r3("14025.0", "Q1AAC", "10:00:00") + r("Q9D", "14025.0", "Q1AAC", "10:00:00") + r3("14025.0", "Q1AAA", "10:00:00"),
       std::vector{own(14025.0, "Q1AAB", "10:00:00")}, 1, 0, 1,
       {bust("Q1AAB", "Q1AAC", "Last letter, C read as B", 14025.0, 4, "10:00:00", 1)}, std::nullopt},
      {"a clipped copy of a call the band knows is no candidate",
       r3("14025.0", "Q1AAA", "10:00:00") + r3("14030.0", "Q1AAAB", "15:00:00"),
       std::vector{own(14025.0, "Q1AAAB", "10:00:00")}, 1, 0, 0, {}, std::nullopt},
      {"a clipped copy counts while the band does not know ours",
       r3("14025.0", "Q1AAA", "10:00:00") + r("Q9A", "14030.0", "Q1AAAB", "15:00:00") +
           r("Q9B", "14030.0", "Q1AAAB", "15:00:00") + r("Q9C", "7030.0", "Q1AAAB", "15:00:00", "40m"),
       std::vector{own(14025.0, "Q1AAAB", "10:00:00")}, 1, 0, 1,
       {bust("Q1AAAB", "Q1AAA", "Extra final B", 14025.0, 3, "10:00:00", 1)}, std::nullopt},
      {"busts by skimmers, then time",
       r3("14025.0", "Q1AAA", "10:00:00") + r3("14025.0", "Q1BBB", "09:00:00") + r3("14025.0", "Q1CCC", "11:00:00") +
           r("Q9D", "14025.0", "Q1CCC", "11:00:00"),
       std::vector{own(14025.0, "Q1AAB", "10:00:00"), own(14025.0, "Q1BBC", "09:00:00"),
                   own(14025.0, "Q1CCD", "11:00:00"), own(14100.0, "Q1ZZZ", "11:00:00")},
       4, 0, 3,
       {bust("Q1CCD", "Q1CCC", "Last letter, C read as D", 14025.0, 4, "11:00:00", 1),
        bust("Q1BBC", "Q1BBB", "Last letter, B read as C", 14025.0, 3, "09:00:00", 1),
        bust("Q1AAB", "Q1AAA", "Last letter, A read as B", 14025.0, 3, "10:00:00", 1)},
       std::nullopt},
      {"skew from confirmations near their median only",
       r("Q9A", "14024.9", "Q1AAA", "10:00:00") + r("Q9B", "14025.0", "Q1AAA", "10:00:00") +
           r("Q9C", "7024.5", "Q1BBB", "10:00:00", "40m"),
       std::vector{own(14025.0, "Q1AAA", "10:00:00"), own(7025.0, "Q1BBB", "10:00:00", "40m")}, 2, 2, 0, {},
       (14025.0 - 14024.95) / 14025.0 * 1e6},
      {"no skew when every confirmation is far", r("Q9C", "7024.5", "Q1BBB", "10:00:00", "40m"),
       std::vector{own(7025.0, "Q1BBB", "10:00:00", "40m")}, 1, 1, 0, {}, std::nullopt},
      {"no own spots", r3("14025.0", "Q1AAA", "10:00:00"), std::vector<Spot>{}, 0, 0, 0, {}, std::nullopt},
  };

  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One path reused, so each case overwrites the previous archive.
    auto path = dir / "day.zip";
    testing::WriteZip(path, {{"day.csv", header + c.rows}});
    // The spotter is given in lower case, so matching must ignore case; a case with no own list
    // takes its own spots from the archive rows.
    auto [loaded, err] = Read(path, "q1own", day, c.own);
    ASSERT_FALSE(err) << err.Text();
    Result got = Score(day, c.own ? "run log" : "archive", loaded.own, loaded.index);
    EXPECT_EQ(got.day, "2026-12-14");
    EXPECT_EQ(got.source, c.own ? "run log" : "archive");
    EXPECT_EQ(got.spots, c.spots);
    EXPECT_EQ(got.confirmed, c.confirmed);
    EXPECT_EQ(got.busted, c.busted);
    EXPECT_EQ(got.busts, c.busts);
    // Presence is checked first, so a missing estimate never reaches the dereference below.
    ASSERT_EQ(got.skew.has_value(), c.skew.has_value());
    if (c.skew) {
      // A tolerance, because the skew is a mean of floating-point ratios.
      EXPECT_NEAR(*got.skew, *c.skew, 1e-9);
    }
  }
}

TEST(Index, KeepsOnlyWhatScoringUses) {
  testing::TempDir dir;
  auto path = dir / "day.zip";
  const std::string rows = r("Q9A", "14025.0", "Q1AAA", "10:00:00") + r("Q9A", "14025.5", "Q1AAA", "10:05:00") +
                           r("Q9B", "14027.9", "Q1XYZ", "10:00:00") +   // bucket +2, but 2.9 kHz away
                           r("Q9B", "14028.0", "Q1XYZ", "10:00:00") +   // bucket +3: not kept
                           r("Q9C", "14025.0", "Q1AAA", "10:11:00") +   // too late: not kept
                           r("Q9D", "14025.0", "Q1AAA", "10:00:00", "40m") + r("Q9E", "14025.0", "Q1AAA", "10:00:00");
  testing::WriteZip(path, {{"day.csv", header + rows}});
  Spot s = own(14025.0, "Q1AAA", "10:00:00");
  // Given with a node suffix; the next check expects the index to store the bare call.
  auto [loaded, err] = Read(path, "Q1OWN-1", day, std::vector{s});
  ASSERT_FALSE(err) << err.Text();
  const Index& ix = loaded.index;
  EXPECT_EQ(ix.own(), "Q1OWN");
  auto w = ix.window(s);
  // Kept: Q9A and Q9E at 10:00 and the 14025.5 spot at 10:05. Left out: the far and higher-bucket
  // Q1XYZ rows, the 10:11 row and the 40m row.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], (Spot{"Q9A", 14025.0, "20m", "Q1AAA", at("10:00:00")}));
  EXPECT_EQ(w[1], (Spot{"Q9E", 14025.0, "20m", "Q1AAA", at("10:00:00")}));  // equal times keep archive order
  EXPECT_EQ(w[2].khz, 14025.5);
  EXPECT_EQ(ix.heard(s).size(), 3u);
  EXPECT_EQ(ix.spotters("Q1AAA", ""), 3);     // the first three of Q9A, Q9C, Q9D, Q9E
  EXPECT_EQ(ix.spotters("Q1AAA", "20m"), 3);  // Q9A, Q9C, Q9E
  EXPECT_EQ(ix.spotters("Q1AAA", "40m"), 0);  // no own spot on 40m
  EXPECT_EQ(ix.spotters("Q1XYZ", ""), 1);
  EXPECT_EQ(ix.spotters("NOPE", ""), 0);
}

// The input is unsorted, so median must order its values first.
TEST(Median, TakesTheMiddle) {
  EXPECT_EQ(median({3}), 3);
  EXPECT_EQ(median({5, 1, 3}), 3);
  // With an even count it averages the two middle values: 2 and 3 give 2.5.
  EXPECT_EQ(median({4, 1, 3, 2}), 2.5);
}

// skew is set, so its key appears last; the time prints as UTC with a trailing Z.
TEST(Result, WritesJSONInOrder) {
  Result r{"2026-12-14", "archive", 2, 1, 1, {bust("Q1AAB", "Q1AAA", "Last letter, A read as B", 14025.1, 3, "10:00:00", 1)},
           0.5};
  base::json::Writer w;
  Write(w, r);
  EXPECT_EQ(w.Text(),
            R"({"day":"2026-12-14","source":"archive","spots":2,"confirmed":1,"busted":1,"busts":[{"spotted":"Q1AAB",)"
            R"("real":"Q1AAA","misread":"Last letter, A read as B","khz":14025.1,"skimmers":3,"at":"2026-12-14T10:00:00Z",)"
            R"("spots":1}],"skew":0.5})");
}

}  // namespace
}  // namespace tallywick::bust

/*
 * Tests reading the archive and the run logs: row's filter for usable spots, its frequency parse
 * against base::ParseFloat, sameDay, each and check over zips written by WriteZip, matchName's
 * run-log pattern, and RunLogs over a folder of mixed files. Records are built as string vectors
 * and handed on as views, and each archive holds a CSV member with QEV's header row.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "bust/bust.hpp"
#include "bust/internal.hpp"
#include "bust/testzip.hpp"

namespace tallywick::bust {
namespace {

using namespace std::chrono;
using testing::Member;
using testing::TempDir;
using testing::WriteZip;

// Every date in the cases is checked against this UTC day, so rows dated 13 or 15 December are
// rejected.
const base::Time day = sys_days(year_month_day(year(2026), month(12), std::chrono::day(14)));
const std::string header =
    "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\n";

// A UTC time on the test day: at(10, 17, 4) is 10:17:04.
base::Time at(int h, int m, int s) { return day + hours(h) + minutes(m) + seconds(s); }

// The views point into v's strings, so v must outlive every use of the returned vector.
std::vector<std::string_view> views(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

TEST(Row, TakesOnlyUsableRows) {
  struct Case {
    std::vector<std::string> record;
    bool usable;
    Spot want;
  };
  // A usable record whose spotter has spaces and lower case and whose call carries a prefix and
  // suffix; the expected spot shows "Q9ZZ-1" trimmed and upper-cased and the call reduced to
  // "Q1AAA".
  const std::vector<std::string> good{" q9zz-1 ", "Q9", "EU", "14025.1", "20m", "dl/Q1AAA/p", "", "", "CQ", "15",
                                      "2026-12-14 10:17:04", "22", "CW"};
  // A copy of good with one field replaced: 3 is the frequency, 8 the mode, 10 the date, 12 the tx
  // mode.
  auto with = [&](std::size_t i, std::string v) {
    auto r = good;
    r[i] = std::move(v);
    return r;
  };
  const Spot spot{"Q9ZZ-1", 14025.1, "20m", "Q1AAA", at(10, 17, 4)};
  auto moved = [&](base::Time t) {
    Spot s = spot;
    s.at = t;
    return s;
  };
  auto khz = [&](double f) {
    Spot s = spot;
    s.khz = f;
    return s;
  };
  std::vector<std::string> fourteen = good;
  fourteen.push_back("extra");
  // An extra 14th column is ignored, but 12 columns are refused. The mode must be exactly "CQ", so
  // "cq" fails; FT8 and FT4 are dropped while other tx modes pass. The date needs "YYYY-MM-DD
  // hh:mm:ss" with a space and valid hours and minutes, and only its first 19 characters count, so
  // "23:59:59.999+02:00" reads as 23:59:59. The frequency must be finite: inf, NaN and an
  // overflowing 1e999 fail, while 7e3 and -0.5 pass.
  const std::vector<Case> cases{
      {good, true, spot},
      {fourteen, true, spot},
      {std::vector<std::string>(good.begin(), good.end() - 1), false, {}},
      {with(8, "DX"), false, {}},
      {with(8, "cq"), false, {}},
      {with(12, "FT8"), false, {}},
      {with(12, "FT4"), false, {}},
      {with(12, "RTTY"), true, spot},
      {with(10, "2026-12-13 23:59:59"), false, {}},
      {with(10, "2026-12-14 00:00:00"), true, moved(at(0, 0, 0))},
      {with(10, "2026-12-14 23:59:59.999+02:00"), true, moved(at(23, 59, 59))},  // first 19 characters
      {with(10, "2026-12-14T10:17:04"), false, {}},
      {with(10, "2026-12-14 24:00:00"), false, {}},
      {with(10, "2026-12-14 10:60:00"), false, {}},
      {with(10, "2026-12-14 10:17"), false, {}},
      {with(10, ""), false, {}},
      {with(3, "abc"), false, {}},
      {with(3, ""), false, {}},
      {with(3, "inf"), false, {}},
      {with(3, "NaN"), false, {}},
      {with(3, "1e999"), false, {}},
      {with(3, "7e3"), true, khz(7000)},
      {with(3, "-0.5"), true, khz(-0.5)},
  };
  for (const auto& c : cases) {
    // An unusable row comes back as a default Spot, which is why those cases expect {}.
    auto [s, ok] = row(views(c.record), day);
    EXPECT_EQ(ok, c.usable) << c.record[3] << " " << c.record[8] << " " << c.record[10] << " " << c.record[12];
    EXPECT_EQ(s, c.want) << c.record[3] << " " << c.record[10];
  }
}

// Random strings of digits, mostly with a dot anywhere, must be accepted or refused exactly as
// base::ParseFloat does, and an accepted value must equal its value exactly.
TEST(Row, ReadsFrequenciesAsTheGeneralReaderDoes) {
  std::vector<std::string> record{"Q9ZZ", "", "", "", "20m", "Q1AAA", "", "", "CQ", "1", "2026-12-14 10:17:04", "", "CW"};
  std::mt19937_64 rng(3);
  for (int n = 0; n < 100000; ++n) {
    std::string f;
    // rng() % 18 gives 0 to 17, and the loop runs down to 0 inclusive, so f has 1 to 18 digits.
    for (int d = static_cast<int>(rng() % 18); d >= 0; --d) f += static_cast<char>('0' + rng() % 10);
    // Three times in four a dot goes in at a position from 0 to f.size(), giving leading, inner
    // and trailing dots.
    if (rng() % 4) {
      std::size_t at = rng() % (f.size() + 1);
      std::string g(f, 0, at);
      g.push_back('.');
      g.append(f, at);
      f = g;
    }
    record[3] = f;
    auto [want, err] = base::ParseFloat(f);
    auto [s, ok] = row(views(record), day);
    ASSERT_EQ(ok, !err) << f;
    if (ok) {
      ASSERT_EQ(s.khz, want) << f;
    }
  }
}

// One nanosecond before midnight already belongs to the previous UTC date, and the same clock time
// a day later is a different date.
TEST(SameDay, ComparesUTCDates) {
  EXPECT_TRUE(sameDay(at(0, 0, 0), at(23, 59, 59)));
  EXPECT_FALSE(sameDay(at(0, 0, 0), at(0, 0, 0) - nanoseconds(1)));
  EXPECT_FALSE(sameDay(at(12, 0, 0), at(12, 0, 0) + days(1)));
}

// A 13-column row on 20m with fixed db and speed; only the spotter, frequency, spotted call, date,
// mode and tx mode vary.
std::string line(const std::string& spotter, const std::string& freq, const std::string& dx, const std::string& date,
                  const std::string& mode = "CQ", const std::string& tx = "CW") {
  return spotter + ",,," + freq + ",20m," + dx + ",,," + mode + ",10," + date + ",20," + tx + "\n";
}

std::vector<Spot> collect(const std::filesystem::path& path, base::Error& err) {
  std::vector<Spot> out;
  err = each(path, day, [&](const Spot& s) { out.push_back(s); });
  return out;
}

TEST(Each, ReadsTheUsableRowsOfTheDay) {
  TempDir dir;
  // Of the first five rows only the first is usable: FT8, DX mode, frequency "x" and 15 December
  // are each dropped. The last row has a quoted spotter and is completed by noLineEnd with no
  // final line end, so Finish must emit it.
  const std::string csv = header + line("Q9ZZ", "14025.0", "Q1AAA", "2026-12-14 10:00:00") +
                          line("Q9ZZ", "14074.0", "Q1BBB", "2026-12-14 10:00:01", "CQ", "FT8") +
                          line("Q9ZZ", "14025.0", "Q1CCC", "2026-12-14 10:00:02", "DX") +
                          line("Q9ZZ", "x", "Q1DDD", "2026-12-14 10:00:03") +
                          line("Q9ZZ", "14025.0", "Q1EEE", "2026-12-15 10:00:04") + "\"Q8YY\",,,14030.5,20m,Q1FFF";
  const std::string noLineEnd = ",,,CQ,10,2026-12-14 10:00:05,20,CW";
  WriteZip(dir / "a.zip", {{"20261214.csv", csv + noLineEnd}});
  base::Error err;
  auto got = collect(dir / "a.zip", err);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Spot{"Q9ZZ", 14025.0, "20m", "Q1AAA", at(10, 0, 0)}));
  EXPECT_EQ(got[1], (Spot{"Q8YY", 14030.5, "20m", "Q1FFF", at(10, 0, 5)}));
  EXPECT_FALSE(check(dir / "a.zip")) << check(dir / "a.zip").Text();
}

TEST(Each, RefusesWhatIsNotOneCSVFileOfQEVsColumns) {
  TempDir dir;
  const std::string rows = line("Q9ZZ", "14025.0", "Q1AAA", "2026-12-14 10:00:00");
  struct Case {
    std::string name;
    std::vector<Member> members;
    std::string each, check;  // errors; "" for none
  };
  const std::vector<Case> cases{
      {"upper", {{"DAY.CSV", header + rows}}, "", ""},
      {"extra column", {{"day.csv", "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode,x\n" + rows}}, "", ""},
      {"two", {{"a.csv", header}, {"b.csv", header}}, "the archive is not one CSV file", "not one CSV file"},
      {"not csv", {{"day.txt", header}}, "the archive is not one CSV file", "not one CSV file"},
      {"order", {{"day.csv", "de_pfx,callsign,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\n" + rows}},
       "the archive's columns are not QEV's", "the archive's columns are not QEV's"},
      {"short header", {{"day.csv", "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed\n"}},
       "the archive's columns are not QEV's", "the archive's columns are not QEV's"},
      {"empty", {{"day.csv", ""}}, "the archive: the CSV file is empty", "the archive: the CSV file is empty"},
      {"quoting", {{"day.csv", header + rows + "a,b\"c\n"}}, "the archive: line 3: bare \" in a field without quotes",
       "the archive: line 3: bare \" in a field without quotes"},
  };
  for (const auto& c : cases) {
    auto path = dir / (c.name + ".zip");
    WriteZip(path, c.members);
    base::Error err;
    collect(path, err);
    EXPECT_EQ(err.Text(), c.each) << c.name;
    EXPECT_EQ(check(path).Text(), c.check) << c.name;
  }
}

TEST(Each, RefusesBrokenZips) {
  TempDir dir;
  std::string csv = header;
  // 2000 rows give the zip enough compressed data to cut in half and to damage at bytes 100 to
  // 199.
  for (int i = 0; i < 2000; ++i) csv += line("Q9ZZ", std::to_string(14000 + i % 300), "Q1AAA", "2026-12-14 10:00:00");
  WriteZip(dir / "good.zip", {{"day.csv", csv}});
  const std::string zip = testing::ReadFile(dir / "good.zip");

  testing::WriteFile(dir / "text.zip", "callsign,de_pfx\n");
  testing::WriteFile(dir / "cut.zip", zip.substr(0, zip.size() / 2));
  testing::WriteFile(dir / "empty.zip", "");
  std::string flipped = zip;
  for (std::size_t i = 100; i < 200; ++i) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
  testing::WriteFile(dir / "flipped.zip", flipped);

  // The text, cut and empty files are refused as zips: check says "not a complete zip" and each's
  // error begins with the file name, whereas the flipped zip fails while being read, with "the
  // archive: ".
  for (const char* name : {"text.zip", "cut.zip", "empty.zip"}) {
    EXPECT_EQ(check(dir / name).Text(), "not a complete zip") << name;
    base::Error err;
    collect(dir / name, err);
    EXPECT_TRUE(err.Text().starts_with(std::string(name) + ": ")) << err.Text();
  }
  base::Error err;
  collect(dir / "flipped.zip", err);
  EXPECT_TRUE(err.Text().starts_with("the archive: ")) << err.Text();
  EXPECT_TRUE(check(dir / "flipped.zip").Text().starts_with("the archive: ")) << check(dir / "flipped.zip").Text();
  // A missing file is an error for check too.
  EXPECT_FALSE(check(dir / "missing.zip").Ok());
}

// The CSV grows until it is just over the 1 MiB limit, so both check and scan must refuse it.
TEST(Each, HoldsTheUnpackedSizeLimitAgainstTheBytesInflated) {
  TempDir dir;
  const std::uint64_t limit = 1 << 20;
  std::string csv = header;
  while (csv.size() <= limit) csv += line("Q9ZZ", "14025.0", "Q1AAA", "2026-12-14 10:00:00");
  WriteZip(dir / "big.zip", {{"day.csv", csv}});
  EXPECT_EQ(internal::check(dir / "big.zip", limit).Text(), "it unpacks to more than 1 MB");
  EXPECT_EQ(internal::scan(dir / "big.zip", limit, [](Record) { return base::Error(); }).Text(),
            "the archive unpacks to more than 1 MB");

  // A file that claims to be small and inflates to more.
  testing::Declare(dir / "big.zip", 1000);
  EXPECT_EQ(internal::check(dir / "big.zip", limit).Text(), "the archive unpacks to more than 1 MB");

  // Exactly at the limit is fine.
  csv.resize(limit);
  csv.back() = '\n';
  WriteZip(dir / "exact.zip", {{"day.csv", csv}});
  EXPECT_FALSE(internal::check(dir / "exact.zip", limit)) << internal::check(dir / "exact.zip", limit).Text();
}

TEST(MatchName, MatchesRunLogNames) {
  const std::string p = "*_????????_*Z.log";
  for (const char* yes : {"Q1AAA_20261214_1017Z.log", "Q1AAA_P_20261214_101705Z.log", "_12345678_Z.log"})
    EXPECT_TRUE(internal::matchName(p, yes)) << yes;
  for (const char* no : {"Q1AAA_2026121_1017Z.log", "Q1AAA_20261214_1017Z.log.bak", "Q1AAA_decisions.log", "Q1AAA_recent.json"})
    EXPECT_FALSE(internal::matchName(p, no)) << no;
}

TEST(RunLogs, ReadsTheSpottersRunLogsOfTheDay) {
  TempDir dir;
  {
    // A folder without run logs yields an empty list and no error.
    auto [none, err] = RunLogs(dir.Path(), "Q1AAA", day);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_TRUE(none.empty());
  }

  const std::string spot1 = "10:17:05 QEV: Q1AAA,,,14025.1,20m,Q2BBB,,,CQ,15,2026-12-14 10:17:04,22,CW\n";
  // Q1AAA's dry-run log: only "QEV:" lines with usable rows count, so the DX line and the 13
  // December line are dropped and the other lines are ignored.
  testing::WriteFile(dir / "Q1AAA_20261214_1017Z.log",
                     "10:17:00 Tallywick 7.0b4 dry run, Q1AAA on SHACK\n"
                     "10:17:01 ID accepted\n"
                     "10:17:02 QEV span: 2026-12-14 10:17:02 14000.0-14070.0\n" +
                         spot1 +
                         "10:17:06 QEV: Q1AAA,,,14025.1,20m,Q2CCC,,,DX,15,2026-12-14 10:17:05,22,CW\n"
                         "10:17:07 QEV: Q1AAA,,,14025.1,20m,Q2DDD,,,CQ,15,2026-12-13 10:17:05,22,CW\n"
                         "10:17:08 QEV down: 2026-12-14 10:17:08\n"
                         "10:17:09 stopped\n");
  // Another spotter's log is skipped even though it holds spot1.
  testing::WriteFile(dir / "Q2ZZZ_20261214_1018Z.log",
                     "10:18:00 Tallywick 7.0b4 dry run, Q2ZZZ\n" + spot1);
  // A lower-case name and header and "\r\n" lines still belong to Q1AAA, and Q3EEE/P is reduced to
  // Q3EEE.
  testing::WriteFile(dir / "q1aaa_20261214_1019Z.log",
                     "10:19:00 Tallywick 7.0b4 dry run, q1aaa\r\n"
                     "10:19:05 QEV: q1aaa,,,7025.0,40m,Q3EEE/P,,,CQ,15,2026-12-14 10:19:04,22,CW\r\n");
  // The name matches, but the first line is no run-log header, so the file is skipped; notes.txt
  // does not match the pattern at all.
  testing::WriteFile(dir / "Q1AAA_20261214_1020Z.log", "not a run log\n" + spot1);
  testing::WriteFile(dir / "notes.txt", spot1);

  auto [got, err] = RunLogs(dir.Path(), "q1aaa", day);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Spot{"Q1AAA", 14025.1, "20m", "Q2BBB", at(10, 17, 4)}));
  EXPECT_EQ(got[1], (Spot{"Q1AAA", 7025.0, "40m", "Q3EEE", at(10, 19, 4)}));

  // A line past 64 KiB is an error; one of exactly 64 KiB is not.
  std::string head = "10:21:00 Tallywick 7.0b4 dry run, Q1AAA\n";
  // A line of exactly 64 KiB is accepted, and this log's spot1 brings the total to three.
  testing::WriteFile(dir / "Q1AAA_20261214_1021Z.log", head + std::string(64 << 10, 'x') + "\n" + spot1);
  std::tie(got, err) = RunLogs(dir.Path(), "Q1AAA", day);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(got.size(), 3u);
  testing::WriteFile(dir / "Q1AAA_20261214_1021Z.log", head + std::string((64 << 10) + 1, 'x') + "\n" + spot1);
  std::tie(got, err) = RunLogs(dir.Path(), "Q1AAA", day);
  EXPECT_EQ(err.Text(), (dir / "Q1AAA_20261214_1021Z.log").string() + ": line 2 is longer than 64 KB");
  EXPECT_TRUE(got.empty());

  // A missing folder is an error, unlike an empty one.
  EXPECT_FALSE(RunLogs(dir / "missing", "Q1AAA", day).second.Ok());
}

}  // namespace
}  // namespace tallywick::bust

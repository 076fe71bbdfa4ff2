/*
 * Tests run logs against an in-memory writer and against real files in a temporary folder per
 * test. The memory tests fix the layout of every line, the header with and without host, that the
 * first failing write stops Spots and shows again in Close, the band edges and host-name cleaning.
 * The file tests drive Open with a fake clock and a pause that moves that clock on, checking the
 * minute and seconds names, the retries and giving up after the last attempt.
 */
#include "runlog/runlog.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tallywick::runlog {
namespace {

namespace fs = std::filesystem;

// Keeps only the Time half of the parse result; every literal in these tests is valid.
base::Time at(const char* text) { return base::ParseRFC3339(text).first; }

// Keeps every write; can be told to fail from the nth write on.
class memWriter : public Writer {
 public:
  // failFrom counts stored writes: once that many are kept, each further Write fails with "disk
  // full" and stores nothing; -1 never fails.
  explicit memWriter(std::vector<std::string>* out, int failFrom = -1) : out_(out), failFrom_(failFrom) {}
  base::Error Write(std::string_view b) override {
    if (failFrom_ >= 0 && static_cast<int>(out_->size()) >= failFrom_) return base::Error("disk full");
    out_->emplace_back(b);
    return {};
  }
  // Succeeds and only records that it was called.
  base::Error Close() override {
    closed = true;
    return {};
  }
  bool closed = false;

 private:
  std::vector<std::string>* out_;
  int failFrom_;
};

qev::Spot spotAt(std::string call, spot::Freq hz, spot::Type t, std::int64_t snr, const char* when,
                 std::string speed, std::string mode) {
  qev::Spot s;
  s.call = std::move(call);
  s.freq = hz;
  s.type = t;
  s.snr = snr;
  s.at = at(when);
  s.speed = std::move(speed);
  s.mode = std::move(mode);
  return s;
}

// The clock is frozen, so every prefix is 10:17:05 and every stamp 10:17:05 with its half second
// dropped. The FT8 span has lo equal to hi and is not listed; Spans with no spans still writes a
// line; the beacon's empty speed and mode leave two empty fields at the end.
TEST(RunLog, LinesOfARun) {
  std::vector<std::string> lines;
  auto clock = [] { return at("2026-12-14T10:17:05.5Z"); };
  auto [log, err] = Log::New(std::make_unique<memWriter>(&lines), "Q1AAA", clock, "shack-pc");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(log.Alive());
  EXPECT_FALSE(log.Spans({qev::Span{{14000000, 14070000}, "CW"}, qev::Span{{7074000, 7074000}, "FT8"},
                          qev::Span{{7025500, 7030000}, "CW"}}));
  EXPECT_FALSE(log.Spans({}));
  EXPECT_FALSE(log.Spots({spotAt("Q2BBB", 14025100, spot::Type::CQSpot, 15, "2026-12-14T10:17:04.9Z", "22", "CW"),
                          spotAt("Q3CCC/B", 28200000, spot::Type::SuffixBeacon, -3, "2026-12-14T10:16:59Z", "", "")}));
  EXPECT_FALSE(log.Down());
  EXPECT_FALSE(log.Up());
  EXPECT_FALSE(log.Close());
  EXPECT_FALSE(log.IsOpen());
  std::vector<std::string> want = {
      "10:17:05 Tallywick 7.0b4 dry run, Q1AAA on shack-pc\n",
      "10:17:05 ID accepted\n",
      "10:17:05 QEV span: 2026-12-14 10:17:05 14000.0-14070.0 7025.5-7030.0\n",
      "10:17:05 QEV span: 2026-12-14 10:17:05\n",
      "10:17:05 QEV: Q1AAA,,,14025.1,20m,Q2BBB,,,CQ,15,2026-12-14 10:17:04,22,CW\n",
      "10:17:05 QEV: Q1AAA,,,28200.0,10m,Q3CCC/B,,,BEACON,-3,2026-12-14 10:16:59,,\n",
      "10:17:05 QEV down: 2026-12-14 10:17:05\n",
      "10:17:05 QEV up: 2026-12-14 10:17:05\n",
      "10:17:05 stopped\n",
  };
  EXPECT_EQ(lines, want);
}

TEST(RunLog, HeaderWithoutHostAndFailingWrites) {
  std::vector<std::string> lines;
  auto clock = [] { return at("2026-12-14T00:00:00Z"); };
  // failFrom 2 lets the header and the first spot through, so Spots fails on the second and
  // Close's "stopped" line fails too, Close returning that write error.
  auto [log, err] = Log::New(std::make_unique<memWriter>(&lines, 2), "Q1AAA", clock, "");
  ASSERT_FALSE(err);
  EXPECT_EQ(lines[0], "00:00:00 Tallywick 7.0b4 dry run, Q1AAA\n");
  auto spots = std::vector<qev::Spot>(3, spotAt("Q2BBB", 7000000, spot::Type::DXSpot, 1, "2026-12-14T00:00:00Z", "20", "CW"));
  EXPECT_EQ(log.Spots(spots).Text(), "disk full");
  EXPECT_EQ(lines.size(), 2u);  // stopped at the first failed line
  EXPECT_EQ(log.Close().Text(), "disk full");

  std::vector<std::string> none;
  // failFrom 0 fails the header, so New itself returns the error.
  auto [bad, berr] = Log::New(std::make_unique<memWriter>(&none, 0), "Q1AAA", clock, "");
  EXPECT_EQ(berr.Text(), "disk full");
}

// Both edges are included to the hertz: 14350000 is 20m, while 14350001 and 14351000 are outside;
// zero and negative frequencies have no band.
TEST(RunLog, Bands) {
  struct Case {
    spot::Freq hz;
    std::string_view want;
  } cases[] = {
      {1800000, "160m"}, {14000000, "20m"}, {14350000, "20m"}, {14350001, ""}, {14351000, ""},
      {18100000, "17m"}, {28999999, "10m"}, {50313000, "6m"},  {0, ""},        {-7000000, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(band(c.hz), c.want) << c.hz;
}

TEST(RunLog, CleanHost) {
  EXPECT_EQ(Log::CleanHost(" shack pc\t\n"), "shackpc");
  // NUL and DEL are dropped; the two-byte letter is kept whole.
  EXPECT_EQ(Log::CleanHost(std::string("a\0b\x7f", 4)), "ab");
  EXPECT_EQ(Log::CleanHost("st\xc3\xa9"), "st\xc3\xa9");
  EXPECT_EQ(Log::CleanHost("bad\xff"), "bad");
  // One stray character costs only itself.
  EXPECT_EQ(Log::CleanHost("St\u00fcbchen\u200b"), "St\u00fcbchen");
  EXPECT_EQ(Log::CleanHost("\xffSt\u00fcbchen"), "St\u00fcbchen");
  EXPECT_EQ(Log::CleanHost("shack\u00a0\u3000pc\u00e9"), "shackpc\u00e9");
  EXPECT_EQ(Log::CleanHost("\u200e\u200f"), "");
}

class RunLogFiles : public ::testing::Test {
 protected:
  // The folder name holds the random seed and the test's name, so each test gets its own folder;
  // it is removed first in case an earlier run left it.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("runlog_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                       "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir;
};

// The pause records its length and moves the fake clock on one second, so the attempt after it
// sees the next second's name.
TEST_F(RunLogFiles, NamesAndCollisions) {
  base::Time now = at("2026-12-14T10:17:04Z");
  auto clock = [&] { return now; };
  std::vector<std::chrono::milliseconds> pauses;
  auto pause = [&](std::chrono::milliseconds d) {
    pauses.push_back(d);
    now += std::chrono::seconds(1);
  };

  auto [first, e1] = Log::Open(dir, "Q1AAA/P\\x", "Q1AAA/P", clock, pause, "");
  ASSERT_FALSE(e1) << e1.Text();
  EXPECT_EQ(first.FilePath(), dir / "Q1AAA_P_x_20261214_1017Z.log");

  // The same minute: the seconds are added, at once.
  auto [second, e2] = Log::Open(dir, "Q1AAA/P\\x", "Q1AAA/P", clock, pause, "");
  ASSERT_FALSE(e2) << e2.Text();
  EXPECT_EQ(second.FilePath(), dir / "Q1AAA_P_x_20261214_101704Z.log");
  EXPECT_TRUE(pauses.empty());

  // The same second as well: one pause of a second, then the next second's name.
  auto [third, e3] = Log::Open(dir, "Q1AAA/P\\x", "Q1AAA/P", clock, pause, "");
  ASSERT_FALSE(e3) << e3.Text();
  EXPECT_EQ(third.FilePath(), dir / "Q1AAA_P_x_20261214_101705Z.log");
  EXPECT_EQ(pauses.size(), 1u);

  // The third Open moved the shared clock, so first's "stopped" line reads 10:17:05.
  EXPECT_FALSE(first.Close());
  EXPECT_EQ(read(dir / "Q1AAA_P_x_20261214_1017Z.log"),
            "10:17:04 Tallywick 7.0b4 dry run, Q1AAA/P\n10:17:05 stopped\n");
}

// Both names exist and the clock never moves, so every attempt gets ErrNameTaken; the pause runs
// only before attempts 2 and 3, and the old file is left untouched.
TEST_F(RunLogFiles, GivesUpAfterThreeRetries) {
  base::Time now = at("2026-12-14T10:17:04Z");
  for (const char* name : {"Q1AAA_20261214_1017Z.log", "Q1AAA_20261214_101704Z.log"}) std::ofstream(dir / name) << "old";
  int pauses = 0;
  // A clock that never moves: every name is taken.
  auto [log, err] = Log::Open(dir, "Q1AAA", "Q1AAA", [&] { return now; }, [&](auto) { ++pauses; }, "");
  EXPECT_TRUE(err);
  EXPECT_FALSE(log.IsOpen());
  EXPECT_EQ(pauses, 2);
  EXPECT_EQ(read(dir / "Q1AAA_20261214_1017Z.log"), "old");

  // A missing folder gives an error other than ErrNameTaken, ending Open after the first attempt.
  auto [none, nerr] = Log::Open(dir / "missing", "Q1AAA", "Q1AAA", [&] { return now; }, [](auto) {}, "");
  EXPECT_TRUE(nerr);
}

}  // namespace
}  // namespace tallywick::runlog

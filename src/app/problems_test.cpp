// The recent problems read back from the program log and its older copy.
#include "app/problems.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "app/logfile.hpp"
#include "config/test_folder.hpp"

namespace tallywick::app {
namespace {

using config::testing::Folder;

// The cases cover a quoted message with further fields, a message that is only quoted, a missing
// closing quote, unquoted messages with and without more fields, text with no "msg=", and empty
// text.
TEST(Plain, DropsTheMessageKey) {
  struct Case {
    std::string rest, want;
  };
  for (const auto& c : std::vector<Case>{
           {R"(msg="skimmer lost" node=Q1ABC err="read: eof")", R"(skimmer lost node=Q1ABC err="read: eof")"},
           {R"(msg="two words")", "two words"},
           {R"(msg="no closing quote)", "no closing quote"},
           {"msg=stopped err=x", "stopped err=x"},
           {"msg=stopped", "stopped"},
           {"node=Q1ABC something", "node=Q1ABC something"},
           {"", ""},
       }) {
    EXPECT_EQ(plain(c.rest), c.want) << c.rest;
  }
}

// One WARN line in the log layout, ending in a newline.
std::string warn(const std::string& time, const std::string& rest) {
  return "time=" + time + " level=WARN " + rest + "\n";
}

TEST(ProblemLog, ReadsOnlyWarningsAndErrorsWithTheirTimes) {
  // Of the seven lines, the INFO line, the DEBUG line and the line with no "time=" are dropped.
  // The remaining four include "skimmer lost" twice, the second time as the very last line, which
  // has no newline.
  std::istringstream in(
      "time=2026-12-15T03:55:08.123Z level=INFO msg=started\n"
      "time=2026-12-15T03:55:09.999Z level=WARN msg=\"skimmer lost\" node=Q1ABC\n"
      "time=2026-12-15T05:55:10+02:00 level=ERROR msg=stopped err=x\r\n"
      "time=yesterday level=WARN msg=odd\n"
      "level=WARN msg=\"no time\"\n"
      "time=2026-12-15T03:55:11Z level=DEBUG msg=detail\n"
      "time=2026-12-15T03:56:00Z level=WARN msg=\"skimmer lost\" node=Q1ABC");
  ProblemLog log;
  log.read(in);
  // Four warning and error lines were read, and the repeat is counted.
  EXPECT_EQ(log.n, 4);
  ASSERT_EQ(log.seen.size(), 3u);
  const auto& lost = log.seen.at("WARN skimmer lost node=Q1ABC");
  EXPECT_EQ(lost.times, 2);
  EXPECT_EQ(lost.last, "2026-12-15 03:56:00Z");
  // Its second occurrence is the fourth counted line, so its place is 4.
  EXPECT_EQ(lost.place, 4);
  EXPECT_EQ(log.seen.at("ERROR stopped err=x").last, "2026-12-15 03:55:10Z");  // in UTC, without the CR
  EXPECT_EQ(log.seen.at("WARN odd").last, "yesterday");
}

TEST(ProblemLog, SkipsOverlongLinesAndReadsOn) {
  // The huge line is its prefix plus kMaxLogLine bytes of x, well over the limit, so it is skipped
  // and "after" is still read.
  std::string text = warn("2026-12-15T03:55:08Z", "msg=first");
  text += warn("2026-12-15T03:55:09Z", "msg=huge " + std::string(kMaxLogLine, 'x'));
  text += warn("2026-12-15T03:55:10Z", "msg=after");
  // A line of exactly the limit is still read.
  std::string atLimit = "time=2026-12-15T03:55:11Z level=WARN msg=edge ";
  // Pads the line to exactly kMaxLogLine bytes before its newline, the largest length still read.
  atLimit += std::string(kMaxLogLine - atLimit.size(), 'y');
  text += atLimit + "\n";
  std::istringstream in(text);
  ProblemLog log;
  log.read(in);
  // Three lines count: first, after and edge.
  EXPECT_EQ(log.n, 3);
  EXPECT_TRUE(log.seen.count("WARN first"));
  EXPECT_TRUE(log.seen.count("WARN after"));
  EXPECT_EQ(log.seen.size(), 3u);
}

// p0 to p24 take places 1 to 25, and p3 seen again moves to 26. Ordered by place that gives p0,
// p1, p2, p4 … p24, p3. The last 20 drop p0, p1, p2, p4 and p5, so p6 comes first, p24 at index 18
// and p3 last, with ×2.
TEST(LastProblems, KeepsTheLatestDistinctOnesOldestFirst) {
  Folder d;
  std::string text;
  // Seconds are padded to two digits so that every time parses.
  for (int i = 0; i < 25; ++i) text += warn("2026-12-15T03:55:" + fmt::format("{:02d}", i) + "Z", fmt::format("msg=p{}", i));
  text += warn("2026-12-15T04:00:00Z", "msg=p3");  // p3 seen again, now the latest
  d.write(std::string(kLogName), text);
  // There are 25 distinct problems, at least the 20 asked for, so the old log is not read and
  // "old" must not appear.
  d.write(std::string(kOldLogName), warn("2026-12-14T00:00:00Z", "msg=old"));  // not needed: not read
  auto got = lastProblems(d.dir());
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(got.front(), "2026-12-15 03:55:06Z WARN p6");
  EXPECT_EQ(got[18], "2026-12-15 03:55:24Z WARN p24");
  EXPECT_EQ(got.back(), "2026-12-15 04:00:00Z WARN p3 (×2)");
}

// The old log gives "older" place 2 and "port busy" place 4, with n = 4. The current log's two
// problems are replayed by place: "newer" gets place 5, then "port busy" place 6, with 3 + 2 = 5
// occurrences and the current log's last time.
TEST(LastProblems, MergesTheOldLogWhenTheCurrentOneHasFew) {
  Folder d;
  d.write(std::string(kOldLogName), warn("2026-12-14T10:00:00Z", "msg=\"port busy\" port=7550") +
                                        warn("2026-12-14T10:00:01Z", "msg=older") +
                                        warn("2026-12-14T10:00:02Z", "msg=\"port busy\" port=7550") +
                                        warn("2026-12-14T10:00:03Z", "msg=\"port busy\" port=7550"));
  d.write(std::string(kLogName), warn("2026-12-15T08:00:00Z", "msg=\"port busy\" port=7550") +
                                     warn("2026-12-15T08:00:01Z", "msg=newer") +
                                     warn("2026-12-15T08:00:02Z", "msg=\"port busy\" port=7550"));
  EXPECT_EQ(lastProblems(d.dir()), (std::vector<std::string>{
                                       "2026-12-14 10:00:01Z WARN older",
                                       "2026-12-15 08:00:01Z WARN newer",
                                       "2026-12-15 08:00:02Z WARN port busy port=7550 (×5)",
                                   }));
  // With room for one, the current log alone has enough: the old one is not read.
  EXPECT_EQ(lastProblems(d.dir(), 1), (std::vector<std::string>{"2026-12-15 08:00:02Z WARN port busy port=7550 (×2)"}));
}

// With no log files, or a folder that does not exist, nothing is read and the list is empty.
TEST(LastProblems, NoFilesNoProblems) {
  Folder d;
  EXPECT_TRUE(lastProblems(d.dir()).empty());
  EXPECT_TRUE(lastProblems(d.path("missing")).empty());
}

}  // namespace
}  // namespace tallywick::app

/*
 * Tests the line rules of ReadBeacons and ReadCalls, including the 64 KiB line limit, and the
 * loading functions against a fresh temporary folder. The Folder fixture creates one folder per
 * test and removes it afterwards. Those tests check missing files, directories in place of files,
 * partial reads, the bcn.csv warning and how readFilters clears and sets each list.
 */
#include "spot/lists.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "base/text.hpp"

namespace tallywick::spot {
namespace {

namespace fs = std::filesystem;

TEST(ReadBeacons, Lines) {
  // Skipped lines are "14100.5", "no comma here", the empty line and the huge number; "+50000" and
  // "-7" parse, and two VE8AT lines collect two frequencies.
  std::istringstream in(
      "14100,4U1UN\n"
      "14100 , ve8at \r\n"
      "28200,VE8AT\n"
      "14100.5,CALL\n"
      "no comma here\n"
      "\n"
      "+50000,GB3BUX\n"
      "-7,NEG\n"
      "99999999999999999,HUGE\n"
      "7025,K1ABC,extra\n"
      "18110,YV5B");  // no LF at the end
  auto [b, err] = ReadBeacons(in);
  EXPECT_FALSE(err);
  Beacons want{{"4U1UN", {14100000}},    {"VE8AT", {14100000, 28200000}}, {"GB3BUX", {50000000}},
               {"NEG", {-7000}},          {"K1ABC,EXTRA", {7025000}},      {"YV5B", {18110000}}};
  EXPECT_EQ(b, want);
}

TEST(ReadCalls, Lines) {
  // Comment-like lines get no special treatment: they are trimmed, upper-cased and kept; the line
  // holding only CR becomes empty and is skipped.
  std::istringstream in("!!Order,1,1\n# comment\n\nk1abc\r\n  W1AW  \n\r\nJA1XYZ");
  auto [c, err] = ReadCalls(in);
  EXPECT_FALSE(err);
  EXPECT_EQ(c, (Calls{"!!ORDER,1,1", "# COMMENT", "K1ABC", "W1AW", "JA1XYZ"}));
}

TEST(ReadCalls, LineLimit) {
  std::string atLimit(kMaxLine, 'A');
  {
    // Lines of exactly kMaxLine bytes pass, with CRLF and as the last line without LF; the two
    // equal long lines count as one call, giving 3.
    std::istringstream in("K1ABC\n" + atLimit + "\r\nW1AW\n" + atLimit);
    auto [c, err] = ReadCalls(in);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(c.size(), 3u);
  }
  {
    std::istringstream in("K1ABC\nW1AW\n" + atLimit + "A\nJA1XYZ\n");
    auto [c, err] = ReadCalls(in);
    EXPECT_EQ(err.Text(), "line 3 is longer than 64 KiB");
    EXPECT_EQ(c, (Calls{"K1ABC", "W1AW"}));  // what came before
  }
  {
    // A last line without LF that is too long is caught by the final check after the read loop.
    std::istringstream in("K1ABC\n" + atLimit + "AB");  // the last line, no LF
    auto [c, err] = ReadCalls(in);
    EXPECT_EQ(err.Text(), "line 2 is longer than 64 KiB");
    EXPECT_EQ(c, (Calls{"K1ABC"}));
  }
  {
    // No LF anywhere, so the error comes while the partial line grows, before any line is
    // delivered.
    std::istringstream in(std::string(5 * kMaxLine, 'x'));  // one endless line
    auto [c, err] = ReadBeacons(in);
    EXPECT_EQ(err.Text(), "line 1 is longer than 64 KiB");
    EXPECT_TRUE(c.empty());
  }
}

class Folder : public ::testing::Test {
 protected:
  Folder() {
    // The random number and test name keep folders of parallel or repeated tests apart.
    dir = fs::temp_directory_path() / ("spot_lists_" + std::to_string(std::random_device{}()) +
                                       "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Folder() override { fs::remove_all(dir); }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
  fs::path dir;
};

TEST_F(Folder, ReadListMissingAndUnreadable) {
  // A preset list shows that a failed open leaves the destination as it was.
  std::shared_ptr<const Calls> dest = std::make_shared<const Calls>(Calls{"OLD"});
  base::Error err = readList(dir, "MASTER.SCP", &ReadCalls, dest);
  EXPECT_TRUE(base::Is(err, ErrNotExist)) << err.Text();
  EXPECT_TRUE(base::Contains(err.Text(), "MASTER.SCP")) << err.Text();
  EXPECT_EQ(*dest, Calls{"OLD"});  // untouched

  // A directory under the file's name gives an error that does not carry ErrNotExist.
  fs::create_directory(dir / "BadCalls.txt");  // a folder where the file should be
  err = readList(dir, "BadCalls.txt", &ReadCalls, dest);
  EXPECT_TRUE(err);
  EXPECT_FALSE(base::Is(err, ErrNotExist)) << err.Text();

  write("bcn.csv", "14100,4U1UN\n" + std::string(kMaxLine + 1, 'x') + "\n18110,4U1UN\n");
  std::shared_ptr<const Beacons> b;
  err = readList(dir, "bcn.csv", &ReadBeacons, b);
  EXPECT_TRUE(base::Contains(err.Text(), "bcn.csv: line 2 is longer than 64 KiB")) << err.Text();
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (Beacons{{"4U1UN", {14100000}}}));  // kept what was read
}

TEST_F(Folder, ReadLists) {
  base::MemorySink sink;
  // The logger writes to a memory sink so the test can count the warnings.
  base::Logger log(sink.sink(), std::make_shared<base::LevelVar>());
  auto [l, err] = readLists(dir, log);
  EXPECT_FALSE(err);
  ASSERT_TRUE(l.beacons);
  EXPECT_TRUE(l.beacons->empty());
  ASSERT_EQ(sink.Lines().size(), 1u);
  EXPECT_TRUE(base::Contains(sink.Lines()[0], "level=WARN"));
  EXPECT_TRUE(base::Contains(sink.Lines()[0], R"(msg="no bcn.csv: listed beacons are not recognised")"))
      << sink.Lines()[0];

  write("bcn.csv", "14100,4U1UN\n");
  auto [l2, err2] = readLists(dir, log);
  EXPECT_FALSE(err2);
  EXPECT_EQ(*l2.beacons, (Beacons{{"4U1UN", {14100000}}}));
  // With bcn.csv present, no second warning is logged.
  EXPECT_EQ(sink.Lines().size(), 1u);

  fs::remove(dir / "bcn.csv");
  fs::create_directory(dir / "bcn.csv");
  auto [l3, err3] = readLists(dir, log);
  // A directory in place of bcn.csv is an error, unlike a missing file.
  EXPECT_TRUE(err3);  // the server does not start
}

TEST_F(Folder, ReadFilters) {
  lists l;
  // Both lists share one stale set, to show that readFilters clears both before reading.
  l.scp = std::make_shared<const Calls>(Calls{"STALE"});
  l.bad = l.scp;
  // Switches off: nothing read, both cleared.
  EXPECT_FALSE(l.readFilters(dir, Filters{}));
  EXPECT_FALSE(l.scp);
  EXPECT_FALSE(l.bad);

  // MASTER.SCP missing with the switch on.
  base::Error err = l.readFilters(dir, Filters{true, false, true});
  EXPECT_EQ(err.Text(), "only calls in MASTER.SCP: MASTER.SCP is not in the data folder");
  EXPECT_TRUE(base::Is(err, ErrNotExist));

  // BadCalls.txt missing is no error.
  write("MASTER.SCP", "k1abc\n\nW1AW\n");
  // Both switches are on; BadCalls.txt is still missing, which leaves bad null without an error.
  EXPECT_FALSE(l.readFilters(dir, Filters{true, true, false}));
  ASSERT_TRUE(l.scp);
  EXPECT_EQ(*l.scp, (Calls{"K1ABC", "W1AW"}));
  EXPECT_FALSE(l.bad);

  write("BadCalls.txt", "n0bad\n");
  // The scp switch is now off, so scp is cleared even though MASTER.SCP exists.
  EXPECT_FALSE(l.readFilters(dir, Filters{false, true, true}));
  EXPECT_FALSE(l.scp);
  ASSERT_TRUE(l.bad);
  EXPECT_EQ(*l.bad, Calls{"N0BAD"});

  fs::remove(dir / "BadCalls.txt");
  fs::create_directory(dir / "BadCalls.txt");
  // With the bad-call switch on, a directory named BadCalls.txt is an error, not a missing file.
  EXPECT_TRUE(l.readFilters(dir, Filters{false, true, true}));
}

}  // namespace
}  // namespace tallywick::spot

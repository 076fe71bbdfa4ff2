/*
 * Tests the lists that ship inside the program and the writing of missing ones into a folder. The
 * first test checks the three entries, their order, that MASTER.SCP matches the source file named
 * by TALLYWICK_MASTER_SCP, and that the list readers accept the shipped bytes. The Folder fixture
 * gives each test its own empty temporary directory and removes it afterwards. Its tests check
 * that Lists writes a missing list with owner read-write and read-only for others, leaves any
 * existing name alone, replaces a stale name.new, and stops at the first error.
 */
#include "lists/shipped.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "spot/lists.hpp"

namespace tallywick::lists {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Shipped, Files) {
  auto all = Shipped();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "MASTER.SCP");
  EXPECT_EQ(all[1].name, "Patt3Ch.lst");
  EXPECT_EQ(all[2].name, "bcn.csv");
  EXPECT_EQ(all[0].bytes, slurp(TALLYWICK_MASTER_SCP));
  EXPECT_FALSE(ShippedBytes("BadCalls.txt").second);

  // istringstream needs an owning string, so the shipped view is copied.
  std::istringstream scp{std::string(ShippedBytes("MASTER.SCP").first)};
  auto [calls, cerr] = spot::ReadCalls(scp);
  EXPECT_FALSE(cerr);
  EXPECT_GT(calls.size(), 10000u);

  // Every NCDXF beacon on each of the five beacon frequencies.
  std::istringstream bcn{std::string(ShippedBytes("bcn.csv").first)};
  auto [beacons, berr] = spot::ReadBeacons(bcn);
  EXPECT_FALSE(berr);
  // Each of these eighteen calls must be present and carry exactly these five frequencies, in this
  // order.
  for (const char* call : {"4U1UN", "VE8AT", "W6WX", "KH6RS", "ZL6B", "VK6RBP", "JA2IGY", "RR9O", "VR2B", "4S7B",
                           "ZS6DN", "5Z4B", "4X6TU", "OH2B", "CS3B", "LU4AA", "OA4B", "YV5B"}) {
    ASSERT_TRUE(beacons.count(call)) << call;
    EXPECT_EQ(beacons.at(call), (std::vector<spot::Freq>{14100000, 18110000, 21150000, 24930000, 28200000})) << call;
  }
  std::string_view patt = ShippedBytes("Patt3Ch.lst").first;
  EXPECT_FALSE(patt.empty());
  // A final newline keeps the last pattern a complete line for line-based readers.
  EXPECT_EQ(patt.back(), '\n');
}

class Folder : public ::testing::Test {
 protected:
  Folder() {
    // The random number plus the test's name keeps repeated or parallel runs from sharing a
    // directory.
    dir = fs::temp_directory_path() /
          ("shipped_" + std::to_string(std::random_device{}()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Folder() override { fs::remove_all(dir); }
  // The stream is a temporary, so the file is truncated, written and closed within this one
  // statement.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
  fs::path dir;
};

TEST_F(Folder, WritesWhatIsMissing) {
  ASSERT_FALSE(Lists(dir));
  for (const auto& f : Shipped()) {
    fs::path p = dir / std::string(f.name);
    EXPECT_EQ(slurp(p), f.bytes) << f.name;
    // Masking with perms::all drops any special bits, so only the read and write bits are
    // compared.
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read)
        << f.name;
    EXPECT_FALSE(fs::exists(dir / (std::string(f.name) + ".new"))) << f.name;
  }
}

TEST_F(Folder, KeepsWhatIsThereAndReplacesStaleNew) {
  write("bcn.csv", "14100,MYOWN\n");                 // edited by the user
  write("Patt3Ch.lst", "");                           // empty, still there
  // symlink_status sees the link itself rather than not_found, so Lists must skip it and never
  // create the missing target through it.
  fs::create_symlink(dir / "nowhere", dir / "MASTER.SCP");  // a dangling link is there too
  ASSERT_FALSE(Lists(dir));
  EXPECT_EQ(slurp(dir / "bcn.csv"), "14100,MYOWN\n");
  EXPECT_EQ(slurp(dir / "Patt3Ch.lst"), "");
  EXPECT_TRUE(fs::is_symlink(dir / "MASTER.SCP"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  fs::remove(dir / "bcn.csv");
  // Making the stale file read-only checks that it is removed first, so the rename still delivers
  // the shipped bytes.
  write("bcn.csv.new", "half a fi");
  fs::permissions(dir / "bcn.csv.new", fs::perms::owner_read);
  ASSERT_FALSE(Lists(dir));
  EXPECT_EQ(slurp(dir / "bcn.csv"), ShippedBytes("bcn.csv").first);
  EXPECT_FALSE(fs::exists(dir / "bcn.csv.new"));
}

TEST_F(Folder, FirstErrorStopsTheRest) {
  // fs::remove cannot delete a non-empty directory, so writing the first list fails before
  // anything is created, and the two later lists are never tried.
  fs::create_directories(dir / "MASTER.SCP.new" / "in the way");
  auto err = Lists(dir);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("MASTER.SCP.new"), std::string::npos) << err.Text();
  EXPECT_FALSE(fs::exists(dir / "MASTER.SCP"));
  EXPECT_FALSE(fs::exists(dir / "Patt3Ch.lst"));
  EXPECT_FALSE(fs::exists(dir / "bcn.csv"));

  // An absent folder reports every name as not_found, so the write is attempted, and creating
  // name.new there fails.
  EXPECT_TRUE(Lists(dir / "no such folder"));
}

}  // namespace
}  // namespace tallywick::lists

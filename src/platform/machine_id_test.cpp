/*
 * Checks MachineIDFromFiles against files written to a fresh temporary folder: which file wins,
 * when the search falls through, and which errors end it. It then runs MachineID on this computer
 * and checks only the bounds that hold whatever it finds.
 */
#include "platform/machine_id.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace tallywick::platform {
namespace {

namespace fs = std::filesystem;

class MachineIDFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix keeps separate runs from sharing one folder.
    dir_ = fs::temp_directory_path() / ("tw-machine-id-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& content) {
    auto p = dir_ / name;
    // Binary mode writes the content byte for byte, so the sizes the tests check are exact.
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  // Only builds the path; the file is never created.
  std::string missing(const std::string& name) { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(MachineIDFile, FirstFileThatHoldsAnID) {
  auto id = file("a", "0123456789abcdef0123456789abcdef\n");
  auto other = file("b", "fedcba9876543210fedcba9876543210\n");
  struct Case {
    std::vector<std::string> paths;
    std::string want;
  } cases[] = {
      {{id, other}, "0123456789abcdef0123456789abcdef\n"},
      {{missing("gone"), other}, "fedcba9876543210fedcba9876543210\n"},   // fallback when missing
      {{file("blank", " \n"), other}, "fedcba9876543210fedcba9876543210\n"},  // and when blank
      {{file("empty", ""), missing("gone")}, ""},                           // blank only: no error
  };
  for (const auto& c : cases) {
    auto [text, err] = MachineIDFromFiles(c.paths);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(text, c.want);
  }
}

TEST_F(MachineIDFile, Errors) {
  auto gone = missing("gone");
  // Neither file exists, so the error is the first file's open error.
  auto [t1, e1] = MachineIDFromFiles({gone, missing("gone2")});
  EXPECT_EQ(e1.Text(), "open " + gone + ": no such file or directory");
  EXPECT_EQ(t1, "");

  // Exactly at the limit is read; one byte more is refused, not cut.
  auto at = file("at", std::string(kMachineIDLimit, 'a'));
  EXPECT_EQ(MachineIDFromFiles({at}).first.size(), kMachineIDLimit);
  auto over = file("over", std::string(kMachineIDLimit + 1, 'a'));
  // The oversize file ends the search with its own error even though the next file is valid: only
  // absence falls through.
  auto [t2, e2] = MachineIDFromFiles({over, at});
  EXPECT_EQ(e2.Text(), over + " is over 128 bytes");
  EXPECT_EQ(t2, "");
  // A 1 MiB file fails the same way, since at most limit+1 bytes are ever read.
  auto huge = file("huge", std::string(1 << 20, 'a'));
  EXPECT_EQ(MachineIDFromFiles({huge}).second.Text(), huge + " is over 128 bytes");

  // A file that exists but cannot be read stops the search with its error.
  auto [t3, e3] = MachineIDFromFiles({dir_.string(), at});
  EXPECT_EQ(e3.Text(), "read " + dir_.string() + ": is a directory");
  EXPECT_EQ(t3, "");
}

TEST(MachineID, ReadsThisComputersFilesWithoutFailingBadly) {
  EXPECT_EQ(MachineIDFiles(), (std::vector<std::string>{"/etc/machine-id", "/var/lib/dbus/machine-id"}));
  auto [text, err] = MachineID();
  // What the files hold varies by machine, so only the size bound and empty text on error are
  // checked.
  EXPECT_LE(text.size(), kMachineIDLimit);
  if (err) {
    EXPECT_EQ(text, "");
  }
}

}  // namespace
}  // namespace tallywick::platform

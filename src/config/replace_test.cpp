// A save interrupted at any step before the rename leaves the old file byte
// for byte and no temporary file behind.
#include "config/replace.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "config/config.hpp"
#include "config/internal.hpp"
#include "config/test_folder.hpp"

namespace tallywick::config {
namespace {

using testing::Folder;

// None makes no step fail, which lets a FailingDisk act as a plain recorder.
enum class Step { None, Create, Write, Sync, Close, Rename };

// The system's file operations with one step made to fail. A failed write
// still puts half the bytes in the file, as a full disk would.
class FailingDisk : public Disk {
 public:
  explicit FailingDisk(Step fail) : fail_(fail) {}

  base::Result<int> Create(const std::string& dir, std::string& path) override {
    // Returns before any file exists, so there is nothing to remove afterwards.
    if (fail_ == Step::Create) return {-1, base::Error("create: no space left on device")};
    auto r = SystemDisk().Create(dir, path);
    // Recorded so a test can check that the one path removed is the one that was created.
    temp = path;
    return r;
  }
  base::Error Write(int fd, std::string_view bytes) override {
    if (fail_ == Step::Write) {
      (void)SystemDisk().Write(fd, bytes.substr(0, bytes.size() / 2));
      return base::Error("write: no space left on device");
    }
    return SystemDisk().Write(fd, bytes);
  }
  base::Error Sync(int fd) override {
    if (fail_ == Step::Sync) return base::Error("sync: input/output error");
    return SystemDisk().Sync(fd);
  }
  base::Error Close(int fd) override {
    // The descriptor is really closed before the failure is reported, so no case leaves a handle
    // open.
    auto err = SystemDisk().Close(fd);
    if (fail_ == Step::Close) return base::Error("close: input/output error");
    return err;
  }
  base::Error Rename(const std::string& from, const std::string& to) override {
    if (fail_ == Step::Rename) return base::Error("rename: access is denied");
    return SystemDisk().Rename(from, to);
  }
  base::Error Remove(const std::string& path) override {
    // Every removal is recorded before it is done, including removals that the real file system
    // rejects.
    removed.push_back(path);
    return SystemDisk().Remove(path);
  }

  std::string temp;
  std::vector<std::string> removed;

 private:
  Step fail_;
};

TEST(Replace, WritesTheBytesOwnerOnlyAndLeavesNoTemporaryFile) {
  Folder d;
  d.write("a.config.json", "old");
  // An Error converts to true only when it holds a failure, so ASSERT_FALSE means the replacement
  // succeeded.
  ASSERT_FALSE(replace(d.path("a.config.json"), "new bytes\n"));
  EXPECT_EQ(d.readFile("a.config.json"), "new bytes\n");
  EXPECT_EQ(d.names(), std::vector<std::string>{"a.config.json"});
  // The 0600 mode from mkostemps carries over through the rename, so the final file is owner-only.
  auto mode = std::filesystem::status(d.path("a.config.json")).permissions() & std::filesystem::perms::all;
  EXPECT_EQ(mode, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // With no failing step, the FailingDisk only records the temporary name so its form and
  // directory can be checked.
  FailingDisk spy(Step::None);
  ASSERT_FALSE(replace(d.path("b.config.json"), "b", spy));
  EXPECT_TRUE(base::StartsWith(std::filesystem::path(spy.temp).filename().string(), "settings-"));
  EXPECT_TRUE(base::EndsWith(spy.temp, ".new"));
  EXPECT_EQ(std::filesystem::path(spy.temp).parent_path(), std::filesystem::path(d.dir()));
  EXPECT_EQ(d.readFile("b.config.json"), "b");
}

TEST(Replace, AFailureAtAnyStepKeepsTheOldFile) {
  struct Case {
    Step step;
    std::string want;
  };
  std::vector<Case> cases = {
      {Step::Create, "create: no space left on device"},
      {Step::Write, "write: no space left on device"},
      {Step::Sync, "sync: input/output error"},
      {Step::Close, "close: input/output error"},
      {Step::Rename, "rename: access is denied"},
  };
  for (const auto& c : cases) {
    Folder d;
    d.write("a.config.json", "old bytes");
    FailingDisk disk(c.step);
    // 100000 bytes means the failing write leaves 50000 bytes behind.
    auto err = replace(d.path("a.config.json"), std::string(100000, 'x'), disk);
    EXPECT_TRUE(base::EndsWith(err.Text(), c.want)) << err.Text();
    EXPECT_EQ(d.readFile("a.config.json"), "old bytes");
    EXPECT_EQ(d.names(), std::vector<std::string>{"a.config.json"});
    // A failed Create leaves nothing to clean up; every later failure must remove exactly the
    // recorded temporary path once.
    if (c.step != Step::Create) {
      EXPECT_EQ(disk.removed, std::vector<std::string>{disk.temp});
    }
  }
}

TEST(Replace, AFailedSaveLeavesTheOwnFileWhole) {
  // The same failures go through save, which must return an error and a default Node without
  // changing the own file.
  for (Step step : {Step::Create, Step::Write, Step::Sync, Step::Close, Step::Rename}) {
    Folder d;
    std::string own = R"({"nodes": [{"spotter_id": "Q1ABC", "grid": "g", "name": "n", "qth": "q",
      "inputs": {"telnet": [{"host": "h", "port": 1, "call": "c"}]}}], "qev": {"url": "https://s.example.org"}})";
    d.write("Q1ABC.config.json", own);
    Change c;
    c.opened = "Q1ABC";
    c.form = Open(d.dir(), c).first;
    c.form->name = "New Name";
    FailingDisk disk(step);
    auto [n, err] = save(d.dir(), c, disk);
    EXPECT_TRUE(err);
    EXPECT_EQ(n.spotterID, "");
    EXPECT_EQ(d.readFile("Q1ABC.config.json"), own);
    EXPECT_EQ(d.names(), std::vector<std::string>{"Q1ABC.config.json"});
  }
}

TEST(Replace, ErrorsOfTheRealFileSystem) {
  Folder d;
  // The directory does not exist, so Create fails and the message carries the unexpanded template
  // path.
  auto err = replace(d.path("missing/a.config.json"), "x");
  EXPECT_TRUE(base::StartsWith(err.Text(), "create " + d.path("missing/settings-XXXXXX.new") + ": ")) << err.Text();
  // The target is a non-empty directory, so the rename fails after a complete temporary file was
  // written; that file must then be removed.
  std::filesystem::create_directories(d.path("dir.config.json/inner"));
  err = replace(d.path("dir.config.json"), "x");
  EXPECT_TRUE(base::StartsWith(err.Text(), "rename ")) << err.Text();
  EXPECT_EQ(d.names(), std::vector<std::string>{"dir.config.json"});
}

}  // namespace
}  // namespace tallywick::config

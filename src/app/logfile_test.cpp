// The program log: rotation, permissions, the two writers and the record layout.
#include "app/logfile.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "config/test_folder.hpp"

namespace tallywick::app {
namespace {

namespace fs = std::filesystem;
using config::testing::Folder;

// Returns -1 when the file is missing or cannot be sized, so a size check on an absent old log
// fails with a visible value instead of throwing.
std::int64_t sizeOf(const Folder& d, std::string_view name) {
  std::error_code ec;
  auto n = fs::file_size(d.path(std::string(name)), ec);
  return ec ? -1 : static_cast<std::int64_t>(n);
}

// Traced with limit 100: 150 bytes into an empty file pass the `size_ > 0` guard without rotating;
// 150 + 2 > 100 moves it aside; 2 + 98 = 100 is not above the limit and stays; 100 + 1 > 100 moves
// aside again, replacing the older file.
TEST(LogFile, MovesAsideOnlyWhenARecordWouldPassTheLimit) {
  Folder d;
  LogFile f(d.dir(), 100);
  ASSERT_FALSE(f.open());
  // Longer than the limit, but the file is empty: no rotation.
  std::string big(150, 'a');
  EXPECT_EQ(f.Write(big).first, 150u);
  EXPECT_FALSE(d.exists(std::string(kOldLogName)));
  // Over the limit already: the next record goes to a new file.
  ASSERT_FALSE(f.Write("b\n").second);
  EXPECT_EQ(d.readFile(std::string(kOldLogName)), big);
  EXPECT_EQ(d.readFile(std::string(kLogName)), "b\n");
  // 2 + 98 = 100 stays; one byte more moves aside and replaces the older file.
  ASSERT_FALSE(f.Write(std::string(98, 'c')).second);
  EXPECT_EQ(sizeOf(d, kLogName), 100);
  ASSERT_FALSE(f.Write("d").second);
  EXPECT_EQ(sizeOf(d, kOldLogName), 100);
  EXPECT_EQ(d.readFile(std::string(kLogName)), "d");
  f.Close();
}

// The resized file makes reopen read Size into size_ as 10485750, so 10485750 + 10 = 10485760 is
// not above the limit; the next byte is, and the old log keeps exactly kLogLimit bytes.
TEST(LogFile, TenMebibytesCountWhatTheFileHeldAtOpen) {
  Folder d;
  EXPECT_EQ(kLogLimit, 10485760);
  // A sparse file just under the limit, as a previous run left it.
  d.write(std::string(kLogName), "");
  fs::resize_file(d.path(std::string(kLogName)), kLogLimit - 10);
  auto [f, err] = openLog(d.dir());
  ASSERT_FALSE(err) << err.Text();
  ASSERT_FALSE(f->Write("0123456789").second);  // exactly at the limit: stays
  EXPECT_FALSE(d.exists(std::string(kOldLogName)));
  ASSERT_FALSE(f->Write("x").second);
  EXPECT_EQ(sizeOf(d, kOldLogName), kLogLimit);
  EXPECT_EQ(d.readFile(std::string(kLogName)), "x");
}

// Limit 10 and a 20-byte record make the second write rotate, so both the moved file and the newly
// created one exist; only the permission bits are compared, and both must be 0600.
TEST(LogFile, NewFilesAreForTheOwnerAlone) {
  Folder d;
  LogFile f(d.dir(), 10);
  ASSERT_FALSE(f.open());
  ASSERT_FALSE(f.Write(std::string(20, 'a')).second);
  ASSERT_FALSE(f.Write("b").second);  // rotated: the new file too
  for (auto name : {kLogName, kOldLogName}) {
    struct stat st {};
    ASSERT_EQ(::stat(d.path(std::string(name)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

// The folder, with a child so the rename cannot replace it, makes fs::rename fail: rotate reopens
// the same file and resets size_ to 0, and the 20 bytes bring it to 20. Then 20 + 70 = 90 stays
// while the file holds 180; once the folder is gone, 90 + 20 = 110 > 100 moves all 180 bytes
// aside.
TEST(LogFile, AFailedMoveKeepsTheFileAndStartsTheCountAgain) {
  Folder d;
  // A folder in the old log's place cannot be replaced by a rename.
  fs::create_directories(d.path(std::string(kOldLogName)) + "/x");
  LogFile f(d.dir(), 100);
  ASSERT_FALSE(f.open());
  ASSERT_FALSE(f.Write(std::string(90, 'a')).second);
  ASSERT_FALSE(f.Write(std::string(20, 'b')).second);  // tries, fails, writes on
  EXPECT_EQ(sizeOf(d, kLogName), 110);
  ASSERT_FALSE(f.Write(std::string(70, 'c')).second);  // 20 + 70 since the reset: no new try
  EXPECT_EQ(sizeOf(d, kLogName), 180);
  fs::remove_all(d.path(std::string(kOldLogName)));
  ASSERT_FALSE(f.Write(std::string(20, 'd')).second);  // 110 > 100: moved aside now
  EXPECT_EQ(sizeOf(d, kOldLogName), 180);
  EXPECT_EQ(d.readFile(std::string(kLogName)), std::string(20, 'd'));
}

// Closing twice must not fail; the refused write reports 0 bytes and the ErrClosed sentinel, and
// the file keeps only the record written before Close.
TEST(LogFile, ClosedFileRefusesWrites) {
  Folder d;
  LogFile f(d.dir(), 100);
  ASSERT_FALSE(f.open());
  ASSERT_FALSE(f.Write("a\n").second);
  f.Close();
  f.Close();
  auto [n, err] = f.Write("b\n");
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(base::Is(err, ErrClosed));
  EXPECT_EQ(err.Text(), "file already closed");
  EXPECT_EQ(d.readFile(std::string(kLogName)), "a\n");
}

// Opening does not create the folder: openLog returns no file, and the text names the operation,
// the full log path and the reason.
TEST(LogFile, OpenFailsInAFolderThatIsNotThere) {
  Folder d;
  auto [f, err] = openLog(d.path("missing"));
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(err.Text(), "open " + d.path("missing/tallywick7.log") + ": no such file or directory");
}

// Each failing writer captures its name by value and the call list by reference; the working
// writer between them shows that a failure does not stop later writers.
TEST(Both, WritesToEveryWriterAndJoinsTheirErrors) {
  std::vector<std::string> calls;
  auto failing = [&](std::string name) {
    return [&calls, name](std::string_view data) {
      calls.push_back(name + ":" + std::string(data));
      return base::Error(name + " failed");
    };
  };
  Writer ok = [&](std::string_view data) {
    calls.push_back("ok:" + std::string(data));
    return base::Error();
  };
  Both b({failing("file"), ok, failing("console")});
  auto [n, err] = b.Write("line");
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(calls, (std::vector<std::string>{"file:line", "ok:line", "console:line"}));
  // The count is the data's size whatever failed, and the errors are joined by newlines in writer
  // order.
  EXPECT_EQ(err.Text(), "file failed\nconsole failed");

  calls.clear();
  // With no failures, joining an empty error list gives no error.
  auto [n2, err2] = Both({ok}).Write("x");
  EXPECT_EQ(n2, 1u);
  EXPECT_FALSE(err2);
}

// A fixed clock gives every record the same time; With adds the node after the message and before
// the call's own attributes; Debug records are dropped until the level is set, and "standard" goes
// back to INFO as any setting but "debug" does.
TEST(Logger, RecordLayoutAndLevel) {
  std::vector<std::string> lines;
  Writer keep = [&](std::string_view l) {
    lines.emplace_back(l);
    return base::Error();
  };
  auto level = std::make_shared<base::LevelVar>();
  auto at = base::Time(std::chrono::sys_days(std::chrono::year(2026) / 12 / 15) + std::chrono::hours(3) +
                       std::chrono::minutes(55) + std::chrono::seconds(8) + std::chrono::milliseconds(120));
  auto log = newLogger(Both({keep}), level, [at] { return at; }).With("node", "Q1ABC");
  log.Debug("hidden");
  log.Warn("skimmer lost", {{"err", base::Error("read: connection reset")}, {"port", 7300}});
  log.Info("client page on http://127.0.0.1:7560/");
  setLogLevel(*level, "debug");
  log.Debug("now shown");
  setLogLevel(*level, "standard");
  log.Debug("hidden again");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "time=2026-12-15T03:55:08.120Z level=WARN msg=\"skimmer lost\" node=Q1ABC "
                       "err=\"read: connection reset\" port=7300\n",
                       "time=2026-12-15T03:55:08.120Z level=INFO msg=\"client page on http://127.0.0.1:7560/\" "
                       "node=Q1ABC\n",
                       "time=2026-12-15T03:55:08.120Z level=DEBUG msg=\"now shown\" node=Q1ABC\n",
                   }));
}

// Four threads write 200 records each through one file writer; newLogger's shared mutex passes one
// record at a time, so each line must begin with "time=" and end with the whole 100-character pad,
// and there must be exactly 800 lines, well under the 10 MiB limit.
TEST(Logger, RecordsFromManyThreadsStayWhole) {
  Folder d;
  auto [f, err] = openLog(d.dir());
  ASSERT_FALSE(err);
  auto log = newLogger(Both({fileWriter(f)}), std::make_shared<base::LevelVar>());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) log.Info("record", {{"thread", t}, {"i", i}, {"pad", std::string(100, 'p')}});
    });
  }
  for (auto& t : threads) t.join();
  // All threads are joined before Close, so no record is still being written when the file is
  // read.
  f->Close();
  std::istringstream in(d.readFile(std::string(kLogName)));
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    EXPECT_EQ(line.rfind("time=", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 100), std::string(100, 'p'));
  }
  EXPECT_EQ(n, 800);
}

}  // namespace
}  // namespace tallywick::app

// The app window: its arguments, the browsers found on a search path, and the
// detached start of a (fake) browser that records what it was given.
#include "platform/desktop.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "platform/process.hpp"
#endif

namespace tallywick::platform {
namespace {

// The nine flags must come in this exact order, and the profile folder is "window" under the data
// folder.
TEST(WindowArgs, NineInOrder) {
  EXPECT_EQ(windowArgs("http://localhost:7560/", "/home/op/.config/Tallywick7"),
            (std::vector<std::string>{
                "--app=http://localhost:7560/",
                "--user-data-dir=/home/op/.config/Tallywick7/window",
                "--no-first-run",
                "--no-default-browser-check",
                "--disable-sync",
                "--disable-extensions",
                "--disable-component-update",
                "--disable-background-networking",
                "--hide-crash-restore-bubble",
            }));
}

#ifndef _WIN32

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder holding two bin folders for fake programs, and it is
// removed afterwards.
class FakeBrowsers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps tests running at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("tw-desktop-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_ / "bin1");
    fs::create_directories(dir_ / "bin2");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A program that writes its arguments, one a line, to <name>.args, then runs body.
  std::string script(const std::string& bin, const std::string& name, const std::string& body = "") {
    auto path = dir_ / bin / name;
    // The script writes the arguments to a .tmp file and then moves it into place, so recorded
    // never reads a half-written list. printf '%s\n' "$@" puts one argument per line, so an empty
    // argument becomes an empty line.
    std::ofstream(path) << "#!/bin/sh\n"
                        << "printf '%s\\n' \"$@\" > '" << (dir_ / (name + ".args")).string() << ".tmp'\n"
                        << "mv '" << (dir_ / (name + ".args")).string() << ".tmp' '"
                        << (dir_ / (name + ".args")).string() << "'\n"
                        << body;
    fs::permissions(path, fs::perms(0755));
    return path.string();
  }
  // The arguments the fake program recorded, once it has run.
  std::vector<std::string> recorded(const std::string& name) {
    auto path = dir_ / (name + ".args");
    // Polls for up to 5 seconds (500 × 10 ms). If the file never appears, the result is empty and
    // the comparison fails.
    for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(path);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }
  // The middle "relative" entry checks that folders which are not absolute on the search path are
  // passed over.
  std::string path() const { return (dir_ / "bin1").string() + ":relative:" + (dir_ / "bin2").string(); }

  fs::path dir_;
};

// The expected order follows the preferred names, with chromium before google-chrome, even though
// both sit in bin2. xdg-open comes last.
TEST_F(FakeBrowsers, LaunchesInOrderOfPreference) {
  auto chrome = script("bin2", "google-chrome");
  auto chromium = script("bin2", "chromium");
  auto opener = script("bin1", "xdg-open");
  // chromium-browser exists in bin1 but is not executable, so it gives no launch.
  std::ofstream(dir_ / "bin1" / "chromium-browser") << "not executable";
  auto args = windowArgs("http://localhost:7560/", "/data");
  EXPECT_EQ(launches("http://localhost:7560/", "/data", path()),
            (std::vector<Launch>{{chromium, args}, {chrome, args}, {opener, {"http://localhost:7560/"}}}));
  // An empty search path finds no program at all.
  EXPECT_TRUE(launches("http://localhost:7560/", "/data", "").empty());
  // A program in a relative folder of the path is never chosen.
  EXPECT_TRUE(launches("u", "/data", "bin1:" + (dir_ / "none").string()).empty());
}

TEST_F(FakeBrowsers, OpensTheFirstThatStarts) {
  auto chrome = script("bin1", "google-chrome-stable");
  auto url = std::string("http://localhost:7560/");
  // The first way does not exist and the second is a folder, so both are skipped and only the
  // third starts.
  std::vector<Launch> ways{{(dir_ / "gone").string(), {"x"}},
                           {(dir_ / "bin1").string(), {"x"}},  // a folder
                           {chrome, windowArgs(url, dir_.string())}};
  // A false error means a launch started.
  ASSERT_FALSE(openWindow(ways));
  EXPECT_EQ(recorded("google-chrome-stable"), windowArgs(url, dir_.string()));
  EXPECT_EQ(windowArgs(url, dir_.string())[1], "--user-data-dir=" + (dir_ / "window").string());

  // With every way skipped, or no ways at all, the initial "no browser found" is returned.
  EXPECT_EQ(openWindow({{(dir_ / "gone").string(), {}}}).Text(), "no browser found");
  EXPECT_EQ(openWindow({}).Text(), "no browser found");
}

TEST_F(FakeBrowsers, DetachedChildIsReapedWithItsExitError) {
  struct Ended {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> errs;
  };
  auto ended = std::make_shared<Ended>();
  // The callback holds the shared Ended, so its state stays alive for as long as any copy of the
  // callback might still run after the child ends.
  auto record = [ended](base::Error err) {
    std::lock_guard lock(ended->mu);
    ended->errs.push_back(err ? err.Text() : "ok");
    ended->cv.notify_all();
  };
  // The child runs in a session of its own with nothing on its standard streams.
  auto prog = script("bin1", "child", "ps -o sid= -p $$ > '" + (dir_ / "sid").string() + "'\nexit 3\n");
  // A space inside an argument and an empty argument must both reach the child unchanged.
  auto [pid, err] = StartDetached(prog, {"a b", ""}, record);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(recorded("child"), (std::vector<std::string>{"a b", ""}));
  {
    std::unique_lock lock(ended->mu);
    ASSERT_TRUE(ended->cv.wait_for(lock, std::chrono::seconds(5), [&] { return !ended->errs.empty(); }));
    EXPECT_EQ(ended->errs.front(), "exit status 3");
  }
  // Reaped: no process of that ID is left, not even a finished one.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  std::ifstream sid(dir_ / "sid");
  int s = 0;
  // The session check runs only when ps wrote a number.
  if (sid >> s) {
    EXPECT_EQ(s, pid);
  }

  // The script kills itself with SIGKILL, so the reported error names the signal instead of an
  // exit status.
  auto killed = script("bin1", "killed", "kill -9 $$\n");
  ASSERT_FALSE(StartDetached(killed, {}, record).second);
  std::unique_lock lock(ended->mu);
  ASSERT_TRUE(ended->cv.wait_for(lock, std::chrono::seconds(5), [&] { return ended->errs.size() == 2; }));
  EXPECT_EQ(ended->errs[1], "signal: killed");

  // A missing program fails at start, with the error text checked below.
  auto [none, nerr] = StartDetached((dir_ / "gone").string(), {});
  EXPECT_EQ(nerr.Text(), "fork/exec " + (dir_ / "gone").string() + ": no such file or directory");
}

#endif

}  // namespace
}  // namespace tallywick::platform

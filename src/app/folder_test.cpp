// The data folder, the loopback test and the watcher fan-out.
#include "app/folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/watchers.hpp"

namespace tallywick::app {
namespace {

namespace fs = std::filesystem;

TEST(DataFolder, AlwaysAbsolute) {
  auto cwd = fs::current_path().string();
  // A fixed configuration folder gives the empty value a known answer.
  auto config = [] { return base::Result<std::string>{"/home/op/.config", base::Error()}; };
  struct Case {
    std::string value, want;
  };
  // Relative values resolve against the current folder, "." and ".." are removed, and a trailing
  // separator is dropped.
  for (const auto& c : std::vector<Case>{
           {"", "/home/op/.config/Tallywick7"},
           {"/srv/tw", "/srv/tw"},
           {"/srv/tw/", "/srv/tw"},
           {"/srv/x/../tw/./", "/srv/tw"},
           {"rel", cwd + "/rel"},
           {"rel/../other", cwd + "/other"},
           {".", cwd},
       }) {
    auto [dir, err] = dataFolder(c.value, config);
    EXPECT_FALSE(err) << c.value;
    EXPECT_EQ(dir, c.want) << c.value;
  }
  // The configuration folder's error comes back unchanged, with an empty folder.
  auto [dir, err] = dataFolder("", [] {
    return base::Result<std::string>{"", base::Error("neither $XDG_CONFIG_HOME nor $HOME are defined")};
  });
  EXPECT_EQ(err.Text(), "neither $XDG_CONFIG_HOME nor $HOME are defined");
  // The system's own folder, whatever it is here, is absolute too.
  if (auto [sys, serr] = dataFolder(""); !serr) {
    EXPECT_TRUE(fs::path(sys).is_absolute()) << sys;
  }
}

TEST(Loopback, OnlyThisMachine) {
  struct Case {
    std::string url;
    bool want;
  };
  // Any 127.x.y.z address is loopback. The shorthand "127.1", unparsable URLs and hosts that only
  // start with "localhost" are not.
  for (const auto& c : std::vector<Case>{
           {"http://127.0.0.1:8080/", true},
           {"https://127.8.9.10/x", true},
           {"http://localhost", true},
           {"http://LocalHost:99/", true},
           {"http://[::1]:7000/", true},
           {"http://[::ffff:127.0.0.1]/", true},
           {"//localhost/x", true},
           {"https://spots.qevnet.org", false},
           {"http://128.0.0.1/", false},
           {"http://[::2]/", false},
           {"http://localhost.example.org/", false},
           {"http://127.1/", false},
           {"localhost:8080", false},
           {"", false},
           {"http://[::1/", false},
           {"http://a b/", false},
       }) {
    EXPECT_EQ(loopback(c.url), c.want) << c.url;
  }
}

// Each call appends one line to a shared vector, so the order across watchers is visible.
class Recorder : public node::Watcher {
 public:
  Recorder(std::string name, std::vector<std::string>& calls) : name_(std::move(name)), calls_(calls) {}
  void Result(const std::vector<std::uint64_t>& seqs, std::string_view result) override {
    calls_.push_back(name_ + " result " + std::to_string(seqs.size()) + " " + std::string(result));
  }
  void Spot(const node::SpotEvent& e) override { calls_.push_back(name_ + " spot " + e.call); }
  void Status(const node::Status& s) override { calls_.push_back(name_ + " status " + s.spotterID); }

 private:
  std::string name_;
  std::vector<std::string>& calls_;
};

TEST(Watchers, EveryMemberInOrder) {
  std::vector<std::string> calls;
  // The null member produces no line and does not stop the calls to the members after it.
  Watchers w({std::make_shared<Recorder>("tab", calls), nullptr, std::make_shared<Recorder>("telnet", calls)});
  node::SpotEvent e;
  e.call = "Q9ZZ";
  node::Status s;
  s.spotterID = "Q1ABC";
  w.Spot(e);
  w.Result({1, 2}, "sent");
  w.Status(s);
  // Each event reaches every member in list order before the next event is sent.
  EXPECT_EQ(calls, (std::vector<std::string>{"tab spot Q9ZZ", "telnet spot Q9ZZ", "tab result 2 sent",
                                             "telnet result 2 sent", "tab status Q1ABC", "telnet status Q1ABC"}));
}

}  // namespace
}  // namespace tallywick::app

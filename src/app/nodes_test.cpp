/*
 * Tests for the nodes manager, run without a network. A rig writes a configuration into a test
 * folder and wires the manager to a hub, a central client whose every call fails, an HTTP client
 * that is never started, an optional archive and a one-thread worker pool. Each test runs as a
 * coroutine with a context: make, then startAll, then Save, Validate or Diagnostics, then finish,
 * which cancels the context and waits for the nodes before dropping the manager. Whether a node
 * was restarted is read from its tab key: the test compares keys() from before and after a save,
 * and a key that is gone means its node was replaced.
 */
#include "app/nodes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/testing.hpp"
#include "bust/archive.hpp"
#include "bust/testzip.hpp"
#include "config/test_folder.hpp"
#include "http/http.hpp"
#include "qev/qev.hpp"

namespace tallywick::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A central server that never answers well; the nodes here send nothing.
class deadServer final : public qev::Client {
 public:
  // Every SendID answers with an empty reply and an error, so no node gets settings from the
  // server.
  asio::awaitable<base::Result<qev::Reply>> SendID(base::Context, std::string, qev::ID) override {
    co_return base::Result<qev::Reply>{{}, base::Error("no server")};
  }
  asio::awaitable<base::Error> SendLog(base::Context, std::string, std::string, base::Time, bool,
                                       std::string) override {
    co_return base::Error("no server");
  }
  asio::awaitable<base::Error> SendSpots(base::Context, std::string, std::string, base::Time, bool,
                                         std::vector<qev::Spot>) override {
    co_return base::Error("no server");
  }
};

// Builds one node entry as JSON text. The upload mode defaults to "off", and an empty grid gives
// the node that the save cases expect to stay untouched by a global change.
std::string node(const std::string& id, const std::string& upload = "off", const std::string& grid = "FN31") {
  return R"({"spotter_id": ")" + id + R"(", "grid": ")" + grid + R"(", "name": "Ann", "qth": "Here",
             "qev": {"upload": ")" + upload + R"("}})";
}

// Three nodes, the last with a fault (no grid); nothing to connect to.
std::string threeNodes() {
  // The third node is the one with an empty grid. It is listed last, so it sits at index 2 of
  // keys() in the cases below.
  return R"({"qev": {"url": "http://127.0.0.1:9"}, "nodes": [)" + node("Q1AAA") + "," + node("Q1BBB", "dry") +
         "," + node("Q1CCC", "off", "") + "]}";
}

// Members are destroyed in reverse order, so mgr goes first, before the pool, archive, HTTP
// client, server and hub that its configuration points to.
struct rig {
  config::testing::Folder folder;
  // The hub's status source always returns a default clock::Status.
  std::unique_ptr<web::Hub> hub = web::New([] { return clock::Status{}; });
  deadServer server;
  http::Client http;  // never started: a download waits until the context ends
  // Set only when make is asked for an archive. Otherwise the manager gets nullptr, and Validate
  // then refuses with "qev.archive_url is not set".
  std::optional<bust::Archive> archive;
  asio::thread_pool pool{1};
  std::unique_ptr<nodes> mgr;

  // The ASSERT_FALSE only returns from make, so on a bad configuration mgr stays null and the
  // calling test stops at its first use of it.
  void make(base::Context ctx, const std::string& config, bool withArchive = false, bool decisions = false) {
    folder.write("tallywick7.config.json", config);
    auto [file, err] = config::Read(folder.dir());
    ASSERT_FALSE(err) << err.Text();
    // The archive lives under the folder's "archive" directory and downloads through the unstarted
    // client, so any download it begins never finishes.
    if (withArchive) archive.emplace(folder.path("archive"), "http://127.0.0.1:9/", http);
    NodesConfig nc(ctx);
    nc.data = folder.dir();
    nc.decisions = decisions;
    nc.file = file;
    nc.client = &server;
    nc.hub = hub.get();
    nc.archive = archive ? &*archive : nullptr;
    // The worker pool's executor, on which the diagnostics report and the checks are expected to
    // run.
    nc.work = pool.get_executor();
    mgr = std::make_unique<nodes>(std::move(nc));
  }

  // Ends the nodes and waits for them; the manager goes while the
  // io_context its timers belong to is still there.
  asio::awaitable<base::Error> finish(base::Context ctx) {
    ctx.Cancel();
    // The error from wait is returned to the caller, so a test can check which node failed (see
    // the last test).
    auto err = co_await mgr->wait();
    mgr.reset();
    co_return err;
  }
};

// A complete form that fills the same fields as node(), with upload off. Only the spotter ID
// varies.
config::Form newForm(const std::string& id) {
  config::Form f;
  f.spotterID = id;
  f.grid = "FN31";
  f.name = "Ann";
  f.qth = "Here";
  f.upload = "off";
  return f;
}

// A change of the node in tab key, opened as opened: a form, or a removal.
web::Change nodeChange(int key, const std::string& opened, std::optional<config::Form> form = std::nullopt) {
  // With no form, the change means removing the node whose tab is key. With a form, it saves that
  // form over the node.
  web::Change c;
  c.node = key;
  c.opened = opened;
  c.form = std::move(form);
  return c;
}

// Only global is set; node and form keep their defaults.
web::Change globalChange(config::Global g) {
  web::Change c;
  c.global = std::move(g);
  return c;
}

// A node's form as stored.
asio::awaitable<config::Form> formOf(nodes& m, int key) {
  // Open with only the node key set returns that node's stored form; the global settings it also
  // returns are dropped.
  web::Change c;
  c.node = key;
  auto [form, global, err] = co_await m.Open(c);
  EXPECT_FALSE(err) << err.Text();
  co_return form;
}

// Which tabs a save replaced: for each entry before the save, whether its
// key is gone afterwards; new entries count as started.
struct effect {
  // One entry per key in before, in the same order.
  std::vector<bool> restarted;
  std::size_t added = 0;
};

// For example, before {1,2,3} and after {1,3,4} give restarted {false,true,false} and added 1,
// which is what the first case below expects.
effect compare(const std::vector<int>& before, const std::vector<int>& after) {
  effect out;
  for (int k : before) out.restarted.push_back(std::find(after.begin(), after.end(), k) == after.end());
  for (int k : after)
    if (std::find(before.begin(), before.end(), k) == before.end()) ++out.added;
  return out;
}

// Each case builds a change from the three tab keys, saves it, and checks the tab count, which old
// keys disappeared and how many new keys came up.
TEST(Nodes, WhatASaveRestarts) {
  struct tc {
    const char* name;
    // Builds the change from the keys of the three tabs.
    std::function<asio::awaitable<web::Change>(nodes&, std::vector<int>)> change;
    // Only after[0] is read: the expected count of tabs.
    std::vector<int> after;  // the number of tabs after the save
    std::vector<bool> restarted;
    std::size_t added;
  };
  std::vector<tc> cases = {
      {"an unchanged form restarts its node",
       [](nodes& m, std::vector<int> k) -> asio::awaitable<web::Change> {
         // Saving the middle node's own stored form under its opened ID still replaces its key:
         // one old key gone and one new key.
         co_return nodeChange(k[1], "Q1BBB", co_await formOf(m, k[1]));
       },
       {3}, {false, true, false}, 1},
      {"a new node starts alone",
       [](nodes&, std::vector<int>) -> asio::awaitable<web::Change> {
         // An add change carries no node key; the new node is appended as a fourth tab, and no
         // existing key changes.
         web::Change c;
         c.add = true;
         c.form = newForm("Q1DDD");
         co_return c;
       },
       {4}, {false, false, false}, 1},
      {"a removal stops its node only",
       [](nodes&, std::vector<int> k) -> asio::awaitable<web::Change> {
         // No form, so this removes the first node: its key disappears and nothing new starts.
         co_return nodeChange(k[0], "Q1AAA");
       },
       {2}, {true, false, false}, 0},
      {"a changed filter switch restarts every node without faults",
       [](nodes& m, std::vector<int> k) -> asio::awaitable<web::Change> {
         // The global settings are fetched through Open on the first node. Resetting filters to a
         // default Filters is expected to replace both nodes that have a grid, but not the third.
         auto [form, global, err] = co_await m.Open(nodeChange(k[0], ""));
         global.filters = config::Filters{};  // beacons off
         co_return globalChange(global);
       },
       {3}, {true, true, false}, 2},
      {"server settings with the same switches restart nothing",
       [](nodes& m, std::vector<int> k) -> asio::awaitable<web::Change> {
         auto [form, global, err] = co_await m.Open(nodeChange(k[0], ""));
         // The same global settings sent back unchanged must keep all three keys.
         co_return globalChange(global);
       },
       {3}, {false, false, false}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each case, so folders, keys and managers don't carry over between cases.
    rig r;
    base::testing::RunWithContext(
        [&](base::Context ctx) -> asio::awaitable<void> {
          r.make(ctx, threeNodes());
          // startAll comes before keys(), so the three tabs exist when before is taken.
          co_await r.mgr->startAll();
          auto before = r.mgr->keys();
          web::Change change = co_await c.change(*r.mgr, before);
          auto [key, err] = co_await r.mgr->Save(change);
          EXPECT_FALSE(err) << err.Text();
          auto after = r.mgr->keys();
          EXPECT_EQ(after.size(), static_cast<std::size_t>(c.after[0]));
          effect e = compare(before, after);
          EXPECT_EQ(e.restarted, c.restarted);
          EXPECT_EQ(e.added, c.added);
          if (change.form) {
            // For an add, the returned key is the last tab. In the one form case without add it
            // must be index 1, so the replaced node keeps its place among the tabs.
            EXPECT_EQ(key, after[change.add ? after.size() - 1 : 1]);
          }
          // An empty error here means that every node ended without a failure.
          auto end = co_await r.finish(ctx);
          EXPECT_FALSE(end) << end.Text();
        },
        std::chrono::milliseconds(0), std::chrono::milliseconds(10000), "the save", {});
  }
}

// For each refused save, the test checks that the error names the reason, the returned key is 0,
// the tab keys are unchanged and the configuration file is byte for byte as before.
TEST(Nodes, AFailedSaveChangesNothing) {
  struct tc {
    const char* name;
    std::string config;
    std::function<web::Change(std::vector<int>)> change;
    const char* error;
  };
  std::vector<tc> cases = {
      {"a spotter ID another node uses", threeNodes(),
       [](std::vector<int> k) { return nodeChange(k[1], "Q1BBB", newForm("Q1AAA")); },
       "spotter ID Q1AAA is used by another node"},
      {"the last node", R"({"nodes": [)" + node("Q1AAA") + "]}",
       [](std::vector<int> k) { return nodeChange(k[0], "Q1AAA"); },
       "the last node cannot be removed"},
      {"a tab that is gone", threeNodes(),
       [](std::vector<int>) { return nodeChange(99, "Q1ZZZ"); }, "the node is no longer there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig r;
    base::testing::RunWithContext(
        [&](base::Context ctx) -> asio::awaitable<void> {
          r.make(ctx, c.config);
          // The file text is read before startAll, so the comparison covers anything written from
          // start-up onward.
          std::string stored = r.folder.readFile("tallywick7.config.json");
          co_await r.mgr->startAll();
          auto before = r.mgr->keys();
          auto [key, err] = co_await r.mgr->Save(c.change(before));
          EXPECT_THAT(err.Text(), HasSubstr(c.error));
          EXPECT_EQ(key, 0);
          EXPECT_EQ(r.mgr->keys(), before);
          EXPECT_EQ(r.folder.readFile("tallywick7.config.json"), stored);
          // The error from finish is not checked in these cases.
          co_await r.finish(ctx);
        },
        std::chrono::milliseconds(0), std::chrono::milliseconds(10000), "the save", {});
  }
}

// Runs the refusals in order: an unknown key, a node with upload off, then a second check of the
// dry node while the first still waits for its download.
TEST(Nodes, ValidateRefusals) {
  rig r;
  base::testing::RunWithContext(
      [&](base::Context ctx) -> asio::awaitable<void> {
        r.make(ctx, threeNodes(), true);
        co_await r.mgr->startAll();
        auto k = r.mgr->keys();
        // 99 matches no tab.
        EXPECT_EQ((co_await r.mgr->Validate(99)).Text(), "the node is no longer there");
        EXPECT_EQ((co_await r.mgr->Validate(k[0])).Text(), "the node's upload is off: it has no spots to check");
        // The dry node's check waits for its download, so a second is refused.
        EXPECT_FALSE(co_await r.mgr->Validate(k[1]));
        EXPECT_EQ((co_await r.mgr->Validate(k[1])).Text(), "a check of this node is running");
        co_await r.finish(ctx);
      },
      std::chrono::milliseconds(0), std::chrono::milliseconds(10000), "the checks", {});

  // A second rig built without an archive, where the dry node's check is refused for the missing
  // archive URL.
  rig none;
  base::testing::RunWithContext(
      [&](base::Context ctx) -> asio::awaitable<void> {
        none.make(ctx, threeNodes());
        co_await none.mgr->startAll();
        // Index 1 is Q1BBB, the dry node.
        EXPECT_EQ((co_await none.mgr->Validate(none.mgr->keys()[1])).Text(), "qev.archive_url is not set");
        co_await none.finish(ctx);
      },
      std::chrono::milliseconds(0), std::chrono::milliseconds(10000), "the checks", {});
}

// The report and the scoring run on the worker and come back whole.
TEST(Nodes, DiagnosticsAndACheckRunOnTheWorker) {
  rig r;
  base::testing::RunWithContext(
      [&](base::Context ctx) -> asio::awaitable<void> {
        r.make(ctx, threeNodes(), true);
        // Yesterday's archive is on disk already, so no download is tried.
        const auto yesterday = std::chrono::floor<std::chrono::days>(base::Now()) - std::chrono::days(1);
        const std::filesystem::path archive = r.folder.path("archive");
        std::filesystem::create_directories(archive);
        // The zip is named through bust::Archive::FileName so it lands where the archive looks.
        // Its CSV has only a header row, so there are no spots to score.
        bust::testing::WriteZip(archive / bust::Archive::FileName(yesterday),
                                {{"day.csv", "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,"
                                             "tx_mode\n"}});
        co_await r.mgr->startAll();
        auto [report, err] = co_await r.mgr->Diagnostics();
        EXPECT_FALSE(err);
        // The report is expected to list each node with its upload mode, as in "Q1BBB: dry".
        EXPECT_THAT(report, HasSubstr("Q1BBB: dry"));

        // The page joins before Validate so that it receives the check's progress messages.
        auto page = r.hub->join();
        EXPECT_FALSE(co_await r.mgr->Validate(r.mgr->keys()[1]));
        std::string seen;
        asio::steady_timer t(ctx.GetExecutor());
        // Polls at most 1000 times at 5 ms each and collects every message the page has queued,
        // stopping as soon as one says "running":false, which marks the end of the check.
        for (int i = 0; i < 1000 && seen.find(R"("running":false)") == std::string::npos; ++i) {
          std::vector<web::Client::Bytes> got;
          page->TakeAll(got);
          for (const auto& b : got) seen += *b;
          t.expires_after(std::chrono::milliseconds(5));
          co_await t.async_wait(asio::use_awaitable);
        }
        EXPECT_THAT(seen, HasSubstr(R"("running":false)"));
        // The page leaves the hub before finish tears the manager down.
        r.hub->leave(page);
        co_await r.finish(ctx);
      },
      std::chrono::milliseconds(0), std::chrono::milliseconds(10000), "the checks", {});
}

// The ID contains "/", and the decision log is expected as "Q1ABC_P_decisions.log", with "_" in
// its place.
TEST(Nodes, DecisionLogNamedAfterTheSpotterID) {
  rig r;
  base::testing::RunWithContext(
      [&](base::Context ctx) -> asio::awaitable<void> {
        // The last argument turns decisions on, so each node opens a decision log at start.
        r.make(ctx, R"({"nodes": [)" + node("Q1ABC/P") + "]}", false, true);
        co_await r.mgr->startAll();
        EXPECT_TRUE(r.folder.exists("Q1ABC_P_decisions.log"));
        co_await r.finish(ctx);
      },
      std::chrono::milliseconds(0), std::chrono::milliseconds(10000), "the start", {});
}

TEST(Nodes, ANodeThatFailsIsReportedAtTheEndWhileTheOthersRun) {
  rig r;
  base::testing::RunWithContext(
      [&](base::Context ctx) -> asio::awaitable<void> {
        // A folder where Q1AAA's decision log belongs keeps that node from starting.
        std::filesystem::create_directories(r.folder.path("Q1AAA_decisions.log"));
        // Q1AAA's decision-log path is already a directory, so opening it as a file fails for that
        // node only.
        r.make(ctx, R"({"nodes": [)" + node("Q1AAA") + "," + node("Q1BBB") + "]}", false, true);
        co_await r.mgr->startAll();
        // In the snapshot, the first node is expected to show a stop text and the second none, so
        // startAll returns with one node stopped and the other still running.
        web::Snapshot snap = r.hub->Snapshot();
        EXPECT_EQ(snap.nodes.size(), 2u);
        EXPECT_FALSE(snap.nodes[0].stopped.empty());
        EXPECT_TRUE(snap.nodes[1].stopped.empty());
        // The failure is expected only when the nodes end, and it names the path that could not be
        // opened.
        auto err = co_await r.finish(ctx);
        EXPECT_THAT(err.Text(), HasSubstr("Q1AAA_decisions.log"));
      },
      std::chrono::milliseconds(0), std::chrono::milliseconds(10000), "the run", {});
}

}  // namespace
}  // namespace tallywick::app

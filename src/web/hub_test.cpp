/*
 * Tests the hub by joining pages and comparing the exact JSON text they receive. It checks
 * full-state order, live messages, change-only setters, tab replacement and removal, the spot
 * limit, dropping a slow page, concurrent callers, the snapshot and the clock loop. It also tests
 * buildText, and answer against a FakeSettings.
 */
#include "web/hub.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/testing.hpp"
#include "web/answer.hpp"
#include "web/build.hpp"
#include "web/fake_settings.hpp"
#include "web/server.hpp"

namespace tallywick::web {
namespace {

using testing::FakeSettings;

// A fixed clock status. helloPrefix and the clock message expectations spell out these same
// values.
clock::Status clockStatus() { return {"pool.ntp.org", true, 12}; }

// Everything queued for a page, as text.
std::vector<std::string> drain(Client& c) {
  std::vector<Client::Bytes> got;
  c.TakeAll(got);
  std::vector<std::string> out;
  for (const auto& b : got) out.push_back(*b);
  return out;
}

// The start of every hello up to "rules", for host "shack" with no telnet port and no users yet.
std::string helloPrefix() {
  return R"({"type":"hello","version":"7.0b4","build":")" + Build() +
         R"(","host":"shack","clock":{"server":"pool.ntp.org","synced":true,"offset_ms":12},)"
         R"("telnet":{"port":0,"users":0,"error":""},)";
}

node::SpotEvent spot(std::uint64_t seq) {
  node::SpotEvent e;
  e.seq = seq;
  // A distinct time per seq, so every spot's JSON differs.
  e.at = base::Time(std::chrono::seconds(1'800'000'000 + seq));
  e.khz = 14025.1;
  e.call = "Q2BBB";
  e.mode = "CW";
  e.snr = 12;
  e.speed = "22";
  e.type = "CQ";
  e.input = "127.0.0.1:7300";
  return e;
}

struct HubTest : ::testing::Test {
  // Each test gets a fresh hub, with no tabs, named "shack".
  Hub hub{clockStatus, "shack"};
};

TEST_F(HubTest, APageWithNoNodesGetsOneHello) {
  auto c = hub.join();
  // With no tabs, files or notice, hello has none of those keys. "node" is 0.
  EXPECT_EQ(drain(*c), std::vector<std::string>{
                           helloPrefix() +
                           R"("rules":{"folder":"","feed":"","filters":{"scp":false,"bad_calls":false,"beacons":false}},)"
                           R"("node":0})"});
}

TEST_F(HubTest, FullStateListsEveryTabInOrder) {
  Rules r;
  r.folder = "/data";
  r.feed = "sent";
  r.filters = {true, false, true};
  hub.SetRules(r);
  Access a;
  a.join = std::make_shared<Join>("ACD-EFG", std::string(32, 'k'));
  // The stale list is replaced in hello by the lookup's result.
  a.addresses = {"stale"};
  a.lookup = [] { return std::vector<std::string>{"http://127.0.0.1:7560/", "http://192.0.2.10:7560/"}; };
  hub.SetAccess(a);
  // 99 users are ignored: SetTelnet keeps the stored count, and SetUsers then sets 2.
  hub.SetTelnet({7550, 99, ""});
  hub.SetUsers(2);
  hub.SetNotice("new lists");
  hub.SetFiles({{"MASTER.SCP", "current", "2026-12-01", 40000, 500000, "", "", ""}});
  auto first = hub.Add(nullptr, "Q1AAA", {});
  auto second = hub.Add(nullptr, "", {"spotter ID is missing", "no input"});
  first->Spot(spot(1));
  first->Spot(spot(2));
  // Marks seq 2 in the stored spots, so the full state shows spot two with result "sent".
  first->Result({2}, "sent");
  first->Validated({true, "", std::nullopt});
  second->Stopped(base::Error("ignored: it never ran"));

  auto c = hub.join();
  auto got = drain(*c);
  // Hello, then status, spots and validation for tab 1, then status and spots for tab 2 (no
  // validation).
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], R"({"type":"hello","version":"7.0b4","build":")" + Build() +
                        R"(","host":"shack","clock":{"server":"pool.ntp.org","synced":true,"offset_ms":12},)"
                        R"("telnet":{"port":7550,"users":2,"error":""},)"
                        R"("files":[{"name":"MASTER.SCP","state":"current","date":"2026-12-01","lines":40000,)"
                        R"("size":500000,"note":"","error":""}],)"
                        R"("rules":{"folder":"/data","feed":"sent","filters":{"scp":true,"bad_calls":false,"beacons":true},)"
                        R"("access":{"code":"ACD-EFG","addresses":["http://127.0.0.1:7560/","http://192.0.2.10:7560/"]}},)"
                        R"("notice":"new lists","node":0,"nodes":[{"key":1,"spotter_id":"Q1AAA"},)"
                        R"({"key":2,"spotter_id":"","faults":["spotter ID is missing","no input"],)"
                        R"("stopped":"ignored: it never ran"}]})");
  // A node with no status yet: "status" without the key, then its spots.
  EXPECT_EQ(got[1], R"({"type":"status","node":1})");
  auto one = spot(1), two = spot(2);
  two.result = "sent";
  EXPECT_EQ(got[2], R"({"type":"spots","node":1,"spots":[)" + node::JSON(one) + "," + node::JSON(two) + "]}");
  EXPECT_EQ(got[3], R"({"type":"validation","node":1,"validation":{"running":true}})");
  EXPECT_EQ(got[4], R"({"type":"status","node":2})");
  // A tab with no kept spots gets a spots message without the "spots" key.
  EXPECT_EQ(got[5], R"({"type":"spots","node":2})");
}

TEST_F(HubTest, LiveMessagesAreEncodedOnceForEveryPage) {
  auto tab = hub.Add(nullptr, "Q1AAA", {});
  auto a = hub.join(), b = hub.join();
  drain(*a);
  drain(*b);
  tab->Spot(spot(7));
  node::Status s;
  s.spotterID = "Q1AAA";
  tab->Status(s);
  // Seq 9 was never kept, but the result message still lists it.
  tab->Result({7, 9}, "post failed");
  bust::Result r;
  r.day = "2026-12-14";
  r.source = "run log";
  tab->Validated({false, "", r});
  tab->Validated({false, "no archive", std::nullopt});
  hub.sendClock();

  std::vector<Client::Bytes> fromA, fromB;
  a->TakeAll(fromA);
  b->TakeAll(fromB);
  ASSERT_EQ(fromA.size(), 6u);
  // Equal pointers show that both pages share one encoded string.
  for (std::size_t i = 0; i < fromA.size(); ++i) EXPECT_EQ(fromA[i].get(), fromB[i].get()) << "one encoding, shared";
  EXPECT_EQ(*fromA[0], R"({"type":"spots","node":1,"spots":[)" + node::JSON(spot(7)) + "]}");
  EXPECT_EQ(*fromA[1], R"({"type":"status","node":1,"status":)" + node::JSON(s) + "}");
  EXPECT_EQ(*fromA[2], R"({"type":"result","node":1,"seqs":[7,9],"result":"post failed"})");
  EXPECT_EQ(*fromA[3], R"({"type":"validation","node":1,"validation":{"running":false,"result":)"
                       R"({"day":"2026-12-14","source":"run log","spots":0,"confirmed":0,"busted":0,"busts":[]}}})");
  EXPECT_EQ(*fromA[4], R"({"type":"validation","node":1,"validation":{"running":false,"error":"no archive"}})");
  EXPECT_EQ(*fromA[5], R"({"type":"clock","clock":{"server":"pool.ntp.org","synced":true,"offset_ms":12},"node":0})");
}

TEST_F(HubTest, ServerWideSettersSendOnlyChanges) {
  auto c = hub.join();
  drain(*c);
  // The second notice and the first SetFiles({}) match the stored values, so neither sends
  // anything. Clearing the notice to "" and the files back to empty do send.
  hub.SetNotice("lists updated");
  hub.SetNotice("lists updated");
  hub.SetNotice("");
  hub.SetFiles({});
  std::vector<File> rows{{"bcn.csv", "update", "", 0, 0, "", "", "copied"}};
  hub.SetFiles(rows);
  hub.SetFiles(rows);
  hub.SetFiles({});
  hub.SetUsers(3);
  // The first telnet message comes from SetUsers(3) and still shows port 0.
  hub.SetTelnet({7555, 0, ""});
  hub.SetTelnet({0, 0, "port 7555 is in use"});
  EXPECT_EQ(drain(*c), (std::vector<std::string>{
                           R"({"type":"notice","notice":"lists updated","node":0})",
                           R"({"type":"notice","notice":"","node":0})",
                           R"({"type":"files","files":[{"name":"bcn.csv","state":"update","date":"","lines":0,)"
                           R"("size":0,"note":"","error":"","skimmer":"copied"}],"node":0})",
                           R"({"type":"files","node":0})",
                           R"({"type":"telnet","telnet":{"port":0,"users":3,"error":""},"node":0})",
                           R"({"type":"telnet","telnet":{"port":7555,"users":3,"error":""},"node":0})",
                           R"({"type":"telnet","telnet":{"port":0,"users":3,"error":"port 7555 is in use"},"node":0})",
                       }));
}

TEST_F(HubTest, RulesKeepTheFolderAndTheHubsAccess) {
  Rules r;
  r.folder = "/data";
  r.feed = "all";
  hub.SetRules(r);
  auto c = hub.join();
  drain(*c);
  Rules later;
  later.feed = "sent";
  // The hub ignores the access record in these rules. Its own record is empty, so no access is
  // shown.
  later.access = Access{};
  later.access->code = "never shown";
  hub.SetRules(later);
  EXPECT_EQ(drain(*c), std::vector<std::string>{
                           R"({"type":"rules","rules":{"folder":"/data","feed":"sent",)"
                           R"("filters":{"scp":false,"bad_calls":false,"beacons":false}},"node":0})"});
}

TEST_F(HubTest, TabsKeepTheirPlacesAndGoneTabsStaySilent) {
  auto a = hub.Add(nullptr, "Q1AAA", {});
  auto b = hub.Add(nullptr, "Q1BBB", {});
  auto c = hub.join();
  drain(*c);
  auto a2 = hub.Add(a, "Q1AAA", {});
  // Keys 1 and 2 are taken, so the replacement gets 3.
  EXPECT_EQ(a2->Key(), 3);
  auto got = drain(*c);
  // Hello plus status and spots for each of the two tabs.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_NE(got[0].find(R"("nodes":[{"key":3,"spotter_id":"Q1AAA"},{"key":2,"spotter_id":"Q1BBB"}])"),
            std::string::npos)
      << got[0];
  // The replaced tab takes calls and sends nothing.
  a->Spot(spot(1));
  a->Status(node::Status{});
  a->Stopped(base::Error("old"));
  EXPECT_TRUE(drain(*c).empty());
  // Adding with a tab that is no longer listed appends.
  auto d = hub.Add(a, "Q1DDD", {});
  got = drain(*c);
  EXPECT_NE(got[0].find(R"("nodes":[{"key":3,"spotter_id":"Q1AAA"},{"key":2,"spotter_id":"Q1BBB"},)"
                        R"({"key":4,"spotter_id":"Q1DDD"}])"),
            std::string::npos)
      << got[0];
  hub.Remove(b);
  got = drain(*c);
  EXPECT_NE(got[0].find(R"("nodes":[{"key":3,"spotter_id":"Q1AAA"},{"key":4,"spotter_id":"Q1DDD"}])"),
            std::string::npos);
  // A removed tab still takes calls and sends nothing.
  b->Spot(spot(2));
  EXPECT_TRUE(drain(*c).empty());
  // A node that stops shows why, and loses its status.
  a2->Status(node::Status{});
  drain(*c);
  a2->Stopped(base::Error("run log: disk full"));
  got = drain(*c);
  ASSERT_FALSE(got.empty());
  EXPECT_NE(got[0].find(R"({"key":3,"spotter_id":"Q1AAA","stopped":"run log: disk full"})"), std::string::npos);
  // After stopping, the tab's status message has no status.
  EXPECT_EQ(got[1], R"({"type":"status","node":3})");
}

TEST_F(HubTest, ATabKeepsTheNewest500Spots) {
  auto tab = hub.Add(nullptr, "Q1AAA", {});
  // 501 spots into a limit of 500, so seq 1 is evicted.
  for (std::uint64_t i = 1; i <= 501; ++i) tab->Spot(spot(i));
  auto c = hub.join();
  auto got = drain(*c);
  ASSERT_EQ(got.size(), 3u);
  // The tab's spots message is the third one and starts with seq 2.
  EXPECT_EQ(got[2].find(R"({"type":"spots","node":1,"spots":[{"seq":2,)"), 0u);
  std::size_t n = 0;
  for (std::size_t at = got[2].find("\"seq\":"); at != std::string::npos; at = got[2].find("\"seq\":", at + 1)) ++n;
  EXPECT_EQ(n, 500u);
}

TEST_F(HubTest, APageThatFallsBehindIsDroppedAlone) {
  auto tab = hub.Add(nullptr, "Q1AAA", {});
  auto slow = hub.join();
  auto fast = hub.join();
  int woken = 0;
  slow->SetWake([&] { ++woken; });
  EXPECT_EQ(slow->Capacity(), 3 + kRoom);  // hello, status, spots and the room
  std::vector<std::string> seen = drain(*fast);
  // slow is never drained. Its 3 full-state messages and kRoom spots fill it, and spot kRoom + 1
  // drops it. fast is drained after every spot.
  for (std::uint64_t i = 1; i <= kRoom + 10; ++i) {
    tab->Spot(spot(i));
    for (auto& m : drain(*fast)) seen.push_back(std::move(m));
  }
  EXPECT_TRUE(slow->Gone());
  EXPECT_GE(woken, 1);
  EXPECT_FALSE(fast->Gone());
  EXPECT_EQ(hub.pages(), 1u);
  // fast saw everything: its 3 full-state messages and every one of the kRoom + 10 spots.
  EXPECT_EQ(seen.size(), 3 + kRoom + 10);
  EXPECT_EQ(seen.back(), R"({"type":"spots","node":1,"spots":[)" + node::JSON(spot(kRoom + 10)) + "]}");
  // A dropped page refuses every later push.
  EXPECT_FALSE(slow->TryPush(std::make_shared<const std::string>("late")));
}

TEST_F(HubTest, TabsTakeCallsFromManyThreads) {
  auto tab = hub.Add(nullptr, "Q1AAA", {});
  auto c = hub.join();
  drain(*c);
  std::vector<std::string> seen;
  std::atomic<bool> done{false};
  // Drains alongside the writers, then once more after they finish.
  std::thread reader([&] {
    while (!done) {
      for (auto& m : drain(*c)) seen.push_back(std::move(m));
      std::this_thread::yield();
    }
    for (auto& m : drain(*c)) seen.push_back(std::move(m));
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        tab->Spot(spot(t * 1000 + i));
        hub.SetUsers(i);
      }
    });
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  // 4 threads times 50 rounds of a spot and a users message gives 400. The count is checked only
  // if the page was not dropped for falling behind.
  if (!c->Gone()) {
    EXPECT_EQ(seen.size(), 400u);
  }
}

TEST_F(HubTest, SnapshotCopiesTheState) {
  Access a;
  a.join = std::make_shared<Join>("ACD-EFG", std::string(32, 'k'));
  a.lookup = [] { return std::vector<std::string>{"http://127.0.0.1:7560/", "http://[2001:db8::1]:7560/"}; };
  hub.SetAccess(a);
  Rules r;
  r.folder = "/data";
  hub.SetRules(r);
  auto tab = hub.Add(nullptr, "Q1AAA", {"no input"});
  node::Status s;
  s.spotterID = "Q1AAA";
  tab->Status(s);
  auto snap = hub.Snapshot();
  EXPECT_EQ(snap.version, "7.0b4");
  EXPECT_EQ(snap.build, Build());
  EXPECT_EQ(snap.host, "shack");
  EXPECT_EQ(snap.clock, clockStatus());
  EXPECT_EQ(snap.folder, "/data");
  EXPECT_TRUE(snap.network);
  // The addresses come from lookup, since none were stored.
  EXPECT_EQ(snap.addresses.size(), 2u);
  ASSERT_EQ(snap.nodes.size(), 1u);
  EXPECT_EQ(snap.nodes[0].faults, std::vector<std::string>{"no input"});
  ASSERT_TRUE(snap.nodes[0].status);
  EXPECT_EQ(snap.nodes[0].status->spotterID, "Q1AAA");
  // The code comes from the join record set by SetAccess.
  EXPECT_EQ(hub.access().code, "ACD-EFG");
}

TEST_F(HubTest, RunSendsTheClockUntilItsContextEnds) {
  auto c = hub.join();
  drain(*c);
  // Run ticks every 5 ms here. The test expects it to end within the runner's limits and to have
  // sent at least two identical clock messages.
  bool ended = base::testing::RunWithContext(
      [&](base::Context ctx) -> boost::asio::awaitable<void> { co_await web::Run(hub, ctx, std::chrono::milliseconds(5)); },
      std::chrono::milliseconds(60), std::chrono::milliseconds(5000), "Run did not end", nullptr);
  EXPECT_TRUE(ended);
  auto got = drain(*c);
  ASSERT_GE(got.size(), 2u);
  for (const auto& m : got)
    EXPECT_EQ(m, R"({"type":"clock","clock":{"server":"pool.ntp.org","synced":true,"offset_ms":12},"node":0})");
}

TEST(Build, Text) {
  // Fewer than seven revision characters give "unknown". Otherwise the first seven are kept, with
  // "+" added when the checkout was modified.
  EXPECT_EQ(buildText("", false), "unknown");
  EXPECT_EQ(buildText("abcdef", false), "unknown");
  EXPECT_EQ(buildText("0123456789abcdef", false), "0123456");
  EXPECT_EQ(buildText("0123456789abcdef", true), "0123456+");
  std::string b = Build();
  // The real build depends on the checkout, so only its form is checked.
  EXPECT_TRUE(b.rfind("unknown", 0) == 0 || b.size() >= 7) << b;
}

// --- Answers ---------------------------------------------------------------

base::Result<Message> ask(Settings& s, std::string bytes) {
  // Runs answer to completion on the test coroutine runner and returns its result.
  base::Result<Message> out;
  base::testing::RunCoroutine([&](auto) -> boost::asio::awaitable<void> { out = co_await answer(s, bytes); });
  return out;
}

TEST(Answer, Requests) {
  FakeSettings s;
  s.form.spotterID = "Q1AAA";
  s.form.password = "secret";
  s.global.feed = "sent";
  s.key = 5;
  // Keys are matched regardless of case ("Type", "REQ", "SPOTTER_ID") but type values are not. The
  // save answer's node is the fake's key, 5.
  struct Case {
    std::string request;
    std::string call;
    std::string reply;
  } cases[] = {
      {R"({"type":"open","req":3,"node":2})", "open",
       R"({"type":"answer","node":0,"req":3,"form":{"spotter_id":"Q1AAA","grid":"","name":"","qth":"","upload":"",)"
       R"("host":"","port":"","call":"","udp_port":"","software":"","calibration":"","go_live":false},)"
       R"("global":{"enabled":false,"port":"","feed":"sent","filters":null,"log":null,"network":null,)"
       R"("skimmer_folder":null}})"},
      {R"({"Type":"save","REQ":4,"node":2,"opened":"Q1AAA","form":{"SPOTTER_ID":"Q1AAB","go_live":true},"global":null})",
       "save", R"({"type":"answer","node":5,"req":4})"},
      {R"({"type":"stop","req":1})", "stop", R"({"type":"answer","node":0,"req":1})"},
      {R"({"type":"dismiss"})", "dismiss", R"({"type":"answer","node":0})"},
      {R"({"type":"validate","req":9,"node":4})", "validate 4", R"({"type":"answer","node":0,"req":9})"},
      {R"({"type":"diagnostics","req":10})", "diagnostics", R"({"type":"answer","node":0,"req":10,"text":"the report"})"},
  };
  for (const auto& c : cases) {
    s.calls.clear();
    auto [m, err] = ask(s, c.request);
    // Each request reaches exactly one settings operation.
    ASSERT_FALSE(err) << c.request << ": " << err.Text();
    EXPECT_EQ(s.calls, std::vector<std::string>{c.call});
    EXPECT_EQ(Encode(m), c.reply) << c.request;
  }
  // Save was the last request that passes a Change, so last holds its form, its opened value and
  // node 2. Its null global is treated as absent.
  ASSERT_TRUE(s.last.form);
  EXPECT_EQ(s.last.form->spotterID, "Q1AAB");
  EXPECT_TRUE(s.last.form->goLive);
  EXPECT_EQ(s.last.opened, "Q1AAA");
  EXPECT_EQ(s.last.node, 2);
  EXPECT_FALSE(s.last.global);
}

TEST(Answer, FailuresAreListedOnePerLine) {
  FakeSettings s;
  s.form.spotterID = "Q1AAA";
  // Two joined errors come back as a successful answer whose "errors" list holds one entry per
  // error.
  s.err = base::Join({base::Error("spotter ID Q1AAA is used by another node"), base::Error("UDP port 2237 is used")});
  auto [open, err] = ask(s, R"({"type":"open","req":1,"node":1})");
  ASSERT_FALSE(err);
  EXPECT_EQ(Encode(open), R"({"type":"answer","node":0,"req":1,)"
                          R"("errors":["spotter ID Q1AAA is used by another node","UDP port 2237 is used"]})");
  auto [save, err2] = ask(s, R"({"type":"save","req":2,"form":{}})");
  ASSERT_FALSE(err2);
  EXPECT_EQ(save.errors.size(), 2u);
}

TEST(Answer, RequestsThatAreNotUnderstood) {
  FakeSettings s;
  // Each of these fails to decode: bad JSON, a non-object, a wrong type value or none, mistyped or
  // fractional numbers, mistyped form fields, an out-of-range node, and invalid UTF-8. None of
  // them reaches the settings.
  for (const char* bad : {"", "{", "[]", "42", R"({"type":"Open"})", R"({"type":"shutdown"})", R"({"req":1})",
                          R"({"type":"open","req":"1"})", R"({"type":"open","req":1.5})",
                          R"({"type":"save","form":{"port":7300}})", R"({"type":"save","form":[]})",
                          R"({"type":"save","global":{"filters":{"scp":"yes"}}})", R"({"type":"open","node":1e3})",
                          R"({"type":"open","node":99999999999})", "{\"type\":\"open\",\"opened\":\"\xff\"}"}) {
    auto [m, err] = ask(s, bad);
    EXPECT_TRUE(err) << bad;
  }
  EXPECT_TRUE(s.calls.empty());
}

}  // namespace
}  // namespace tallywick::web

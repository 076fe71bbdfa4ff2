/*
 * Tests a node's whole behaviour: it numbers, refuses, throttles and uploads spots, keeps the ID
 * cycle and the rules from the server's answers, builds the status, counts duplicates and sent
 * spots in time windows, limits repeated log lines, reads and writes the duplicate record and run
 * log, stops, and takes new reference lists. Each test sets up a Harness with a configuration and
 * options, then runs the node with a coroutine body. The body drives the telnet or UDP handlers,
 * moves the harness clock by hand and runs closures on the node's loop. Afterwards the test checks
 * what the watcher, the client and the log recorded. The client records posts and IDs, and tests
 * can queue its replies and close its gates to hold an exchange open.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include <limits>
#include <thread>

#include "node/harness.hpp"
#include "spot/parse.hpp"

namespace tallywick::node::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Gives n distinct calls, so no call repeats within one offer; calls("Q", 3) gives Q0, Q1 and Q2.
std::vector<std::string> calls(std::string_view prefix, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(fmt::format("{}{}", prefix, i));
  return out;
}

// Lists the sequence numbers of posted spots in post order, for matching with ElementsAre.
std::vector<std::uint64_t> seqsOf(const std::vector<qev::Spot>& spots) {
  std::vector<std::uint64_t> out;
  for (const auto& s : spots) out.push_back(s.seq);
  return out;
}

// Splits on newlines; getline adds no empty element after a final newline, so a text of four
// newline-ended lines gives four elements.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Numbering starts at 1 and counts every offered spot, the refused ones too, so the spot accepted
// after the ID is number 3.
TEST(NodeTest, NumbersEverySpotAndRefusesSpotsBeforeTheFirstAcceptedID) {
  Harness h;
  auto decisions = std::make_shared<MemoryWriter>();
  h.cfg.decisions = decisions;
  auto err = h.run([&]() -> awaitable<void> {
    co_await h.offer("Q2BBB Q2CCC");
    co_await h.accept();
    co_await h.offer("Q2DDD");
    co_await h.flush();
    co_await h.offer("Q2EEE");  // still in the batch at the stop
    // Settling lets the loop decide Q2EEE before the body ends, so it is told and logged but never
    // flushed.
    co_await h.settle();
  });
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(h.watch->spots.size(), 4u);
  const auto& s = h.watch->spots;
  EXPECT_EQ(s[0].seq, 1u);
  EXPECT_EQ(s[1].seq, 2u);
  EXPECT_EQ(s[2].seq, 3u);
  EXPECT_EQ(s[3].seq, 4u);
  // A refused spot carries its result and reason from the moment it is told; an accepted spot
  // still in the batch has both empty.
  for (int i : {0, 1}) {
    EXPECT_EQ(s[i].result, "held back");
    EXPECT_EQ(s[i].reason, "no accepted ID");
  }
  EXPECT_EQ(s[2].result, "");
  EXPECT_EQ(s[2].reason, "");
  EXPECT_EQ(s[2].input, "127.0.0.1:7300");
  EXPECT_EQ(s[2].type, "CQ");
  EXPECT_EQ(s[2].khz, 14025);
  EXPECT_EQ(s[2].spot, cw("Q2DDD"));

  // The refused spots were not kept for later; the last one was dropped untold.
  ASSERT_EQ(h.client.posts.size(), 1u);
  // Spots 1 and 2 are not retried after the ID is accepted; only spot 3 reaches the post.
  EXPECT_THAT(seqsOf(h.client.posts[0].spots), ElementsAre(3u));
  ASSERT_EQ(h.watch->results.size(), 1u);
  EXPECT_EQ(h.watch->resultOf(3), "sent");
  // Spot 4 gets no result because the loop drops the batch when it stops.
  EXPECT_EQ(h.watch->resultOf(4), "");

  // The sign is "+" for an accepted decision and "-" for a refusal, with the reason after a colon;
  // Q2EEE gets "+" though it was never sent, because this log records decisions, not uploads.
  EXPECT_THAT(lines(decisions->text),
              ElementsAre("2026-12-14 10:17:05.000 -  14025.00 Q2BBB          15 dB  22 CW    CQ  CQ: no accepted ID",
                          "2026-12-14 10:17:05.000 -  14025.00 Q2CCC          15 dB  22 CW    CQ  CQ: no accepted ID",
                          "2026-12-14 10:17:05.000 +  14025.00 Q2DDD          15 dB  22 CW    CQ  CQ",
                          "2026-12-14 10:17:05.000 +  14025.00 Q2EEE          15 dB  22 CW    CQ  CQ"));
}

// The limit is 3000 (the status test shows it as the default). 2990 + 10 spots reach it, and spot
// 3001 is refused yet still counted, which makes 3001. The throttle tick then sets the count back
// to 0.
TEST(NodeTest, ThrottleWindowRefusesPastTheLimitUntilTheThrottleTick) {
  Harness h;
  auto err = h.run([&]() -> awaitable<void> {
    co_await h.accept();
    co_await h.offer(calls("Q", 2990));
    co_await h.flush();
    EXPECT_EQ(h.n->count, 2990);
    co_await h.offer(calls("R", 10));
    co_await h.flush();
    EXPECT_EQ(h.n->count, 3000);
    co_await h.offer("Q9ZZZ");
    co_await h.flush();
    EXPECT_EQ(h.n->count, 3001);
    // Waits for the throttle timer's closure to have reset the count, not just for the timer to
    // fire.
    co_await h.fire(*h.n->throttle, [&] { return h.n->count == 0; });
    // The refused spot's sighting was forgotten: the call goes through now.
    co_await h.offer("Q9ZZZ");
    co_await h.flush();
  });
  ASSERT_FALSE(err);
  // The 3001 sent spots are 2990 + 10 + the second Q9ZZZ.
  EXPECT_EQ(h.watch->countResults("sent"), 3001u);
  EXPECT_EQ(h.watch->countResults("over the limit"), 1u);
  EXPECT_EQ(h.watch->resultOf(3001), "over the limit");
  EXPECT_EQ(h.watch->resultOf(3002), "sent");
  // The flush after the refused spot posts nothing, because the refused spot never joined the
  // batch; that leaves three posts: 2990 spots, 10 spots and 1 spot.
  ASSERT_EQ(h.client.posts.size(), 3u);
  EXPECT_EQ(h.client.posts[1].spots.size(), 10u);
  ASSERT_EQ(h.client.logs.size(), 1u);
  // The breach is reported to the server once, naming the spotter, and also logged as a warning
  // with the number of refused spots.
  EXPECT_EQ(h.client.logs[0].message, "Throttle limit exceeded");
  EXPECT_EQ(h.client.logs[0].spotter, "Q1AAA");
  EXPECT_TRUE(h.logged("level=WARN msg=\"Throttle limit exceeded\" spots=1"));
}

// A tick with an empty batch neither posts nor sets lastTick. A tick while a post is out leaves
// the batch, lastSpots and lastTick as they were.
TEST(NodeTest, TickWithAnEmptyBatchOrWhilePostingChangesNothing) {
  Harness h;
  auto err = h.run([&]() -> awaitable<void> {
    co_await h.accept();
    co_await h.flush();
    EXPECT_FALSE(h.n->lastTick.has_value());
    EXPECT_TRUE(h.client.posts.empty());

    // With the post gate closed the first post stays in flight, which keeps posting true for the
    // next tick.
    h.client.postGate.Close();
    co_await h.offer("Q2AAA");
    co_await h.onLoop([&] { h.n->flush(); });
    EXPECT_TRUE(h.n->posting);
    co_await h.offer("Q2BBB Q2CCC");
    // Moving the clock shows that a skipped tick does not overwrite lastTick with the later time.
    h.clock += 10s;
    co_await h.onLoop([&] { h.n->flush(); });  // while posting: nothing
    EXPECT_EQ(h.client.posts.size(), 1u);
    EXPECT_EQ(h.n->batch.size(), 2u);
    EXPECT_EQ(h.n->lastSpots, 1);
    EXPECT_EQ(h.n->lastTick, at("2026-12-14T10:17:05Z"));

    h.client.postGate.Open();
    co_await h.until([&] { return !h.n->posting; });
    // After the held post completes, one tick sends both spots gathered meanwhile, numbers 2 and
    // 3.
    co_await h.flush();  // takes everything gathered meanwhile
  });
  ASSERT_FALSE(err);
  ASSERT_EQ(h.client.posts.size(), 2u);
  EXPECT_THAT(seqsOf(h.client.posts[1].spots), ElementsAre(2u, 3u));
  EXPECT_EQ(h.watch->countResults("sent"), 3u);
}

// An input that keeps the event queue full must not keep an upload's result
// out: the node would post forever while its batch grows. (Ticks every 20 ms
// while one input offers spots as fast as it can.)
TEST(NodeTest, UploadResultsAreNotStarvedByABusyInput) {
  // The upload ticker runs every 20 ms in real time. Because the loop runs every queued upload
  // result before it takes the next event, results get through while spots keep arriving.
  Harness h;
  h.opts.upload = 20ms;
  std::size_t told = 0;  // results told while the input was still busy
  auto err = h.run([&]() -> awaitable<void> {
    co_await h.accept();
    // The calls Q30 to Q399999 are distinct, so none is refused as a duplicate and every one keeps
    // the batch growing.
    for (int i = 0; i < 100000; ++i) co_await h.telnet[0]->Spot(cw(fmt::format("Q3{}", i)), h.clock);
    told = h.watch->results.size();
    co_await h.settle();
  });
  ASSERT_FALSE(err);
  // At least two results told during the flood shows that ticks and their results ran between the
  // input's events.
  EXPECT_GE(told, 2u);
}

// The three upload modes, each in a fresh node: what the spots get, what
// counts as sent, what is written.
TEST(NodeTest, UploadModes) {
  // For each mode: the result every spot gets, sentTotal after one flush, whether the duplicate
  // record file exists, and how many posts the client saw.
  struct Case {
    std::string mode;
    std::string result;
    std::int64_t sentTotal;
    bool recentSaved;
    std::size_t posts;
  };
  // In off mode nothing counts as sent and no record is saved. In dry mode spots count as sent and
  // the record is saved, but nothing is posted. In live mode there is one post of two spots.
  for (const Case& c : {Case{"off", "upload off", 0, false, 0}, Case{"dry", "would send", 2, true, 0},
                        Case{"live", "sent", 2, true, 1}}) {
    SCOPED_TRACE(c.mode);
    Harness h;
    h.cfg.upload = c.mode;
    // The "/" in the spotter ID shows the record's file name is built through FileName:
    // Q1AAA_P_recent.json.
    h.cfg.spotterID = "Q1AAA/P";
    std::int64_t sentTotal = -1;
    auto err = h.run([&]() -> awaitable<void> {
      co_await h.accept();
      co_await h.offer("Q2BBB Q2CCC");
      co_await h.flush();
      sentTotal = h.n->sentTotal;
    });
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(h.watch->resultOf(1), c.result);
    EXPECT_EQ(h.watch->resultOf(2), c.result);
    EXPECT_EQ(sentTotal, c.sentTotal);
    EXPECT_EQ(h.client.posts.size(), c.posts);
    auto recent = h.dir / "Q1AAA_P_recent.json";
    EXPECT_EQ(fs::exists(recent), c.recentSaved);
    if (c.recentSaved) {
      EXPECT_THAT(readFile(recent), HasSubstr(R"({"call":"Q2BBB","hz":14025000,"at":"2026-12-14T10:17:05)"));
      // The saved record must have mode 0644 and leave no ".new" file beside it.
      EXPECT_EQ(fs::status(recent).permissions() & fs::perms::all, fs::perms(0644));
      EXPECT_FALSE(fs::exists(h.dir / "Q1AAA_P_recent.json.new"));
    }
    if (c.mode == "live") {
      const auto& p = h.client.posts[0];
      EXPECT_EQ(p.url, "http://primary.test");
      EXPECT_EQ(p.spotter, "Q1AAA/P");
      EXPECT_EQ(p.at, at("2026-12-14T10:17:05Z"));
      EXPECT_TRUE(p.synced);
      ASSERT_EQ(p.spots.size(), 2u);
      EXPECT_EQ(static_cast<const spot::Spot&>(p.spots[0]), cw("Q2BBB"));
      // Spots from a telnet input are posted with baseAdded false; the UDP test expects true for
      // its spot.
      EXPECT_EQ(p.spots[0].type, spot::Type::CQSpot);
      EXPECT_EQ(p.spots[0].at, at("2026-12-14T10:17:05Z"));
      EXPECT_FALSE(p.spots[0].baseAdded);
    }
  }
}

// The "/" in runLogName becomes "_" in the file name. The clock starts at 10:17:05 and each step
// adds 1 s, so the post line is at :06, down at :07, up and the second ID at :08, and the stop at
// :09.
TEST(NodeTest, DryRunWritesTheRunLog) {
  Harness h;
  h.cfg.upload = "dry";
  h.cfg.runLogName = "run/A";
  auto err = h.run([&]() -> awaitable<void> {
    co_await h.accept();
    co_await h.offer("Q2BBB");
    h.clock += 1s;
    co_await h.flush();
    h.clock += 1s;
    co_await h.telnet[0]->Down(base::Error("connection reset"));
    co_await h.settle();
    h.clock += 1s;
    // The second ID has the same span as the first, so the log gets no new span line, only "QEV
    // up" and "ID accepted".
    co_await h.accept();  // the same span again: no span line, but up
    h.clock += 1s;
  });
  ASSERT_FALSE(err) << err.Text();
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(h.dir))
    if (e.path().extension() == ".log") files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), "run_A_20261214_1017Z.log");
  std::string host = runlog::Log::Host();
  // The opening line names the host only when runlog::Log::Host gives one.
  EXPECT_THAT(lines(readFile(files[0])),
              ElementsAre("10:17:05 Tallywick 7.0b4 dry run, Q1AAA" + (host.empty() ? "" : " on " + host),
                          "10:17:05 ID accepted", "10:17:05 QEV span: 2026-12-14 10:17:05 14000.0-14070.0",
                          "10:17:06 QEV: Q1AAA,,,14025.0,20m,Q2BBB,,,CQ,15,2026-12-14 10:17:05,22,CW",
                          "10:17:07 QEV down: 2026-12-14 10:17:07", "10:17:08 QEV up: 2026-12-14 10:17:08",
                          "10:17:08 ID accepted", "10:17:09 stopped"));
}

// Both runs fall in the same minute at the same clock time. The first takes the minute-named file
// and the second falls back to the name with seconds.
TEST(NodeTest, TwoDryRunsInOneMinuteGiveTwoFiles) {
  auto dir = tempDir();
  for (int i = 0; i < 2; ++i) {
    Harness h(dir);
    h.ownDir = false;
    h.cfg.upload = "dry";
    auto err = h.run([]() -> awaitable<void> { co_return; });
    ASSERT_FALSE(err) << err.Text();
  }
  EXPECT_TRUE(fs::exists(dir / "Q1AAA_20261214_1017Z.log"));
  EXPECT_TRUE(fs::exists(dir / "Q1AAA_20261214_101705Z.log"));
  fs::remove_all(dir);
}

// While every run-log name is taken, the node waits for the next second
// without holding up the network thread: other tasks run meanwhile.
TEST(NodeTest, WaitingForAFreeRunLogNameHoldsNothingUp) {
  // Both names are taken in advance. Every attempt then fails with ErrNameTaken, and the last
  // error names the seconds file. A 100 ms pause before each of the last two attempts makes the
  // run take at least 200 ms.
  Harness h;
  h.cfg.upload = "dry";
  h.opts.runLogPause = 100ms;
  for (const char* name : {"Q1AAA_20261214_1017Z.log", "Q1AAA_20261214_101705Z.log"})
    std::ofstream(h.dir / name) << "taken\n";
  int ticks = 0;
  // A side task sleeps 1 ms at a time on the same io; counting its wake-ups shows the pauses did
  // not block the thread.
  asio::co_spawn(
      h.io,
      [&]() -> awaitable<void> {
        while (co_await base::Sleep(h.ctx, 1ms)) ++ticks;
      },
      asio::detached);
  auto start = Steady::now();
  // The node is expected not to start, so there is nothing to run on its loop.
  auto err = h.run(nullptr);
  auto took = Steady::now() - start;
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("Q1AAA_20261214_101705Z.log"));
  EXPECT_TRUE(base::Is(err, runlog::ErrNameTaken));
  EXPECT_GE(took, 200ms);  // two pauses
  EXPECT_GE(ticks, 20);    // the other task kept running through them
  // A failed attempt must leave the existing file's content unchanged.
  EXPECT_EQ(readFile(h.dir / "Q1AAA_20261214_101705Z.log"), "taken\n");
}

// The only queued post error is used by the first post. That post fails both spots, and the same
// two calls, offered again, are not refused as duplicates: a failed spot's sighting is not kept.
TEST(NodeTest, FailedUploadFailsEverySpotAndLetsTheSameCallsThroughAgain) {
  Harness h;
  h.client.postErrors.push_back(base::Error("QEV answered 503 Service Unavailable"));
  auto err = h.run([&]() -> awaitable<void> {
    co_await h.accept();
    co_await h.offer("Q2BBB Q2CCC");
    co_await h.flush();
    co_await h.offer("Q2BBB Q2CCC");
    co_await h.flush();
  });
  ASSERT_FALSE(err);
  EXPECT_EQ(h.watch->resultOf(1), "post failed");
  EXPECT_EQ(h.watch->resultOf(2), "post failed");
  ASSERT_EQ(h.watch->spots.size(), 4u);
  EXPECT_EQ(h.watch->spots[2].reason, "");
  EXPECT_EQ(h.watch->spots[3].reason, "");
  EXPECT_EQ(h.watch->resultOf(3), "sent");
  EXPECT_EQ(h.watch->resultOf(4), "sent");
  EXPECT_TRUE(h.logged("level=WARN msg=\"spot post failed\" err=\"QEV answered 503 Service Unavailable\""));
}

// A reply with interval -1 sets stopped. It empties the batch with the result "QEV wants no spots"
// and refuses new spots with that reason, until a normal reply clears stopped.
TEST(NodeTest, ServerThatWantsNoSpotsEmptiesTheBatchUntilItWantsThemAgain) {
  Harness h;
  auto err = h.run([&]() -> awaitable<void> {
    co_await h.accept();
    co_await h.offer("Q2BBB");
    auto stop = acceptAll();
    stop.interval = -1;
    h.client.replies.push_back({stop, {}});
    // A new span from the input starts an ID exchange, and that exchange uses the reply queued
    // just above.
    co_await h.telnet[0]->Settings(covering({7000000, 7040000}));
    co_await h.until([&] { return h.n->stopped; });
    EXPECT_TRUE(h.n->batch.empty());
    co_await h.offer("Q2CCC");
    h.client.replies.push_back({acceptAll(), {}});
    co_await h.telnet[0]->Settings(covering({7000000, 7050000}));
    co_await h.until([&] { return !h.n->stopped; });
    co_await h.offer("Q2DDD");
    co_await h.flush();
  });
  ASSERT_FALSE(err);
  EXPECT_EQ(h.watch->resultOf(1), "QEV wants no spots");
  EXPECT_EQ(h.watch->spots[1].reason, "QEV wants no spots");
  EXPECT_EQ(h.watch->spots[2].reason, "");
  EXPECT_EQ(h.watch->resultOf(3), "sent");
}

// With the ID gate closed, the first exchange hangs while three input events arrive. Opening the
// gate must give exactly one further ID, built from the state at that moment.
TEST(NodeTest, SeveralInputEventsDuringOneExchangeGiveExactlyOneMoreID) {
  Harness h;
  h.cfg.inputs.push_back(skimmer::Config{"127.0.0.1:7301", "Q1AAA", "", 0});
  auto err = h.run([&]() -> awaitable<void> {
    h.client.idGate.Close();
    co_await h.telnet[0]->Connected(skimmerID());
    co_await h.telnet[0]->Settings(covering({14000000, 14070000}));
    co_await h.until([&] { return h.client.ids.size() == 1; });
    co_await h.telnet[1]->Connected(skimmerID());
    co_await h.telnet[1]->Settings(covering({7000000, 7040000}));
    co_await h.telnet[0]->Settings(covering({21000000, 21070000}));
    co_await h.settle();
    EXPECT_EQ(h.client.ids.size(), 1u);
    h.client.idGate.Open();
    co_await h.until([&] { return h.client.ids.size() == 2 && !h.n->idBusy; });
    co_await h.settle();
  });
  ASSERT_FALSE(err);
  ASSERT_EQ(h.client.ids.size(), 2u);
  const auto& spans = h.client.ids[1].id.spans;
  ASSERT_EQ(spans.size(), 2u);
  // The spans follow the inputs' order. Input 0's new 21 MHz span has replaced its 14 MHz one, and
  // input 1's 7 MHz span comes second.
  EXPECT_EQ(spans[0].String(), "21000.0-21070.0");
  EXPECT_EQ(spans[1].String(), "7000.0-7040.0");
}

// The first reply moves the node to an alternate server for 300 ms. A second reply naming another
// alternate is ignored while the node is there. When the stay ends, the node goes back to the
// primary and sends an ID there.
TEST(NodeTest, AlternateServerForAWhileThenBackOnThePrimary) {
  Harness h;
  auto moved = acceptAll();
  moved.alternate = "http://alternate.test";
  moved.alternateFor = 300ms;
  h.client.replies.push_back({moved, {}});
  auto other = acceptAll();
  other.alternate = "http://other.test";
  other.alternateFor = 1h;
  h.client.replies.push_back({other, {}});
  auto err = h.run([&]() -> awaitable<void> {
    co_await h.accept();
    EXPECT_EQ(h.n->url, "http://alternate.test");
    co_await h.offer("Q2BBB");
    co_await h.flush();
    // A second alternate while on the first is ignored.
    co_await h.telnet[0]->Settings(covering({7000000, 7040000}));
    co_await h.until([&] { return h.client.ids.size() == 2 && !h.n->idBusy; });
    EXPECT_EQ(h.n->url, "http://alternate.test");
    // until gives whether the condition was met; here the third ID only comes once the 300 ms stay
    // has run out.
    bool back = co_await h.until([&] { return h.client.ids.size() == 3 && !h.n->idBusy; });
    EXPECT_TRUE(back);
  });
  ASSERT_FALSE(err);
  ASSERT_EQ(h.client.ids.size(), 3u);
  EXPECT_EQ(h.client.ids[0].url, "http://primary.test");
  EXPECT_EQ(h.client.ids[1].url, "http://alternate.test");
  EXPECT_EQ(h.client.ids[2].url, "http://primary.test");
  ASSERT_EQ(h.client.posts.size(), 1u);
  EXPECT_EQ(h.client.posts[0].url, "http://alternate.test");
  EXPECT_TRUE(h.logged("msg=\"QEV moved the node to another server\" url=http://alternate.test for=300ms"));
  EXPECT_EQ(h.logCount("back on the primary QEV server"), 1u);
  EXPECT_EQ(h.n->url, "http://primary.test");
}

// Whatever the server answers, the node sends no more IDs than its cycle
// allows: one per ID period, one per retry period after failures, and one
// per shortest alternate stay when the server keeps moving it. Time is
// scaled: the server's second passes in 100 microseconds, the hour in 0.36 s.
TEST(NodeTest, NoReplyMakesTheNodeFloodTheServer) {
  // One server second is 100 µs here, so the hour passes in 0.36 s and every period is given in
  // server seconds times this.
  constexpr Duration second = 100us;
  constexpr std::int64_t hour = 3600, idPeriod = 300, retry = 120, alternateMin = 60;
  auto movedFor = [](std::chrono::nanoseconds d) {
    auto r = acceptAll();
    r.alternate = "http://alternate.test";
    r.alternateFor = d;
    return base::Result<qev::Reply>{r, {}};
  };
  auto huge = acceptAll();
  huge.interval = std::numeric_limits<std::int64_t>::max();
  huge.limit = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::string name;
    base::Result<qev::Reply> reply;
    // The bounds: 1 + 3600/300 = 13 IDs with a fixed period, 13 + 3600/60 = 73 when every stay on
    // an alternate ends at once, and 1 + 3600/120 = 31 when every ID fails.
    std::int64_t most;  // IDs the cycle allows in the hour, the first included
    std::string url;    // where the node is at the end
  } cases[] = {
      {"an alternate for ever", movedFor(std::chrono::nanoseconds::max()), 1 + hour / idPeriod,
       "http://alternate.test"},
      {"an alternate for 150 million minutes", movedFor(std::chrono::minutes(150'000'000)),
       1 + hour / idPeriod, "http://alternate.test"},
      {"an alternate for a nanosecond, every time", movedFor(1ns), 1 + hour / idPeriod + hour / alternateMin, ""},
      {"an interval and a limit past 32 bits", {huge, {}}, 1 + hour / idPeriod, "http://primary.test"},
      {"every ID failing", {qev::Reply{}, base::Error("QEV answered 500 Internal Server Error")}, 1 + hour / retry,
       "http://primary.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.opts.second = second;
    h.opts.id = idPeriod * second;
    h.opts.idRetry = retry * second;
    h.opts.alternateMin = alternateMin * second;
    h.opts.upload = 10 * second;
    h.opts.throttle = 180 * second;
    h.client.reply = c.reply;
    auto err = h.run([&]() -> awaitable<void> {
      co_await h.telnet[0]->Connected(skimmerID());
      co_await h.telnet[0]->Settings(covering({14000000, 14070000}));
      co_await base::Sleep(h.ctx, hour * second);
    });
    ASSERT_FALSE(err);
    // One ID above the bound is allowed for timer slack; at least one ID must have been sent.
    EXPECT_LE(static_cast<std::int64_t>(h.client.ids.size()), c.most + 1);  // one more for timer slack
    EXPECT_GE(h.client.ids.size(), 1u);
    if (!c.url.empty()) {
      EXPECT_EQ(h.n->url, c.url);
    }
  }
}

// An interval of int64 max seconds holds the ticker at Duration::max, while the status still shows
// the server's own values. A limit of 2^40 lets all 3001 spots through.
TEST(NodeTest, IntervalAndLimitPast32BitsAreHeldToWhatTheyCanBe) {
  Harness h;
  auto err = h.run([&]() -> awaitable<void> {
    qev::Reply r = acceptAll();
    r.interval = std::numeric_limits<std::int64_t>::max();
    r.limit = std::int64_t{1} << 40;
    co_await h.onLoop([&] { h.n->gotReply({}, r); });
    EXPECT_EQ(h.n->tick->Period(), Duration::max());  // the longest the ticker can count
    node::Status st;
    co_await h.onLoop([&] { st = h.n->status(); });
    EXPECT_EQ(st.intervalS, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(st.limit, std::int64_t{1} << 40);
    co_await h.offer(calls("Q", 3001));
    co_await h.flush();
  });
  ASSERT_FALSE(err);
  EXPECT_EQ(h.watch->countResults("sent"), 3001u);  // far under the limit
}

// The rules an answer sets and keeps, applied on the loop as an exchange's
// result would be.
TEST(NodeTest, RulesFromTheIDAnswer) {
  // The epoch lies 4 s behind the harness clock, which gives a skew of -4. The interval of 60 sets
  // the ticker to 60 times opts.second.
  Harness h;
  auto err = h.run([&]() -> awaitable<void> {
    qev::Reply r = acceptAll();
    r.epoch = std::chrono::floor<std::chrono::seconds>(h.clock).time_since_epoch().count() - 4;
    r.limit = 0;
    r.interval = 60;
    r.messages = {"hello", "second"};
    co_await h.onLoop([&] { h.n->gotReply({}, r); });
    EXPECT_TRUE(h.n->accepted);
    EXPECT_EQ(h.n->skew, -4);
    EXPECT_EQ(h.n->limit, 0);
    EXPECT_EQ(h.n->interval, 60);
    EXPECT_EQ(h.n->tick->Period(), 60 * h.opts.second);
    EXPECT_EQ(h.n->cfg.path.windows, r.windows);
    // The next ID falls due an hour after this accepted reply.
    EXPECT_EQ(h.n->idDue, h.clock + 1h);

    // Failed: refused, the error shown, the next ID sooner, the rules kept.
    h.clock += 1s;
    // A failed exchange clears accepted, keeps the error text and schedules the next ID idRetry
    // later. The messages and the limit from the last good reply stay.
    co_await h.onLoop([&] { h.n->gotReply(base::Error("QEV answered 500 Internal Server Error"), {}); });
    EXPECT_FALSE(h.n->accepted);
    EXPECT_EQ(h.n->idError, "QEV answered 500 Internal Server Error");
    EXPECT_EQ(h.n->idDue, h.clock + h.opts.idRetry);
    EXPECT_EQ(h.n->messages, r.messages);
    EXPECT_EQ(h.n->limit, 0);

    // No epoch, no limit, interval 0: skew, limit and interval stay.
    qev::Reply plain = acceptAll();
    // Empty windows in a reply replace the old windows and do not keep them; empty messages do the
    // same.
    plain.windows.clear();
    co_await h.onLoop([&] { h.n->gotReply({}, plain); });
    EXPECT_TRUE(h.n->accepted);
    EXPECT_EQ(h.n->idError, "");
    EXPECT_EQ(h.n->skew, -4);
    EXPECT_EQ(h.n->limit, 0);
    EXPECT_EQ(h.n->tick->Period(), 60 * h.opts.second);
    EXPECT_TRUE(h.n->cfg.path.windows.empty());
    EXPECT_TRUE(h.n->messages.empty());
  });
  ASSERT_FALSE(err);
  EXPECT_EQ(h.logCount("msg=\"QEV: hello\""), 1u);
  EXPECT_EQ(h.logCount("msg=\"ID failed\""), 1u);
}

// An input that is up but has no settings yields no spans. When the ID falls due, nothing is sent,
// and the next look is scheduled one opts.id later.
TEST(NodeTest, NoIDWithoutSpansJustAnotherLookLater) {
  Harness h;
  auto err = h.run([&]() -> awaitable<void> {
    co_await h.telnet[0]->Connected(skimmerID());  // up, but no settings yet
    h.clock += 1h;
    co_await h.fire(*h.n->idTimer, [&] { return h.n->idDue == h.clock + h.opts.id; });
  });
  ASSERT_FALSE(err);
  EXPECT_TRUE(h.client.ids.empty());
}

// The callback gets the reply's file list once for the one accepted ID.
TEST(NodeTest, FilesOnOfferGoOutAfterEveryAcceptedID) {
  Harness h;
  std::vector<std::vector<qev::File>> offered;
  h.cfg.files = [&](std::vector<qev::File> f) { offered.push_back(std::move(f)); };
  h.client.reply.first.files = {{"bcn.csv", "http://files.test/bcn.csv", "00ff"}};
  auto err = h.run([&]() -> awaitable<void> { co_await h.accept(); });
  ASSERT_FALSE(err);
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0], h.client.reply.first.files);
}

// An interval of 5 times 2 ms sets the ticker to 10 ms, so the spot is sent without an explicit
// flush.
TEST(NodeTest, TheUploadTickerFollowsTheServersInterval) {
  Harness h;
  h.opts.second = 2ms;  // the server's 5 s pass in 10 ms
  h.client.reply.first.interval = 5;
  auto err = h.run([&]() -> awaitable<void> {
    co_await h.accept();
    co_await h.offer("Q2BBB");
    bool sent = co_await h.until([&] { return h.watch->resultOf(1) == "sent"; });
    EXPECT_TRUE(sent);
  });
  ASSERT_FALSE(err);
}

TEST(NodeTest, StatusOfTheNode) {
  Harness h;
  h.cfg.grid = "FN42";
  h.cfg.name = "Ann";
  h.cfg.qth = "Hilltop";
  h.cfg.inputs.push_back(skimmer::Config{"127.0.0.1:7301", "Q1AAA", "", 0});
  h.client.reply.first.messages = {"mind the <gap>"};
  h.client.reply.first.limit = 500;
  std::string before, after;
  auto err = h.run([&]() -> awaitable<void> {
    co_await h.onLoop([&] { before = JSON(h.n->status()); });
    co_await h.accept();
    co_await h.offer("Q2BBB Q2BBB");  // the second is a duplicate
    h.clock += 500ms;
    co_await h.flush();
    // Input 1 going down shows its error, and input 0's rejected line shows as last_bad with
    // unread 1.
    co_await h.telnet[1]->Down(base::Error("connection refused"));
    co_await h.telnet[0]->Rejected("DX de garbage", base::Error("not a spot"));
    co_await h.onLoop([&] { after = JSON(h.n->status()); });
  });
  ASSERT_FALSE(err);
  EXPECT_EQ(before,
            R"({"spotter_id":"Q1AAA","grid":"FN42","name":"Ann","qth":"Hilltop","upload":"live","accepted":false,)"
            R"("last_id":null,"last_id_error":"","next_id":"2026-12-14T11:17:05Z","interval_s":10,"stopped":false,)"
            R"("count":0,"limit":3000,"duplicates":0,"last_tick":null,"last_spots":0,"sent_hour":0,"sent_total":0,)"
            R"("started":"2026-12-14T10:17:05Z","messages":[],"inputs":[)"
            R"({"kind":"telnet","addr":"127.0.0.1:7300","up":false,"skimmer":"","error":"","validation":"",)"
            R"("cq_only":false,"unread":0,"odd":0,"last_bad":"","spans":[]},)"
            R"({"kind":"telnet","addr":"127.0.0.1:7301","up":false,"skimmer":"","error":"","validation":"",)"
            R"("cq_only":false,"unread":0,"odd":0,"last_bad":"","spans":[]}]})");
  EXPECT_EQ(after,
            R"({"spotter_id":"Q1AAA","grid":"FN42","name":"Ann","qth":"Hilltop","upload":"live","accepted":true,)"
            R"("last_id":"2026-12-14T10:17:05Z","last_id_error":"","next_id":"2026-12-14T11:17:05Z","interval_s":10,)"
            R"("stopped":false,"count":1,"limit":500,"duplicates":1,"last_tick":"2026-12-14T10:17:05.5Z",)"
            R"("last_spots":1,"sent_hour":1,"sent_total":1,"started":"2026-12-14T10:17:05Z",)"
            R"("messages":["mind the \u003cgap\u003e"],"inputs":[)"
            R"({"kind":"telnet","addr":"127.0.0.1:7300","up":true,"skimmer":"CW Skimmer Server 1.9","error":"",)"
            R"("validation":"yes","cq_only":false,"unread":1,"odd":0,"last_bad":"not a spot: DX de garbage",)"
            R"("spans":["14000.0-14070.0"]},)"
            R"({"kind":"telnet","addr":"127.0.0.1:7301","up":false,"skimmer":"","error":"connection refused",)"
            R"("validation":"","cq_only":false,"unread":0,"odd":0,"last_bad":"","spans":[]}]})");
  // The watcher had a status at once when the loop started.
  ASSERT_FALSE(h.watch->statuses.empty());
  // The first status the watcher got is the one sent at once when the loop started, before any ID.
  EXPECT_EQ(JSON(h.watch->statuses[0]), before);
}

// With a 5 ms status period the watcher must get at least three snapshots.
TEST(NodeTest, StatusTickerTellsTheWatcher) {
  Harness h;
  h.opts.status = 5ms;
  auto err = h.run([&]() -> awaitable<void> {
    bool ticked = co_await h.until([&] { return h.watch->statuses.size() >= 3; });
    EXPECT_TRUE(ticked);
  });
  ASSERT_FALSE(err);
}

// Counts of duplicates and sent spots leave their windows, and their lists
// stay short without any status being built.
TEST(NodeTest, StatCountsLeaveTheirWindowsAndStayBounded) {
  // Q2BBB is offered once a second for 1000 s. It is accepted at 0 s and 600 s, and every other
  // offer is a duplicate. At 1000 s the 10-minute window holds 401 s to 999 s, 599 seconds, less
  // the accepted one at 600 s: 598.
  Harness h;
  h.cfg.watch = nullptr;
  auto err = h.run([&]() -> awaitable<void> {
    co_await h.accept();
    for (int k = 0; k < 1000; ++k) {
      co_await h.offer("Q2BBB");  // accepted at 0 s and at 600 s, else duplicates
      co_await h.settle();
      h.clock += 1s;
    }
    EXPECT_LE(h.n->dups.size(), 600u);
    std::int64_t dups = -1;
    co_await h.onLoop([&] { dups = h.n->status().duplicates; });
    EXPECT_EQ(dups, 598);  // those of 401 s to 999 s but the one at 600 s

    // A burst at one instant shares one entry.
    std::size_t entries = h.n->dups.size();
    for (int k = 0; k < 50; ++k) co_await h.offer("Q2BBB");
    co_await h.settle();
    EXPECT_EQ(h.n->dups.size(), entries + 1);
    EXPECT_EQ(h.n->dups.back().n, 50);

    // No tick ran during the loop, so the batch holds the two accepted Q2BBB spots, and lastSpots
    // is 2.
    co_await h.flush();
    EXPECT_EQ(h.n->lastSpots, 2);
    // A sent batch counts for one hour exactly: at 1 h less 1 ns it still counts, and at 1 h it no
    // longer does.
    h.clock += 1h - 1ns;
    co_await h.onLoop([&] { EXPECT_EQ(h.n->status().sentHour, 2); });
    h.clock += 1ns;
    co_await h.onLoop([&] { EXPECT_EQ(h.n->status().sentHour, 0); });
  });
  ASSERT_FALSE(err);
}

// Each batch and each duplicate leaves its window exactly when its own time
// says, also when another came within the same second.
TEST(NodeTest, StatCountsLeaveExactlyOnTime) {
  // Batch 1 at T sends Q2BBB and holds one duplicate; batch 2 at T+500 ms sends Q2CCC and holds
  // one duplicate. Duplicates leave at 10 min and 10 min 500 ms, and batches leave at 1 h and 1 h
  // 500 ms. An entry whose age equals its window no longer counts.
  Harness h;
  h.cfg.upload = "dry";
  base::Time first;
  auto err = h.run([&]() -> awaitable<void> {
    co_await h.accept();
    first = h.clock;
    co_await h.offer("Q2BBB Q2BBB");  // the second a duplicate
    co_await h.flush();
    h.clock += 500ms;
    co_await h.offer("Q2CCC Q2BBB");
    co_await h.flush();
    struct Step {
      Duration after;  // since the first batch
      std::int64_t sentHour, duplicates;
    };
    for (Step st : {Step{10min - 1ns, 2, 2}, Step{10min, 2, 1}, Step{10min + 500ms - 1ns, 2, 1},
                    Step{10min + 500ms, 2, 0}, Step{1h - 1ns, 2, 0}, Step{1h, 1, 0}, Step{1h + 500ms - 1ns, 1, 0},
                    Step{1h + 500ms, 0, 0}}) {
      h.clock = first + st.after;
      node::Status got;
      co_await h.onLoop([&] { got = h.n->status(); });
      EXPECT_EQ(got.sentHour, st.sentHour) << base::FormatRFC3339Nano(h.clock);
      EXPECT_EQ(got.duplicates, st.duplicates) << base::FormatRFC3339Nano(h.clock);
    }
  });
  ASSERT_FALSE(err);
}

// A flood of duplicates keeps its list bounded and loses no count.
TEST(NodeTest, DuplicateFloodStaysBounded) {
  // 40000 duplicates 1 ms apart all fall inside the 10-minute window. The list is still held to
  // 16384 entries, while the count shown keeps every duplicate.
  Harness h;
  h.cfg.watch = nullptr;
  std::int64_t shown = -1;
  auto err = h.run([&]() -> awaitable<void> {
    co_await h.accept();
    co_await h.offer("Q2BBB");
    for (int k = 0; k < 40000; ++k) {
      h.clock += 1ms;
      co_await h.telnet[0]->Spot(cw("Q2BBB"), h.clock);
    }
    co_await h.onLoop([&] { shown = h.n->status().duplicates; });
    EXPECT_LE(h.n->dups.size(), 16384u);
  });
  ASSERT_FALSE(err);
  EXPECT_EQ(shown, 40000);
}

TEST(NodeTest, LogFloodLimits) {
  // The first "connection reset" is a WARN. Of three "connection refused", only the first is a
  // WARN and the two repeats are DEBUG. "no route to host" is a new error, so a WARN, and a reset
  // after reconnecting is a WARN again: 4 WARN, 2 DEBUG.
  Harness h;
  auto err = h.run([&]() -> awaitable<void> {
    auto& t = *h.telnet[0];
    co_await t.Connected(skimmerID());
    co_await t.Settings(covering({14000000, 14070000}));
    co_await t.Down(base::Error("connection reset"));
    for (int i = 0; i < 3; ++i) co_await t.Down(base::Error("connection refused"));
    co_await t.Down(base::Error("no route to host"));

    co_await t.Connected(skimmerID());
    // Lines with this error are read anyway. They count in odd, not in unread, and reconnecting
    // sets odd back to 0.
    auto odd = base::Wrap("line", spot::ErrModeFirst);
    co_await t.Rejected("DX de Q1X: 14025.0 Q2BBB CW 15 dB 22 WPM CQ 1017Z", odd);
    co_await t.Rejected("DX de Q1X: 14025.0 Q2CCC CW 15 dB 22 WPM CQ 1017Z", odd);
    co_await h.settle();
    EXPECT_EQ(h.n->inputs[0].odd, 2);
    co_await t.Down(base::Error("connection reset"));
    co_await t.Connected(skimmerID());
    co_await h.settle();
    EXPECT_EQ(h.n->inputs[0].odd, 0);
    co_await t.Rejected("DX de Q1X: 14025.0 Q2DDD CW 15 dB 22 WPM CQ 1017Z", odd);
    // A bad line is shown cut to 100 characters, not bytes.
    co_await t.Rejected(std::string(95, 'x') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", base::Error("not a spot"));
    co_await h.settle();
    EXPECT_EQ(h.n->inputs[0].lastBad, "not a spot: " + std::string(95, 'x') + "\u00e9\u00e9\u00e9\u00e9\u00e9");
    EXPECT_EQ(h.n->inputs[0].unread, 1);
  });
  ASSERT_FALSE(err);
  // Three connections give three "connected" lines. The wrong-layout message appears twice for
  // three odd lines across two connections.
  EXPECT_EQ(h.logCount("level=WARN msg=\"skimmer down\""), 4u);  // reset, refused, no route, reset
  EXPECT_EQ(h.logCount("level=DEBUG msg=\"skimmer still down\""), 2u);
  EXPECT_EQ(h.logCount("msg=\"skimmer lines in the wrong layout, read anyway\""), 2u);
  EXPECT_EQ(h.logCount("msg=\"skimmer connected\""), 3u);
}

// The port is taken from the configuration, and the software text is split at its last space into
// WSJT-X and 2.7.0, with the whole text as sign-in. The input's address is ":2237".
TEST(NodeTest, UDPReports) {
  Harness h;
  h.cfg.inputs.clear();
  h.cfg.udp = {wsjtx::Config{2237, "WSJT-X 2.7.0", 0, 100}};
  auto from = asio::ip::make_address("127.0.0.1");
  wsjtx::Live one;
  one.instances = {{"WSJT-X", from, "FT8", {14074000, 14077000}}};
  wsjtx::Live renamed = one;
  renamed.instances[0].id = "WSJT-X - second";
  wsjtx::Live moved = one;
  moved.instances[0].span = {7074000, 7077000};
  moved.lists = {{from, {{"FT4", {7047000, 7050000}}}}};
  node::InputStatus shown;
  auto err = h.run([&]() -> awaitable<void> {
    auto& u = *h.udp[0];
    // Two failed listens log "not opened" only once.
    for (int i = 0; i < 2; ++i) co_await u.Listening(base::Error("listen on UDP port 2237: address in use"));
    co_await u.Listening({});
    for (int i = 0; i < 3; ++i) co_await u.Bad(base::Error("datagram too short"), from);
    co_await h.settle();
    EXPECT_EQ(h.n->inputs[0].unread, 3);
    EXPECT_EQ(h.n->inputs[0].lastBad, "datagram too short, from 127.0.0.1");

    // A live report with an instance brings the input up, starts an ID and clears unread. A
    // renamed instance with the same spans starts no ID. Moved spans start one, with the
    // instance's span and the listed FT4 span.
    co_await u.Live(one);  // up: an ID
    co_await h.until([&] { return h.client.ids.size() == 1 && !h.n->idBusy; });
    EXPECT_EQ(h.n->inputs[0].unread, 0);
    co_await u.Live(renamed);  // the same spans: no ID
    co_await u.Live(moved);    // other spans: an ID
    co_await h.until([&] { return h.client.ids.size() == 2 && !h.n->idBusy; });
    co_await u.Spot(cw("Q2BBB", 7075000), h.clock);
    co_await h.onLoop([&] { shown = h.n->status().inputs.at(0); });
    // An empty live report means nothing is covered, so the input is down and no ID is sent.
    co_await u.Live({});  // down: nothing covered, no ID
    co_await u.Bad(base::Error("datagram too short"), from);
    co_await h.settle();
  });
  ASSERT_FALSE(err);
  EXPECT_EQ(h.logCount("msg=\"UDP port not opened\""), 1u);
  EXPECT_EQ(h.logCount("msg=\"UDP port open\" port=2237"), 1u);
  // Four bad datagrams, three before going up and one after going down, give only two warnings.
  EXPECT_EQ(h.logCount("level=WARN msg=\"UDP messages dropped\" port=2237 from=127.0.0.1 err=\"datagram too short\""), 2u);
  EXPECT_EQ(h.logCount("level=INFO msg=\"UDP receiving\""), 1u);
  EXPECT_EQ(h.logCount("level=WARN msg=\"UDP down: nothing heard for 2 minutes, or all closed\""), 1u);
  ASSERT_EQ(h.client.ids.size(), 2u);
  EXPECT_EQ(h.client.ids[0].id.signIn, "WSJT-X 2.7.0");
  std::vector<std::string> spans;
  for (const auto& sp : h.client.ids[1].id.spans) spans.push_back(sp.mode + " " + sp.String());
  EXPECT_THAT(spans, ElementsAre("FT8 7074.0-7077.0", "FT4 7047.0-7050.0"));
  ASSERT_EQ(h.n->batch.size(), 1u);
  // The UDP spot joins the batch with baseAdded true, unlike the telnet spots in UploadModes.
  EXPECT_TRUE(h.n->batch[0].baseAdded);
  EXPECT_EQ(h.watch->spots.at(0).input, ":2237");

  EXPECT_EQ(shown.kind, "wsjtx");
  EXPECT_EQ(shown.port, 2237);
  EXPECT_EQ(shown.skimmer, "WSJT-X 2.7.0");
  EXPECT_TRUE(shown.up);
  ASSERT_EQ(shown.instances.size(), 1u);
  EXPECT_EQ(shown.instances[0].from, "127.0.0.1");
  EXPECT_EQ(shown.instances[0].span, "7074.0-7077.0");
  ASSERT_EQ(shown.lists.size(), 1u);
  EXPECT_THAT(shown.lists[0].spans, ElementsAre("FT4 7047.0-7050.0"));
  EXPECT_THAT(shown.spans, ElementsAre("7074.0-7077.0", "7047.0-7050.0"));
}

TEST(NodeTest, DuplicateRecordCarriesOverARestart) {
  // The first run sends Q2BBB and saves the record in the shared directory. The second run, one
  // minute later, reads it, so Q2BBB is refused as a duplicate and Q2CCC is not.
  auto dir = tempDir();
  {
    Harness h(dir);
    h.ownDir = false;
    auto err = h.run([&]() -> awaitable<void> {
      co_await h.accept();
      co_await h.offer("Q2BBB");
      co_await h.flush();
    });
    ASSERT_FALSE(err);
  }
  Harness h(dir);
  h.clock += 1min;
  auto err = h.run([&]() -> awaitable<void> {
    co_await h.accept();
    co_await h.offer("Q2BBB Q2CCC");
    co_await h.settle();
  });
  ASSERT_FALSE(err);
  ASSERT_EQ(h.watch->spots.size(), 2u);
  EXPECT_EQ(h.watch->spots[0].reason, "duplicate");
  EXPECT_EQ(h.watch->spots[1].reason, "");
}

TEST(NodeTest, BadDuplicateRecordStartsWithoutIt) {
  // The cases are cut-off JSON, the wrong shape, binary bytes and an unreadable time. Each makes
  // SetRecent fail, which readRecent only warns about, so Q2BBB is not refused.
  for (std::string content : {"[{\"call\":", "{\"foreign\":true}", "\x01\x02garbage", "[{\"call\":\"Q2BBB\",\"hz\":1,\"at\":\"yesterday\"}]"}) {
    SCOPED_TRACE(content);
    Harness h;
    std::ofstream(h.dir / "Q1AAA_recent.json", std::ios::binary) << content;
    bool ran = false;
    auto err = h.run([&]() -> awaitable<void> {
      ran = true;
      co_await h.accept();
      co_await h.offer("Q2BBB");
      co_await h.settle();
    });
    ASSERT_FALSE(err) << err.Text();
    EXPECT_TRUE(ran);
    EXPECT_EQ(h.logCount("level=WARN msg=\"duplicate record not read: starting without it\""), 1u);
    ASSERT_EQ(h.watch->spots.size(), 1u);
    EXPECT_EQ(h.watch->spots[0].reason, "");
  }
}

TEST(NodeTest, NodeThatCannotStartReturnsItsError) {
  {
    SCOPED_TRACE("unreadable duplicate record");
    Harness h;
    // A directory in the record's place cannot be read as a file. readRecent returns an error, so
    // Run ends before the body starts.
    fs::create_directories(h.dir / "Q1AAA_recent.json");
    bool ran = false;
    auto err = h.run([&]() -> awaitable<void> {
      ran = true;
      co_return;
    });
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Text(), HasSubstr("duplicate record"));
    EXPECT_FALSE(ran);
  }
  {
    SCOPED_TRACE("run log cannot be opened");
    Harness h;
    h.cfg.upload = "dry";
    // The data directory does not exist, so the run log cannot be opened. Run returns before
    // startInputs, and no telnet handler was ever made.
    h.cfg.dataDir = h.dir / "missing";
    auto err = h.run(nullptr);
    ASSERT_TRUE(err);
    EXPECT_TRUE(h.telnet.empty());  // no input was started
  }
}

TEST(NodeTest, FailedLogWritesAreLoggedAndTheNodeCarriesOn) {
  // Neither a failing decision-log write nor a failing record save stops the node. Each is logged
  // once as an ERROR, and the spot is still sent.
  Harness h;
  auto decisions = std::make_shared<MemoryWriter>();
  decisions->fail = base::Error("disk full");
  h.cfg.decisions = decisions;
  auto err = h.run([&]() -> awaitable<void> {
    co_await h.accept();
    fs::remove_all(h.dir);  // the duplicate record cannot be saved either
    co_await h.offer("Q2BBB");
    co_await h.flush();
  });
  ASSERT_FALSE(err);
  EXPECT_EQ(h.watch->resultOf(1), "sent");
  EXPECT_EQ(h.logCount("level=ERROR msg=\"decision log\""), 1u);
  EXPECT_EQ(h.logCount("level=ERROR msg=\"duplicate record not saved\""), 1u);
}

TEST(NodeTest, StopWithAnUploadInFlightGivesItItsGraceButAppliesNothing) {
  // A post held open at the stop gets opts.lastly of grace, 150 ms, before it is cut, and Run ends
  // only after the cut. No result is told, because the loop had left by then.
  Harness h;
  h.opts.lastly = 150ms;
  auto err = h.run([&]() -> awaitable<void> {
    co_await h.accept();
    co_await h.offer("Q2BBB");
    h.client.postGate.Close();
    co_await h.onLoop([&] { h.n->flush(); });
    co_await h.until([&] { return h.client.posts.size() == 1; });
  });
  ASSERT_FALSE(err);
  ASSERT_TRUE(h.client.postCut);
  auto grace = h.client.postCutAt - h.stopped;
  EXPECT_GE(grace, 140ms);
  EXPECT_LT(grace, 5s);
  EXPECT_GE(h.runEnded, h.client.postCutAt);
  EXPECT_TRUE(h.watch->results.empty());
  EXPECT_TRUE(h.logged("msg=\"spot post\""));
}

TEST(NodeTest, AnIDExchangeEndsAtOnceWithTheNode) {
  // Even with 10 s of grace for posts, a held ID exchange ends within 2 s of the stop. Its late
  // answer is neither applied nor logged.
  Harness h;
  h.opts.lastly = 10s;
  auto err = h.run([&]() -> awaitable<void> {
    h.client.idGate.Close();
    co_await h.telnet[0]->Connected(skimmerID());
    co_await h.telnet[0]->Settings(covering({14000000, 14070000}));
    co_await h.until([&] { return h.client.ids.size() == 1; });
  });
  ASSERT_FALSE(err);
  EXPECT_LT(h.runEnded - h.stopped, 2s);
  EXPECT_FALSE(h.n->accepted);
  EXPECT_FALSE(h.logged("ID failed"));  // the answer came after the loop left
}

TEST(NodeTest, NewListsFromAnyThreadReachTheDecisions) {
  Harness h;
  auto beacons = std::make_shared<spot::Beacons>();
  (*beacons)["Q9BCN"] = {14100000};
  auto early = std::make_shared<spot::Beacons>();
  (*early)["Q8BCN"] = {14100000};
  // SetLists before Run finds no executor. It only stores the lists, and the loop takes them when
  // it starts, so Q8BCN is already a beacon.
  h.make();
  h.node->SetLists(early, nullptr);  // before the run: taken when the loop starts
  auto err = h.run([&]() -> awaitable<void> {
    co_await h.accept();
    co_await h.telnet[0]->Spot(cw("Q8BCN", 14100000), h.clock);
    // Two calls from another thread: the second replaces the first's lists before the one posted
    // take runs, so the loop ends up with the newest.
    std::thread other([&] {
      h.node->SetLists(std::make_shared<spot::Beacons>(), nullptr);
      h.node->SetLists(beacons, nullptr);  // the newest wins
    });
    other.join();
    co_await h.until([&] { return h.n->cfg.path.beacons == beacons; });
    co_await h.telnet[0]->Spot(cw("Q9BCN", 14100000), h.clock);
    co_await h.settle();
  });
  ASSERT_FALSE(err);
  ASSERT_EQ(h.watch->spots.size(), 2u);
  EXPECT_EQ(h.watch->spots[0].type, "BEACON");
  EXPECT_EQ(h.watch->spots[1].type, "BEACON");
}

// The ID from the inputs' state, without running the node.
TEST(NodeTest, IDFromTheInputs) {
  // Nothing runs here: the test sets the inputs' state by hand and calls id, whose second value
  // says whether any input contributed.
  Harness h;
  h.cfg.inputs = {skimmer::Config{"[::1]:7300", "Q1AAA", "", 0}, skimmer::Config{"host.test:7301", "Q1AAA", "", 0},
                  skimmer::Config{"down.test:7302", "Q1AAA", "", 0}};
  h.cfg.udp = {wsjtx::Config{2237, "WSJT-X 2.7.0", 0, 0}, wsjtx::Config{2238, "JTDX", 0, 0}};
  h.cfg.path.scpOnly = true;
  auto& n = h.make();
  EXPECT_FALSE(n.id().second);

  n.inputs[0].up = true;
  n.inputs[0].identity = {"RCK Skimmer", "2.0", "RCK Skimmer 2.0 is operated by Q1AAA"};
  n.inputs[0].settings = covering({14080000, 14100000});
  n.inputs[0].settings->cqOnly = true;
  n.inputs[1].up = true;
  n.inputs[1].identity = skimmerID();
  n.inputs[1].settings = covering({14080000, 14100000});
  // An input that is not up contributes no spans, even though it has settings.
  n.inputs[2].settings = covering({7000000, 7100000});  // down: not in the ID
  wsjtx::Live live;
  live.instances = {{"WSJT-X", asio::ip::make_address("127.0.0.1"), "FT8", {14074000, 14077000}}};
  // The two UDP inputs with the same instance give one FT8 span between them.
  for (int i : {3, 4}) {
    n.inputs[i].up = true;
    n.inputs[i].live = live;
  }
  n.skew = 7;
  auto [id, any] = n.id();
  EXPECT_TRUE(any);
  EXPECT_EQ(id.software, "RCK Skimmer");
  EXPECT_EQ(id.signIn, "RCK Skimmer 2.0 is operated by Q1AAA");
  EXPECT_EQ(id.skimPort, "7300");
  EXPECT_TRUE(id.cqOnly);
  EXPECT_EQ(id.validation, "yes");
  EXPECT_TRUE(id.scpOnly);
  EXPECT_TRUE(id.synced);
  EXPECT_EQ(id.skew, 7);
  std::vector<std::string> spans;
  for (const auto& s : id.spans) spans.push_back(s.mode + " " + s.String());
  // The first input that is up gives the identity, the port (7300 from "[::1]:7300") and
  // validation "yes". scpOnly comes from the decision path and skew from the node.
  EXPECT_THAT(spans, ElementsAre("RTTY 14080.0-14100.0", "CW 14080.0-14100.0", "FT8 14074.0-14077.0"));

  // A UDP input first: its identity comes from the configured software text.
  n.inputs[0].up = n.inputs[1].up = false;
  std::tie(id, any) = n.id();
  EXPECT_EQ(id.software, "WSJT-X");
  EXPECT_EQ(id.version, "2.7.0");
  EXPECT_EQ(id.signIn, "WSJT-X 2.7.0");
  EXPECT_EQ(id.skimPort, "2237");
  EXPECT_EQ(id.validation, "");
  // "JTDX" has no space, so the whole text is the software and the version stays empty.
  n.inputs[3].up = false;
  std::tie(id, any) = n.id();
  EXPECT_EQ(id.software, "JTDX");
  EXPECT_EQ(id.version, "");
}

TEST(NodeTest, FileNameAndSmallTexts) {
  EXPECT_EQ(FileName("Q1AAA/P"), "Q1AAA_P");
  EXPECT_EQ(FileName("A\\B/C"), "A_B_C");
  struct {
    std::string addr, port;
  } ports[] = {{"127.0.0.1:7300", "7300"}, {":2237", "2237"}, {"[::1]:7300", "7300"}, {"::1", ""},
               {"host", ""},           {"[::1]", ""},     {"host:", ""}};
  for (const auto& p : ports) EXPECT_EQ(portOf(p.addr), p.port) << p.addr;
  struct {
    std::chrono::nanoseconds d;
    std::string text;
  } durations[] = {{0ns, "0s"},           {999ns, "999ns"},   {1500ns, "1.5\u00b5s"}, {12345678ns, "12.345678ms"},
                   {1s, "1s"},            {1500ms, "1.5s"},   {30min, "30m0s"},      {90min + 1s, "1h30m1s"},
                   {-2s, "-2s"}};
  for (const auto& d : durations) EXPECT_EQ(durationText(d.d), d.text);
}

TEST(NodeTest, DecisionLines) {
  // The .1239 s time shows as .123, cut to milliseconds. The frequency appears in kHz with two
  // decimals, right-aligned, so 1800000 Hz is "1800.00". The call is padded to 16 characters, and
  // a 16-character call is followed by one space.
  base::Time t = at("2026-12-14T10:17:05.1239Z");
  spot::Spot ft8 = cw("Q2ABCDEFGHIJKLMN", 144174000);
  ft8.mode = "FT8";
  ft8.speed = "6";
  ft8.snr = -12;
  ft8.cq = false;
  EXPECT_EQ(decisionLine(spot::Type::CQSpot, "", t, cw("Q2BBB", 14025100)),
            "2026-12-14 10:17:05.123 +  14025.10 Q2BBB          15 dB  22 CW    CQ  CQ\n");
  // A refused spot gets "-" and ends with ": " and the reason; a spot that is not a CQ shows NCQ.
  EXPECT_EQ(decisionLine(spot::Type::DXSpot, "spot windows", t, ft8),
            "2026-12-14 10:17:05.123 - 144174.00 Q2ABCDEFGHIJKLMN -12 dB   6 FT8   NCQ DX: spot windows\n");
  EXPECT_EQ(decisionLine(spot::Type::SuffixBeacon, "beacons off", t, cw("Q2BB/B", 1800000)),
            "2026-12-14 10:17:05.123 -   1800.00 Q2BB/B         15 dB  22 CW    CQ  BEACON: beacons off\n");
}

}  // namespace
}  // namespace tallywick::node::test

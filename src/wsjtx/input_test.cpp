/*
 * Drives Input end to end over loopback UDP: Harness runs Input::Run on its own io_context, sends
 * datagrams from one socket per source address, and polls that context until Recorder, the
 * handler, has seen the expected Bad, Listening, Live or Spot calls. The input's clock is a
 * Harness field, so tests move time by assigning it, while short sweep and retry periods make
 * ticks come within milliseconds. sync orders a test against the input: a refused marker datagram
 * is handled after everything sent before it. A few tests call handle, sweep and tell directly and
 * run the queued handler calls with drain.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>

#include "wsjtx/decode.hpp"
#include "wsjtx/test_datagrams.hpp"
#include "wsjtx/wsjtx.hpp"

namespace tallywick::wsjtx {
namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::udp;
using namespace std::chrono_literals;
using namespace test;

// Base of the settable clock; tests add offsets to it to push instances past the sweep limit.
const base::Time t0{std::chrono::seconds(1'750'000'000)};

// Handler that records each call and its arguments in call order; every override finishes at once,
// so recording adds no waiting to the input's loop.
struct Recorder : Handler {
  // Refused datagrams with their sender; sync adds its own marker entry here and then removes it.
  std::vector<std::pair<base::Error, Address>> bad;
  std::vector<base::Error> listening;
  // Every Live report in order; tests count these to tell whether a change was reported.
  std::vector<wsjtx::Live> lives;
  std::vector<std::pair<spot::Spot, base::Time>> spots;

  asio::awaitable<void> Bad(base::Error err, Address from) override {
    bad.emplace_back(err, from);
    co_return;
  }
  asio::awaitable<void> Listening(base::Error err) override {
    listening.push_back(err);
    co_return;
  }
  asio::awaitable<void> Live(wsjtx::Live l) override {
    lives.push_back(l);
    co_return;
  }
  asio::awaitable<void> Spot(spot::Spot s, base::Time at) override {
    spots.emplace_back(s, at);
    co_return;
  }
};

// Makes the handler calls that the input's steps queued, as its task does.
void drain(Input& in) {
  // A fresh io_context run to completion: io.run returns once deliver has finished, and an
  // exception from deliver is rethrown out of run.
  asio::io_context io;
  auto ctx = base::Context::Background(io.get_executor());
  asio::co_spawn(io, in.deliver(ctx), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
}

// One input listening on a free loopback port, fed by test sockets, with a
// clock the test sets. Every wait is bounded.
class Harness {
 public:
  // Sweeping every 5 ms and retrying every 20 ms, instead of the 5 s defaults, lets sweep and
  // busy-port tests finish in milliseconds; now reads clock, so the test decides which instances
  // count as silent.
  explicit Harness(Config cfg = {}) : in(std::move(cfg), rec) {
    in.now = [this] { return clock; };
    in.sweepEvery = 5ms;
    in.retryEvery = 20ms;
  }
  // Cancels a still-running input before the members are destroyed; stop returns at once if start
  // never ran.
  ~Harness() { stop(); }

  // Starts Run and waits for its first Listening.
  void start() {
    asio::co_spawn(
        io,
        [this]() -> asio::awaitable<void> {
          co_await in.Run(root);
          // Set only when Run returns, which is what stop waits for.
          done = true;
        },
        [](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
        });
    started = true;
    // Run reports Listening once per attempt to open the port, whether or not it succeeds, so the
    // first report ends this wait either way.
    waitFor([&] { return !rec.listening.empty(); });
  }

  bool startListening() {
    start();
    // Success means exactly one report, holding no error, with a bound port: Port() is 0 before
    // listening and after serving ends.
    return rec.listening.size() == 1 && !rec.listening[0] && in.Port() != 0;
  }

  // Cancels the input and waits for Run to return.
  bool stop() {
    if (!started) return true;
    // Clearing started first makes a second call, such as the destructor's after a test's own
    // stop, return at once.
    started = false;
    root.Cancel();
    return waitFor([&] { return done; });
  }

  template <typename P>
  bool waitFor(P pred, std::chrono::milliseconds limit = 3000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Runs at most one handler for up to 10 ms, so the predicate is checked after each step, and
      // the limit stops a stuck test from hanging.
      io.run_one_for(10ms);
    }
    return true;
  }

  // Sends b to the input from a socket bound to src (a loopback address).
  void send(std::string_view b, std::string_view src = "127.0.0.1") {
    auto a = make_address(src);
    // One socket per source address, made on first use and bound to an ephemeral port there, so
    // sends from the same address share one endpoint.
    auto& s = socks[a];
    if (!s) s = std::make_unique<udp::socket>(io, udp::endpoint(a, 0));
    // The input listens on every address, so the target is the loopback of the sender's family; a
    // source whose family the system lacks throws, which RealPeer and AddressesAndOrder catch.
    udp::endpoint to(a.is_v4() ? make_address("127.0.0.1") : make_address("::1"), in.Port());
    s->send_to(asio::buffer(b.data(), b.size()), to);
  }

  // Waits until everything sent so far has been handled: a one-byte datagram
  // from an address of its own is refused after every datagram before it.
  bool sync() {
    // An address no test sends from, so the marker's Bad entry cannot be mistaken for a test's
    // own.
    const auto marker = make_address("127.0.0.254");
    // A single byte is too short to be a message, so it is refused; since datagrams are queued and
    // handled in arrival order, its Bad comes after everything sent earlier.
    send("\x01", "127.0.0.254");
    auto found = [&] {
      return std::find_if(rec.bad.begin(), rec.bad.end(), [&](const auto& b) { return b.second == marker; });
    };
    bool ok = waitFor([&] { return found() != rec.bad.end(); });
    // Removing the marker leaves rec.bad holding only the test's own datagrams, which several
    // tests count.
    if (ok) rec.bad.erase(found());
    return ok;
  }

  // Waits for the next Live report and returns it.
  wsjtx::Live nextLive() {
    auto n = rec.lives.size();
    // On timeout returns a report with one instance named "timed out", which no expected value
    // matches, so the test fails at its check instead of reading an empty report.
    if (!waitFor([&] { return rec.lives.size() > n; })) return {{Instance{"timed out", {}, {}, {}}}, {}};
    return rec.lives.back();
  }

  // Runs Run, the test sockets and every wait; nothing runs it between waits, so the input only
  // makes progress inside waitFor, run_for or stop.
  asio::io_context io;
  base::Context root = base::Context::Background(io.get_executor());
  Recorder rec;
  Input in;
  // What in.now returns: the reader stamps each datagram with it, and sweeps compare it with when
  // each instance was last heard.
  base::Time clock = t0;
  bool started = false;
  bool done = false;
  std::map<Address, std::unique_ptr<udp::socket>> socks;
};

// The default send source; the reader unmaps sender addresses, so the input reports this plain
// IPv4 address even on its dual-stack socket.
const Address local4 = make_address("127.0.0.1");

// The Spot the default decode gives, with snr -10 and the CQ flag set; the first test checks it
// against DecodeFields{}.
spot::Spot cqSpot(std::string call, spot::Freq f, std::string grid = "FN42", std::string delta = "1234",
                  std::string mode = "FT8") {
  return spot::Spot{std::move(call), f, -10, "6", std::move(mode), true, std::move(grid), std::move(delta)};
}

TEST(Input, CQDecodeBecomesASpot) {
  Harness h;
  ASSERT_TRUE(h.startListening());
  h.send(status("WSJT-X", 14'074'000));
  auto l = h.nextLive();
  ASSERT_EQ(l.instances.size(), 1u);
  // A Status with dial 14,074,000 and no mode argument gives FT8 and a span 3,000 Hz up from the
  // dial.
  EXPECT_EQ(l.instances[0], (Instance{"WSJT-X", local4, "FT8", {14'074'000, 14'077'000}}));
  EXPECT_TRUE(l.lists.empty());
  EXPECT_TRUE(l.Up());

  h.clock = t0 + 15s;
  // The spot's time is the clock when the datagram arrived, here t0 + 15 s.
  h.send(decode(DecodeFields{}));
  ASSERT_TRUE(h.waitFor([&] { return h.rec.spots.size() == 1; }));
  EXPECT_EQ(h.rec.spots[0].first, cqSpot("Q1AAA", 14'074'000));
  EXPECT_EQ(h.rec.spots[0].second, t0 + 15s);

  // A roger-report is a spot too, CQ set; the mode comes from the Status.
  h.send(status("WSJT-X", 7'047'500, "FT4"));
  DecodeFields f;
  // Not a CQ: three words ending in a report, so the second word is the call, upper-cased to
  // Q1BBB, with no grid; df 600 becomes the delta.
  f.text = "Q2BBB q1bbb R+05";
  f.snr = 7;
  f.df = 600;
  h.send(decode(f));
  ASSERT_TRUE(h.waitFor([&] { return h.rec.spots.size() == 2; }));
  auto want = cqSpot("Q1BBB", 7'047'500, "", "600", "FT4");
  want.snr = 7;
  EXPECT_EQ(h.rec.spots[1].first, want);
  // Two Lives, one per Status, because the second changed dial and mode; decodes report no Live.
  EXPECT_EQ(h.rec.lives.size(), 2u);
  EXPECT_TRUE(h.rec.bad.empty());
}

// The bytes a real WSJT-X 2.6 sends, from an IPv6 sender when there is one.
TEST(Input, RealPeer) {
  Harness h;
  ASSERT_TRUE(h.startListening());
  std::string src = "::1";
  // The heartbeat doubles as a probe: if sending from ::1 throws, there is no IPv6 loopback and
  // the rest comes from 127.0.0.1.
  try {
    h.send(heartbeat("WSJT-X"), src);
  } catch (const boost::system::system_error&) {
    src = "127.0.0.1";
  }
  h.send(realStatus, src);
  h.send(realDecode, src);
  ASSERT_TRUE(h.waitFor([&] { return h.rec.spots.size() == 1; }));
  EXPECT_EQ(h.rec.spots[0].first, cqSpot("Q1AAA", 14'074'000));
  EXPECT_EQ(h.in.last().instances,
            (std::vector<Instance>{{"WSJT-X", make_address(src), "FT8", {14'074'000, 14'077'000}}}));
  EXPECT_TRUE(h.rec.bad.empty());
}

// A burst larger than the queue: every datagram is handled, in order.
TEST(Input, BurstLosesNothing) {
  Harness h;
  ASSERT_TRUE(h.startListening());
  h.send(status("A", 14'074'000));
  // Waits until A has its mode and span before the burst begins.
  ASSERT_TRUE(h.sync());
  // 400 datagrams outrun the bounded queue: the reader waits on Push while it is full and the rest
  // wait in the socket's receive buffer.
  for (int i = 0; i < 400; ++i) {
    DecodeFields f;
    f.id = "A";
    f.df = static_cast<std::uint32_t>(i);
    h.send(decode(f));
  }
  ASSERT_TRUE(h.waitFor([&] { return h.rec.spots.size() == 400; }));
  // Delta i at index i shows the spots keep arrival order.
  for (int i = 0; i < 400; ++i) EXPECT_EQ(h.rec.spots[i].first.delta, std::to_string(i));
}

TEST(Input, CalibrationOffsetAndWidening) {
  struct Case {
    double calibration;
    spot::Freq offset;
    std::uint64_t dial;
    spot::Freq freq;
    spot::Range span;
  };
  // The dial is scaled by calibration, rounded, and moved by offset; the span runs 3,000 Hz up
  // from there, widened outward to whole 100 Hz. E.g. 14,074,000 × 1.000002 = 14,074,028.148
  // rounds to 14,074,028; the low end floors to 14,074,000 and 14,077,028 rounds up to 14,077,100.
  // Flooring goes downward for negatives, so -99 widens to -100.
  const Case cases[] = {
      {1, 0, 14'074'000, 14'074'000, {14'074'000, 14'077'000}},
      {0, 0, 14'074'000, 14'074'000, {14'074'000, 14'077'000}},  // 0 means 1
      {1.000002, 0, 14'074'000, 14'074'028, {14'074'000, 14'077'100}},
      {1, 100, 14'074'000, 14'074'100, {14'074'100, 14'077'100}},
      {0.999999, -50, 7'074'000, 7'073'943, {7'073'900, 7'077'000}},
      {1, -1'000'000, 144'000, -856'000, {-856'000, -853'000}},
      {1, -50, 150, 100, {100, 3'100}},
      {1, -250, 150, -100, {-100, 2'900}},
      {1, -249, 150, -99, {-100, 3'000}},
      {1.5, 0, 1, 2, {0, 3'100}},  // 1.5 rounds half away from zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "calibration " << c.calibration << " offset " << c.offset << " dial " << c.dial);
    Config cfg;
    cfg.calibration = c.calibration;
    cfg.offset = c.offset;
    // A fresh harness per case, so each case's count of Lives and spots starts at zero.
    Harness h(cfg);
    ASSERT_TRUE(h.startListening());
    h.send(status("A", c.dial));
    h.send(decode("A", "CQ Q1AAA FN42"));
    ASSERT_TRUE(h.waitFor([&] { return h.rec.spots.size() == 1; }));
    EXPECT_EQ(h.rec.spots[0].first.freq, c.freq);
    ASSERT_EQ(h.rec.lives.size(), 1u);
    ASSERT_EQ(h.rec.lives[0].instances.size(), 1u);
    EXPECT_EQ(h.rec.lives[0].instances[0].span, c.span);
  }
}

TEST(Input, DecodesThatGiveNoSpot) {
  Harness h;
  ASSERT_TRUE(h.startListening());
  // Before any Status: the instance becomes known, without mode or span.
  h.send(decode("A", "CQ Q1AAA FN42"));
  auto l = h.nextLive();
  ASSERT_EQ(l.instances.size(), 1u);
  EXPECT_EQ(l.instances[0], (Instance{"A", local4, "", {}}));

  h.send(status("A", 14'074'000));
  h.nextLive();
  // None gives a spot: a replayed decode, a low-confidence one, one not from the air, and a text
  // that is neither a CQ nor ends in a report.
  DecodeFields replayed, lowConf, offAir, noCall;
  replayed.isNew = false;
  lowConf.lowConf = true;
  offAir.offAir = true;
  noCall.text = "Q2BBB Q1AAA RR73";
  for (auto* f : {&replayed, &lowConf, &offAir, &noCall}) {
    f->id = "A";
    h.send(decode(*f));
  }
  // Another mode: known with its mode, no span, no spots.
  h.send(status("B", 14'076'000, "JT65"));
  h.send(decode("B", "CQ Q1AAA FN42"));
  // Dial 0 clears the mode and span.
  h.send(status("C", 14'074'000));
  // A later Status wins, so C ends with neither mode nor span.
  h.send(status("C", 0));
  h.send(decode("C", "CQ Q1AAA FN42"));
  ASSERT_TRUE(h.sync());
  EXPECT_TRUE(h.rec.spots.empty());
  EXPECT_TRUE(h.rec.bad.empty());
  EXPECT_EQ(h.in.last().instances, (std::vector<Instance>{
                                       {"A", local4, "FT8", {14'074'000, 14'077'000}},
                                       {"B", local4, "JT65", {}},
                                       {"C", local4, "", {}},
                                   }));
}

TEST(Input, CloseRemovesTheInstance) {
  Harness h;
  ASSERT_TRUE(h.startListening());
  h.send(status("A", 14'074'000));
  h.send(status("B", 7'074'000));
  // Both Statuses are handled before the Close, so the next Live differs only by A.
  ASSERT_TRUE(h.waitFor([&] { return h.rec.lives.size() == 2; }));
  h.send(closeMsg("A"));
  auto l = h.nextLive();
  ASSERT_EQ(l.instances.size(), 1u);
  EXPECT_EQ(l.instances[0].id, "B");
  h.send(closeMsg("B"));
  // With no instance and no list the Live is not Up.
  EXPECT_FALSE(h.nextLive().Up());
  // A Close of an unknown instance changes nothing.
  h.send(closeMsg("C"));
  ASSERT_TRUE(h.sync());
  // Four Lives: two Statuses and two Closes; the unknown Close adds none.
  EXPECT_EQ(h.rec.lives.size(), 4u);
}

TEST(Input, SilentInstancesAreSweptAfterTwoMinutes) {
  Harness h;
  ASSERT_TRUE(h.startListening());
  h.send(status("A", 14'074'000), "127.0.0.1");
  h.send(status("B", 7'074'000), "127.0.0.2");
  ASSERT_TRUE(h.waitFor([&] { return h.rec.lives.size() == 2; }));

  h.clock = t0 + 119s;
  // A heartbeat counts as hearing from B, so B's silence restarts at t0 + 119 s.
  h.send(heartbeat("B"), "127.0.0.2");
  ASSERT_TRUE(h.sync());
  h.clock = t0 + 120s;  // A has been silent for two minutes; B for one second
  // The next sweep tick, within 5 ms, sees A silent for exactly 120 s and drops it: reaching two
  // minutes is enough.
  auto l = h.nextLive();
  ASSERT_EQ(l.instances.size(), 1u);
  EXPECT_EQ(l.instances[0].id, "B");

  // 119.999 s after B's heartbeat, one millisecond short of the limit.
  h.clock = t0 + 238s + 999ms;
  ASSERT_TRUE(h.sync());
  h.io.run_for(30ms);  // several sweeps: B is not yet two minutes silent
  EXPECT_EQ(h.rec.lives.size(), 3u);
  // Exactly 120 s since B's heartbeat, so the next sweep drops the last instance.
  h.clock = t0 + 239s;
  EXPECT_FALSE(h.nextLive().Up());
}

TEST(Input, SpanListSendersKeepTheirInstances) {
  Harness h;
  ASSERT_TRUE(h.startListening());
  // The duplicate FT8 entry merges, JT65 is left out and FT4 at dial 0 is dropped, leaving two
  // spans, each 4,000 Hz up from its dial.
  h.send(spanListMsg(4000, {{"FT8", 7'074'000}, {"FT8", 7'074'000}, {"JT65", 7'076'000}, {"FT4", 0}, {"FT4", 7'047'500}}),
         "127.0.0.2");
  auto l = h.nextLive();
  ASSERT_EQ(l.lists.size(), 1u);
  EXPECT_EQ(l.lists[0], (List{make_address("127.0.0.2"),
                              {{"FT8", {7'074'000, 7'078'000}}, {"FT4", {7'047'500, 7'051'500}}}}));
  EXPECT_TRUE(l.instances.empty());
  EXPECT_TRUE(l.Up());

  // Its instances get no span of their own; others do.
  h.send(status("A", 7'074'000), "127.0.0.2");
  h.send(status("B", 14'074'000), "127.0.0.1");
  ASSERT_TRUE(h.waitFor([&] { return h.rec.lives.size() == 3; }));
  l = h.rec.lives.back();
  EXPECT_EQ(l.instances, (std::vector<Instance>{
                             {"B", local4, "FT8", {14'074'000, 14'077'000}},
                             {"A", make_address("127.0.0.2"), "FT8", {}},
                         }));
  // Instances' spans come first, then each list's, with no repeats.
  EXPECT_EQ(l.Spans(), (std::vector<Span>{{"FT8", {14'074'000, 14'077'000}},
                                          {"FT8", {7'074'000, 7'078'000}},
                                          {"FT4", {7'047'500, 7'051'500}}}));

  // The same list again is no change.
  h.send(spanListMsg(4000, {{"FT8", 7'074'000}, {"FT4", 7'047'500}}), "127.0.0.2");
  ASSERT_TRUE(h.sync());
  EXPECT_EQ(h.rec.lives.size(), 3u);

  // While the sender keeps sending lists, its silent instance stays.
  h.clock = t0 + 100s;
  h.send(spanListMsg(4000, {{"FT8", 7'074'000}, {"FT4", 7'047'500}}), "127.0.0.2");
  ASSERT_TRUE(h.sync());
  // B, last heard at t0, is swept; A has also been silent since t0 but stays because its sender's
  // list came at t0 + 100 s.
  h.clock = t0 + 200s;
  l = h.nextLive();  // B is gone, A stays
  EXPECT_EQ(l.instances, (std::vector<Instance>{{"A", make_address("127.0.0.2"), "FT8", {}}}));
  ASSERT_EQ(l.lists.size(), 1u);

  // The sender falls silent: the list and its instance go together.
  h.clock = t0 + 220s;
  // The list is now 120 s old, so it goes and A with it, leaving nothing.
  EXPECT_FALSE(h.nextLive().Up());
  EXPECT_TRUE(h.rec.bad.empty());
}

TEST(Input, TheHundredAndFirstInstanceOrSenderIsRefused) {
  Harness h;
  ASSERT_TRUE(h.startListening());
  // 100 instances, I0 to I99, all from one sender.
  for (int i = 0; i < 100; ++i) h.send(heartbeat(std::string("I").append(std::to_string(i))));
  ASSERT_TRUE(h.sync());
  EXPECT_TRUE(h.rec.bad.empty());
  // The 101st id is refused with a Bad and not added.
  h.send(heartbeat("I100"));
  ASSERT_TRUE(h.waitFor([&] { return h.rec.bad.size() == 1; }));
  EXPECT_EQ(h.rec.bad[0].first.Text(), "too many WSJT-X instances");
  EXPECT_EQ(h.rec.bad[0].second, local4);
  // Known instances still count; one that closes makes room.
  h.send(closeMsg("I5"));
  // After I5's Close there are 99, so I100 fits and no further Bad comes.
  h.send(heartbeat("I100"));
  ASSERT_TRUE(h.sync());
  EXPECT_EQ(h.rec.bad.size(), 1u);
  EXPECT_EQ(h.in.last().instances.size(), 100u);
}

TEST(Input, TheHundredAndFirstSenderIsRefused) {
  Harness h;
  ASSERT_TRUE(h.startListening());
  for (int i = 1; i <= 100; ++i) h.send(spanListMsg(3000, {{"FT8", 14'074'000}}), "127.0.0." + std::to_string(i));
  ASSERT_TRUE(h.sync());
  EXPECT_TRUE(h.rec.bad.empty());
  EXPECT_EQ(h.in.last().lists.size(), 100u);
  h.send(spanListMsg(3000, {{"FT8", 14'074'000}}), "127.0.0.101");
  // A heartbeat from an address not yet known counts as a new sender and is refused too.
  h.send(heartbeat("X"), "127.0.0.102");
  h.send(heartbeat("X"), "127.0.0.100");  // a known sender may add an instance
  ASSERT_TRUE(h.sync());
  ASSERT_EQ(h.rec.bad.size(), 2u);
  EXPECT_EQ(h.rec.bad[0].first.Text(), "too many WSJT-X instances");
  EXPECT_EQ(h.rec.bad[0].second, make_address("127.0.0.101"));
  EXPECT_EQ(h.rec.bad[1].second, make_address("127.0.0.102"));
  // Only X from .100 became an instance; the two refused datagrams added nothing.
  EXPECT_EQ(h.in.last().instances.size(), 1u);
}

TEST(Input, EqualLiveIsReportedOnce) {
  Harness h;
  ASSERT_TRUE(h.startListening());
  // A repeated Status, a heartbeat, a clear and a decode change nothing reported.
  h.send(status("A", 14'074'050));
  h.send(status("A", 14'074'050));
  h.send(heartbeat("A"));
  h.send(clear("A"));
  h.send(decode("A", "CQ Q1AAA FN42"));
  // Another dial with the same widened span reports the same Live.
  h.send(status("A", 14'074'060));
  ASSERT_TRUE(h.sync());
  EXPECT_EQ(h.rec.lives.size(), 1u);
  h.send(status("A", 14'074'000, "FT4"));
  EXPECT_EQ(h.nextLive().instances.at(0).mode, "FT4");
  EXPECT_EQ(h.rec.lives.size(), 2u);
}

TEST(Input, AddressesAndOrder) {
  Harness h;
  ASSERT_TRUE(h.startListening());
  bool v6 = true;
  try {
    // Z is expected only if this send succeeds.
    h.send(status("Z", 14'074'000), "::1");
  } catch (const boost::system::system_error&) {
    v6 = false;  // no IPv6 loopback here
  }
  h.send(status("b", 7'074'000), "127.0.0.2");
  h.send(status("B", 7'074'000), "127.0.0.2");
  h.send(status("B", 7'074'000), "127.0.0.10");
  h.send(status("A", 7'074'000), "127.0.0.10");
  ASSERT_TRUE(h.sync());
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& in : h.in.last().instances) got.emplace_back(in.from.to_string(), in.id);
  // By address, numerically so .2 before .10 and IPv4 before ::1 here, then by id in byte order so
  // "B" before "b".
  std::vector<std::pair<std::string, std::string>> want = {
      {"127.0.0.2", "B"}, {"127.0.0.2", "b"}, {"127.0.0.10", "A"}, {"127.0.0.10", "B"}};
  if (v6) want.emplace_back("::1", "Z");
  EXPECT_EQ(got, want);
  for (const auto& in : h.in.last().instances) {
    // No address comes out IPv4-mapped, though the socket is dual-stack.
    EXPECT_FALSE(in.from.is_v6() && in.from.to_v6().is_v4_mapped()) << in.from.to_string();
  }
}

TEST(Input, IPv4AloneWithoutIPv6) {
  Harness h;
  // Set before start, so listen opens an IPv4 socket only.
  h.in.ipv6 = false;
  ASSERT_TRUE(h.startListening());
  h.send(status("A", 14'074'000));
  auto l = h.nextLive();
  ASSERT_EQ(l.instances.size(), 1u);
  EXPECT_EQ(l.instances[0].from, local4);
}

TEST(Input, BadDatagramsAreReportedAndChangeNothing) {
  Harness h;
  ASSERT_TRUE(h.startListening());
  h.send(status("A", 14'074'000));
  h.nextLive();
  // A fixed seed makes the random datagram the same on each run.
  std::mt19937 rng(7);
  // Each is refused for its own reason: an empty datagram, bytes that are no message, a schema-4
  // header, a Status whose dial is out of range, a cut-short Decode and a span list the input
  // refuses.
  std::vector<std::string> bad = {
      "",
      "abc",
      "GET / HTTP/1.0\r\n\r\n",
      Writer().header(1, "A", 4).u64(1).str("FT8").bytes(),
      status("A", 300'000'000'001),
      decode(DecodeFields{}).substr(0, 40),
      std::string(spanHeader) + std::string("\x00\x00\x0f\xa0\x05", 5),
  };
  // 65,507 bytes, the largest UDP payload over IPv4, filled at random.
  std::string big(65'507, '\0');
  for (auto& c : big) c = static_cast<char>(rng());
  bad.push_back(big);
  std::string bigDecode = Writer().header(2, "A").boolean(true).u32(0).u32(0).f64(0).u32(0).str("~").u32(65'500).bytes();
  // Padded to the same largest size.
  bigDecode.resize(65'507, 'Q');
  bad.push_back(bigDecode);
  for (const auto& b : bad) h.send(b);
  ASSERT_TRUE(h.sync());
  // One Bad per datagram; sync has already removed its marker's.
  ASSERT_EQ(h.rec.bad.size(), bad.size());
  for (const auto& [err, from] : h.rec.bad) {
    EXPECT_TRUE(base::Is(err, errMagic) || base::Is(err, errShort) || base::Is(err, errSchema) ||
                base::Is(err, errDial))
        << err.Text();
    EXPECT_EQ(from, local4);
  }
  EXPECT_EQ(h.rec.bad[3].first.Text(), "schema 4, not 2 or 3");
  EXPECT_EQ(h.rec.bad[4].first.Text(), "dial frequency out of range");
  // Still only A's first Live, its span unchanged.
  EXPECT_EQ(h.rec.lives.size(), 1u);
  EXPECT_EQ(h.in.last().instances.at(0).span, (spot::Range{14'074'000, 14'077'000}));
}

TEST(Input, BusyPortIsReportedAndTriedAgain) {
  asio::io_context io;
  udp::socket blocker(io);
  // A dual-stack IPv6 socket on a free port, bound the way listen binds, so the input's own bind
  // on that port fails.
  blocker.open(udp::v6());
  blocker.set_option(asio::ip::v6_only(false));
  blocker.bind(udp::endpoint(udp::v6(), 0));
  Config cfg;
  cfg.port = blocker.local_endpoint().port();
  Harness h(cfg);
  h.start();
  // start returns after the first attempt, which failed.
  ASSERT_EQ(h.rec.listening.size(), 1u);
  EXPECT_EQ(h.rec.listening[0].Text(), "listen on UDP port " + std::to_string(cfg.port) + ": address already in use");
  // Another attempt comes after retryEvery, 20 ms here, and fails the same way while the blocker
  // holds the port.
  ASSERT_TRUE(h.waitFor([&] { return h.rec.listening.size() >= 2; }));
  EXPECT_TRUE(h.rec.listening[1]) << "still busy";
  blocker.close();
  // Once the port is free a later attempt succeeds, on the configured port.
  ASSERT_TRUE(h.waitFor([&] { return !h.rec.listening.back(); }));
  EXPECT_EQ(h.in.Port(), cfg.port);
  h.send(status("A", 14'074'000));
  EXPECT_TRUE(h.nextLive().Up());
}

TEST(Input, CancellingEndsRunAtOnce) {
  Harness h;
  ASSERT_TRUE(h.startListening());
  std::uint16_t port = h.in.Port();
  h.send(status("A", 14'074'000));
  h.nextLive();
  auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(h.stop());
  // Cancelling closes the socket, which ends the pending receive at once instead of waiting for a
  // datagram.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
  // The socket is closed: the port is free again.
  udp::socket again(h.io);
  again.open(udp::v6());
  again.set_option(asio::ip::v6_only(false));
  boost::system::error_code ec;
  // The error-code form of bind shows whether the input's socket still holds the port.
  again.bind(udp::endpoint(udp::v6(), port), ec);
  EXPECT_FALSE(ec) << ec.message();

  // Cancelled while waiting to try a busy port again.
  Config cfg;
  cfg.port = port;
  // again still holds the port, so this input's first attempt fails and it sleeps before retrying.
  Harness busy(cfg);
  // An hour's retry: stop returns in time only if cancelling ends the sleep.
  busy.in.retryEvery = 1h;
  busy.start();
  ASSERT_EQ(busy.rec.listening.size(), 1u);
  EXPECT_TRUE(busy.rec.listening[0]);
  ASSERT_TRUE(busy.stop());
}

// Without a socket: the union of spans and the plain steps.
TEST(Live, SpansUnion) {
  Live l;
  auto a = make_address("127.0.0.1"), b = make_address("127.0.0.2");
  l.instances = {{"A", a, "FT8", {14'074'000, 14'077'000}},
                 {"B", a, "FT8", {14'074'000, 14'077'000}},
                 {"C", a, "FT4", {14'074'000, 14'077'000}},
                 {"D", b, "", {}}};
  l.lists = {{a, {{"FT8", {14'074'000, 14'077'000}}, {"FT8", {7'074'000, 7'078'000}}}},
             {b, {{"FT8", {7'074'000, 7'078'000}}, {"FT8", {7'074'000, 7'078'100}}}}};
  // Deduplicated by mode and range: A and B share one FT8 span, C adds FT4, list a repeats it and
  // adds 7,074,000 to 7,078,000, list b repeats that and adds one to 7,078,100; D, with no mode,
  // adds nothing.
  EXPECT_EQ(l.Spans(), (std::vector<Span>{{"FT8", {14'074'000, 14'077'000}},
                                          {"FT4", {14'074'000, 14'077'000}},
                                          {"FT8", {7'074'000, 7'078'000}},
                                          {"FT8", {7'074'000, 7'078'100}}}));
  EXPECT_TRUE(Live{}.Spans().empty());
  EXPECT_FALSE(Live{}.Up());
  // Addr gives the port after a colon, with no host.
  EXPECT_EQ((Config{2237, "WSJT-X", 0, 0}).Addr(), ":2237");
}

TEST(Input, HandleWithoutASocket) {
  Recorder rec;
  Input in(Config{}, rec);
  // Config{} gives calibration 1, and both periods are 5 s until set.
  EXPECT_EQ(in.cfg().calibration, 1.0);
  EXPECT_EQ(in.sweepEvery, std::chrono::steady_clock::duration(5s));
  EXPECT_EQ(in.retryEvery, std::chrono::steady_clock::duration(5s));
  auto from = make_address("10.0.0.1");
  // handle and sweep take the time as an argument, so no clock is needed here.
  in.handle(status("A", 14'074'000), from, t0);
  // DX is skipped as a directed-CQ word and the six-character grid is cut to FN42.
  in.handle(decode("A", "CQ DX Q1AAA FN42AB"), from, t0 + 1s);
  EXPECT_TRUE(rec.spots.empty()) << "the steps never call the handler themselves";
  drain(in);
  ASSERT_EQ(rec.spots.size(), 1u);
  EXPECT_EQ(rec.spots[0].first, cqSpot("Q1AAA", 14'074'000));
  EXPECT_EQ(rec.lives.size(), 1u);
  // Only 119 s since A was last heard at t0 + 1 s, so it stays.
  in.sweep(t0 + 120s);
  drain(in);
  EXPECT_EQ(rec.lives.size(), 1u) << "seen at t0 + 1 s";
  // Exactly 120 s since t0 + 1 s, so A is swept.
  in.sweep(t0 + 121s);
  drain(in);
  ASSERT_EQ(rec.lives.size(), 2u);
  EXPECT_FALSE(rec.lives[1].Up());
  // tell queues no Live here, as nothing changed since the last report.
  in.tell();
  drain(in);
  EXPECT_EQ(rec.lives.size(), 2u);
}

TEST(Input, UnmapsIPv4MappedAddresses) {
  // An IPv4-mapped address becomes plain IPv4; other addresses come back unchanged.
  EXPECT_EQ(unmap(make_address("::ffff:192.0.2.7")), make_address("192.0.2.7"));
  EXPECT_EQ(unmap(make_address("::1")), make_address("::1"));
  EXPECT_EQ(unmap(make_address("192.0.2.7")), make_address("192.0.2.7"));
}

}  // namespace
}  // namespace tallywick::wsjtx

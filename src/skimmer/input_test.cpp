/*
 * Drives Input::Run against a scripted fake server on loopback in one io_context, records every
 * handler call as a line of text, and compares the sequence with the expected one. runInput builds
 * the Input with short timings and a fixed clock, spawns serve with one script per connection, and
 * runs the context until Run returns or a bound passes. Recorder cancels the context at the
 * expected final call, so a case stops right after its last event. The cancellation test cancels
 * from a timer instead and measures how long Run takes to return.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "skimmer/skimmer.hpp"
#include "spot/parse.hpp"

// GCC 12 warns about designated initializers that leave out members which
// have default initializers; the table below relies on those defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tallywick::skimmer {
namespace {

using namespace std::chrono_literals;
using asio::awaitable;
using asio::ip::tcp;
using Steady = std::chrono::steady_clock;
// as_tuple hands errors back as values, so a peer that closes ends a server step without throwing.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

// The fake skimmer: one script per accepted connection, in order. After the
// last script it listens on without accepting, so later dials wait.
struct Step {
  // Send writes text. Expect reads exactly text.size() bytes and compares them. Close closes the
  // socket. Hold reads and discards until a read fails.
  enum Kind { Send, Expect, Close, Hold } kind;
  std::string text;
};
Step send(std::string s) { return {Step::Send, std::move(s)}; }
Step expect(std::string s) { return {Step::Expect, std::move(s)}; }
const Step closeIt{Step::Close, ""};
const Step hold{Step::Hold, ""};  // stay open and silent, discarding what comes
using Script = std::vector<Step>;

// The acceptor is taken by value, so this coroutine frame owns it. Scripts are used in order, one
// per accepted connection, so Run's redial after a Down meets the next script.
awaitable<void> serve(tcp::acceptor acc, std::vector<Script> scripts) {
  for (auto& script : scripts) {
    auto [ec, sock] = co_await acc.async_accept(tuple);
    if (ec) co_return;
    for (auto& step : script) {
      if (step.kind == Step::Send) {
        co_await asio::async_write(sock, asio::buffer(step.text), tuple);
      } else if (step.kind == Step::Expect) {
        std::string got(step.text.size(), '\0');
        // async_read waits for the whole buffer or an error. On an early close, n falls short and
        // the substr shows just what arrived.
        auto [rec, n] = co_await asio::async_read(sock, asio::buffer(got), tuple);
        EXPECT_EQ(got.substr(0, n), step.text);
      } else if (step.kind == Step::Close) {
        // Closing without waiting for more makes Conn's ReadLine see the end of stream, which
        // shows up as the ended event.
        sock.close();
      } else {
        char buf[512];
        for (;;) {
          auto [rec, n] = co_await sock.async_read_some(asio::buffer(buf), tuple);
          if (rec) break;
        }
      }
    }
  }
  // A timer at the largest time point keeps this frame, and so the acceptor, alive until io stops.
  asio::steady_timer forever(acc.get_executor(), Steady::time_point::max());
  co_await forever.async_wait(tuple);
}

// Every Spot call must carry this time, because runInput replaces Input's clock with one that
// returns it.
const base::Time fixedTime = base::Time(std::chrono::seconds(1'700'000'000));

// Records every call as one text; cancels the input's context at the stop-th call.
struct Recorder : Handler {
  Recorder(base::Context c, std::size_t s) : ctx(std::move(c)), stop(s) {}
  void add(std::string e) {
    events.push_back(std::move(e));
    // stop 0 never matches, since the size is at least 1 after a push. Cancelling during the
    // handler call makes Run return once the session ends, with no further Down.
    if (events.size() == stop) ctx.Cancel();
  }
  awaitable<void> Connected(Identity id) override {
    add("connected " + id.Name() + " | " + id.signIn);
    co_return;
  }
  awaitable<void> Down(base::Error err) override {
    add("down " + err.Text());
    co_return;
  }
  awaitable<void> Rejected(std::string line, base::Error err) override {
    add("rejected " + err.Text() + " | " + line);
    co_return;
  }
  awaitable<void> Settings(skimmer::Settings s) override {
    // fmt prints the bool cqOnly as true or false.
    std::string e = fmt::format("settings vl={} cq={}", s.validation, s.cqOnly);
    for (auto& r : s.spans) e += fmt::format(" {}-{}", r.lo, r.hi);
    add(e);
    co_return;
  }
  awaitable<void> Spot(spot::Spot s, base::Time at) override {
    EXPECT_EQ(at, fixedTime);
    // The frequency comes out as the kHz column times 1000, so "14025.0" becomes 14025000.
    add(fmt::format("spot {} {} {} {}", s.call, s.freq, s.mode, s.snr));
    co_return;
  }
  base::Context ctx;
  std::size_t stop;
  std::vector<std::string> events;
};

struct Outcome {
  std::vector<std::string> events;
  bool returned = false;
  // Measured from the moment the timer fires to Run's return.
  std::optional<Steady::duration> cancelToReturn;  // when the test cancelled by a timer
};

struct Setup {
  std::vector<Script> conns;
  std::size_t stopAfter = 0;             // cancel at this handler call (0: never)
  std::optional<Steady::duration> cancelAfter;  // or cancel this long after the start
  Duration gone = 2s;
  Duration askEach = 1h;
  Duration retry = 10ms;
  spot::Freq offset = 0;
  std::string password;
  // Default: a fresh loopback port. keep holds sockets that must live as long as the listener.
  std::function<tcp::acceptor(asio::io_context&, std::vector<tcp::socket>& keep)> listener;
};

// bound caps the run. If Run never returns, returned stays false and the case fails instead of
// hanging.
Outcome runInput(Setup s, Steady::duration bound = 5s) {
  asio::io_context io;
  std::vector<tcp::socket> keep;
  auto acc = s.listener ? s.listener(io, keep) : tcp::acceptor(io, {asio::ip::address_v4::loopback(), 0});
  // Only the port is taken from the listener; the address is always IPv4 loopback.
  auto addr = fmt::format("127.0.0.1:{}", acc.local_endpoint().port());
  auto ctx = base::Context::Background(io.get_executor());
  Recorder rec(ctx, s.stopAfter);
  Input in(Config{addr, "N0CALL", s.password, s.offset}, rec);
  in.retry = s.retry;
  in.askEach = s.askEach;
  in.gone = s.gone;
  in.clock = [] { return fixedTime; };

  Outcome out;
  std::optional<Steady::time_point> cancelledAt;
  asio::co_spawn(io, serve(std::move(acc), std::move(s.conns)), asio::detached);
  asio::steady_timer cancel(io);
  if (s.cancelAfter) {
    cancel.expires_after(*s.cancelAfter);
    // ec is set only if the timer is aborted, and then the context must not be cancelled.
    cancel.async_wait([&](auto ec) {
      if (ec) return;
      cancelledAt = Steady::now();
      ctx.Cancel();
    });
  }
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        co_await in.Run(ctx);
        out.returned = true;
        if (cancelledAt) out.cancelToReturn = Steady::now() - *cancelledAt;
        // Stopping io makes run_for return at once, leaving serve's pending operations unfinished.
        io.stop();
      },
      [](std::exception_ptr e) {
        // Exceptions from Run are rethrown out of io.run_for, so they fail the test instead of
        // being lost.
        if (e) std::rethrow_exception(e);
      });
  io.run_for(bound);
  out.events = rec.events;
  return out;
}

const std::string banner = "CW Skimmer 2.1 is operated by N0CALL";
const std::string login = "N0CALL\r\n";
const std::string query = "SKIMMER/SETT\r\n";
// Down receives ReadLine's ErrEnded wrapped with "read".
const std::string ended = "down read: the other end closed the connection";

// A cluster line in the server's fixed columns.
std::string dx(std::string_view call, std::string_view khz, std::string_view comment) {
  // The widths place each field in its column. For khz "14025.0", "N0CALL-#:" plus the
  // right-aligned 10-wide field makes exactly 19 characters; the call is padded to 13, the comment
  // to 31, then the time.
  return fmt::format("DX de {:<19} {:<13}{:<31}{}", fmt::format("N0CALL-#:{:>10}", khz), call, comment, "1234Z");
}
const std::string spotLine = dx("K1ABC", "14025.0", "23 dB 25 WPM CQ");
// The mode comes before the SNR, which Parse reports as ErrModeFirst while still giving a usable
// spot.
const std::string modeFirst = dx("DL1XYZ", "7012.5", "CW 12 dB 30 WPM CQ");

// The server's lines, each ended by CR LF.
std::string lines(std::initializer_list<std::string> ls) {
  std::string out;
  for (const auto& l : ls) out += l + "\r\n";
  return out;
}
// Signs in: the login, the banner, and the first query at once.
Script signIn(Script rest) {
  // The order follows the Input: login first, then the banner, then an immediate query from the
  // ask task that starts once the banner is read.
  Script s{expect(login), send(lines({banner})), expect(query)};
  s.insert(s.end(), rest.begin(), rest.end());
  return s;
}

struct Case {
  std::string name;
  Setup setup;
  std::vector<std::string> want;  // every handler call; the test stops at the last
};

TEST(Input, Conversations) {
  const std::string connected = "connected CW Skimmer 2.1 | " + std::string(banner);
  // "DX de ", four odd bytes and 80 NULs make 90 bytes. The expected text is taken from
  // spot::Parse itself, so the case holds whatever message Parse gives.
  const std::string binaryDX = "DX de " + std::string("\0\x01\xff\xfe", 4) + std::string(80, '\0');
  // Notes on the cases. A second banner after sign-in is skipped as a non-spot. 4096 'x' plus LF
  // is 4097 bytes, one more than BufferSize, while 4095 plus LF just fits. Only trailing CRs are
  // stripped. "vl2  7000-7040" parses equal to "vl2 7000-7040" and is not reported again, but a
  // new connection reports afresh. The offset of 100 shifts both span ends and the spot.
  const std::vector<Case> cases = {
      {"prompt, then banner, then lines",
       {.conns = {{send("Please enter your callsign: "), expect(login),
                   send("\r\nHello N0CALL\r\n" + lines({banner})), expect(query),
                   send(lines({spotLine, banner, dx("W1AW", "7025.55", "-5 dB 45 BPS")})), closeIt}}},
       {connected, "spot K1ABC 14025000 CW 23", "spot W1AW 7025550 RTTY -5", ended}},
      {"login with password in one write",
       {.conns = {{expect("N0CALL\r\nsecret\r\n"), send(lines({banner})), expect(query), closeIt}},
        .password = "secret"},
       {connected, ended}},
      {"queries every askEach",
       {.conns = {signIn({expect(query), expect(query), closeIt})}, .askEach = 30ms},
       {connected, ended}},
      {"no banner", {.conns = {{expect(login), send(lines({"Welcome"})), hold}}, .gone = 100ms},
       {"down no sign-in banner from the skimmer"}},
      {"banner-like line without skimmer",
       {.conns = {{expect(login), send(lines({"Cluster 2.1 is operated by N0CALL"})), hold}}, .gone = 100ms},
       {"down no sign-in banner from the skimmer"}},
      {"silence after sign-in", {.conns = {signIn({hold})}, .gone = 100ms},
       {connected, "down read: timed out after 100ms"}},
      {"server closes before the banner", {.conns = {{expect(login), closeIt}}}, {ended}},
      {"over-long line", {.conns = {signIn({send(std::string(4096, 'x') + "\n")})}},
       {connected, "down read: a line longer than 4096 bytes"}},
      {"a megabyte without a line end", {.conns = {{send(std::string(1 << 20, 'x'))}}},
       {"down read: a line longer than 4096 bytes"}},
      {"a line that just fits, CRs kept inside and dropped at the end",
       {.conns = {{send(std::string(4095, 'x') + "\n"), expect(login),
                   send("CW Skimmer\r2.1 is operated by N0CALL\r\r\n"), expect(query), closeIt}}},
       {"connected CW Skimmer\r2.1 | CW Skimmer\r2.1 is operated by N0CALL", ended}},
      {"unfinished last line is dropped", {.conns = {signIn({send(spotLine), closeIt})}}, {connected, ended}},
      {"malformed and good SETT replies",
       {.conns = {signIn({send(lines({"SETT: x1 7000-7040", "SETT: vl1 7000-7040, 14000", "SETT: vl1 7000-7040"})),
                          closeIt})}},
       {connected, "rejected SETT reply with no validation level | SETT: x1 7000-7040",
        "rejected SETT reply with span \"14000\" | SETT: vl1 7000-7040, 14000",
        "settings vl=1 cq=false 7000000-7040000", ended}},
      {"equal SETT replies once per connection",
       {.conns = {signIn({send(lines({"SETT: vl2 7000-7040", "SETT: vl2  7000-7040", "SETT: vl2 CQ 7000-7040",
                                      "SETT: vl2 7000-7040"})),
                          closeIt}),
                  signIn({send(lines({"SETT: vl2 7000-7040", "SETT: vl2 7000-7040"})), closeIt})}},
       {connected, "settings vl=2 cq=false 7000000-7040000", "settings vl=2 cq=true 7000000-7040000",
        "settings vl=2 cq=false 7000000-7040000", ended, connected, "settings vl=2 cq=false 7000000-7040000",
        ended}},
      {"base offset moves spots and spans",
       {.conns = {signIn({send(lines({"SETT: vl2 CQ 7000-7040, 14000-14070", spotLine})), closeIt})},
        .offset = 100},
       {connected, "settings vl=2 cq=true 7000100-7040100 14000100-14070100", "spot K1ABC 14025100 CW 23", ended}},
      {"mode first: rejected, then the spot",
       {.conns = {signIn({send(lines({modeFirst})), closeIt})}},
       {connected, "rejected the mode is before the SNR | " + modeFirst, "spot DL1XYZ 7012500 CW 12", ended}},
      {"greetings and chatter after sign-in give nothing",
       {.conns = {signIn({send(lines({"Hello N0CALL", "", banner, "N0CALL de SKIMMER >", "DX de"})), closeIt})}},
       {connected, ended}},
      {"malformed spot lines are rejected, the connection kept",
       {.conns = {signIn({send(lines({"DX de N0CALL", binaryDX, spotLine})), closeIt})}},
       {connected, "rejected 70 characters or fewer | DX de N0CALL",
        "rejected " + spot::Parse(binaryDX).second.Text() + " | " + binaryDX, "spot K1ABC 14025000 CW 23",
        ended}},
      {"binary, NULs and lone CRs",
       {.conns = {signIn({send(std::string("\0\0\x01\xff\r\r\x80garbage\r\n\n\n\r", 19) +
                               std::string(3000, '\r') + "\n" + lines({spotLine})),
                          closeIt})}},
       {connected, "spot K1ABC 14025000 CW 23", ended}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto setup = c.setup;
    // Cancelling at the last expected call ends each case there. When that call is the Down, Run's
    // retry Sleep sees the cancelled context and returns.
    setup.stopAfter = c.want.size();
    auto out = runInput(setup);
    EXPECT_TRUE(out.returned);
    EXPECT_EQ(out.events, c.want);
  }
}

// A listener whose accept queue is full: a dial to it waits for an answer
// that does not come.
tcp::acceptor fullListener(asio::io_context& io, std::vector<tcp::socket>& keep) {
  // listen(0) with one connected socket fills the accept queue, so a further dial gets no answer.
  // keep holds that socket for as long as the listener lives; dropping it would free the queue.
  tcp::acceptor acc(io);
  acc.open(tcp::v4());
  acc.bind({asio::ip::address_v4::loopback(), 0});
  acc.listen(0);
  keep.emplace_back(io).connect(acc.local_endpoint());  // fills the queue
  return acc;
}

TEST(Input, DialTimesOut) {
  // Stopping at the first call catches the dial's Down. The port is not known in advance, so only
  // the prefix and the suffix are checked.
  auto out = runInput({.stopAfter = 1, .gone = 100ms, .listener = fullListener});
  ASSERT_EQ(out.events.size(), 1u);
  EXPECT_TRUE(out.events[0].starts_with("down dial 127.0.0.1:")) << out.events[0];
  EXPECT_TRUE(out.events[0].ends_with(": timed out after 100ms")) << out.events[0];
}

TEST(Input, CancelEndsEveryStateAtOnce) {
  const std::string connected = "connected CW Skimmer 2.1 | " + std::string(banner);
  // want lists the calls made before the cancel at 100ms. It is empty while dialing or awaiting
  // the banner, and a single Down is expected for the close before a one-hour retry.
  const std::vector<Case> cases = {
      {"dialing", {.gone = 1h, .listener = fullListener}, {}},
      {"connected, waiting for the banner", {.conns = {{expect(login), hold}}, .gone = 1h}, {}},
      {"signed in", {.conns = {signIn({hold})}, .gone = 1h}, {connected}},
      {"waiting to retry", {.conns = {signIn({closeIt})}, .retry = 1h}, {connected, ended}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto setup = c.setup;
    setup.cancelAfter = 100ms;
    auto out = runInput(setup);
    EXPECT_TRUE(out.returned);
    EXPECT_EQ(out.events, c.want);  // no Down after the cancellation, no redial
    ASSERT_TRUE(out.cancelToReturn.has_value());
    // Every wait in these cases lasts an hour, so returning within 500ms shows the cancel ended
    // it.
    EXPECT_LT(*out.cancelToReturn, 500ms);  // against durations of an hour
  }
}

}  // namespace
}  // namespace tallywick::skimmer

/*
 * Drives the Legacy client against a test HTTP server whose handler picks each answer from the
 * request target, then checks error texts, the parsed Reply and the requests the server recorded.
 * Every exchange goes through run, which gives one coroutine a fresh io_context with a time bound,
 * and the spots and sendID helpers wrap the two main calls so a test reads as plain calls. The
 * fixture's client allows 400 ms for an ID and 300 ms for other posts, so the time-limit test ends
 * quickly. Tests that need longer waits build their own Legacy with larger limits.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/testing.hpp"
#include "http/fake_server.hpp"
#include "qev/fake_auth.hpp"
#include "qev/qev.hpp"

namespace tallywick::qev {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Nanoseconds since the clock's epoch; 1765700000123000000 ns goes out in the spots body as
// "tm":1765700000.123, whole seconds with a millisecond fraction.
base::Time at(std::int64_t ns) { return base::Time(std::chrono::nanoseconds(ns)); }

// A CQ spot at 14025100 Hz, which the expected body carries as "14025.10" kilohertz with two
// decimals; the no-tag test passes one with an empty call.
Spot cwSpot(std::string call) {
  Spot s;
  s.call = std::move(call);
  s.freq = 14025100;
  s.snr = 15;
  s.speed = "22";
  s.mode = "CW";
  s.cq = true;
  s.type = spot::Type::CQSpot;
  return s;
}

// One CW span of 14000000 to 14070000 Hz, which the expected ID body shows as "14000.0-14070.0" in
// both bandLimits and cWBandLimits; the sign-in "Q1ABC-1" appears there as "Q1ABC 1".
ID someID() {
  ID id;
  id.spotterID = "Q1ABC";
  id.signIn = "Q1ABC-1";
  id.version = "2.1";
  id.skimPort = "7300";
  id.spans = {{{14000000, 14070000}, "CW"}};
  return id;
}

// A Legacy client against a fake central server, with short time limits.
class LegacyTest : public ::testing::Test {
 protected:
  // The shared http client is started for each test; run passes http.Stop to RunWithContext as its
  // last argument.
  void SetUp() override { http.Start(); }

  // Runs body on a fresh io_context, bounded; a cancelAfter above zero ends
  // the context passed to body after that long.
  void run(std::function<asio::awaitable<void>(base::Context)> body, std::chrono::milliseconds cancelAfter = 0ms) {
    // Ten seconds is the outer bound on any one exchange; "did not finish" is the text given if it
    // is reached.
    base::testing::RunWithContext(body, cancelAfter, 10s, "did not finish", [this] { http.Stop(); });
  }

  // With the fixture's client, or with another (longer time limits).
  base::Error spots(const std::string& url, std::vector<Spot> batch, Legacy* with = nullptr) {
    // Only a reference is taken, so a caller's Legacy must outlive the call.
    Legacy& c = with ? *with : client;
    base::Error out;
    // The lambda captures out and batch by reference, so out holds the result only if run returns
    // after the coroutine has finished.
    run([&](base::Context ctx) -> asio::awaitable<void> {
      // The spotter, time and synced flag are fixed: synced true shows as "nTP":true in the body.
      out = co_await c.SendSpots(ctx, url, "Q1ABC", at(1765700000123000000), true, std::move(batch));
    });
    return out;
  }

  base::Result<Reply> sendID(const std::string& url, ID id, Legacy* with = nullptr) {
    Legacy& c = with ? *with : client;
    base::Result<Reply> out;
    run([&](base::Context ctx) -> asio::awaitable<void> { out = co_await c.SendID(ctx, url, std::move(id)); });
    return out;
  }

  // Declared before client, which keeps a reference to it.
  http::Client http;
  std::shared_ptr<fake::Auth> auth = std::make_shared<fake::Auth>();
  // Both the ID limit and the post limit are shortened here so timeouts show within a second.
  Legacy client{auth, http, 400ms, 300ms};
};

// An empty reason leaves the status phrase to the server: a 500 with no reason reads "500 Internal
// Server Error" in the next test.
http::fake::Answer answer(int status, std::string body, std::string reason = "") {
  http::fake::Answer a;
  a.status = status;
  a.body = std::move(body);
  a.reason = std::move(reason);
  return a;
}

// The ID answer must be parsed into interval and limit, and all three messages must be JSON POSTs
// under the base path.
TEST_F(LegacyTest, PostsEachMessageToItsPathAsJSON) {
  http::fake::Server srv([](const http::fake::Seen& s) {
    return answer(200, s.target == "/qev/id.php" ? R"({"serverUploadInterval": 20, "Limit3Min": 50})" : "ok");
  });
  // The base URL may carry a path: "/id.php" and "/s.php" are appended to "/qev".
  std::string base = srv.URL() + "/qev";
  auto [reply, idErr] = sendID(base, someID());
  ASSERT_FALSE(idErr) << idErr.Text();
  EXPECT_EQ(reply.interval, 20);
  EXPECT_EQ(reply.limit, 50);

  ASSERT_FALSE(spots(base, {cwSpot("Q2BBB")}));
  base::Error logErr;
  run([&](base::Context ctx) -> asio::awaitable<void> {
    logErr = co_await client.SendLog(ctx, base, "Q1ABC", at(1765700000000000000), false, "over the limit");
  });
  ASSERT_FALSE(logErr) << logErr.Text();

  auto seen = srv.Requests();
  ASSERT_EQ(seen.size(), 3u);
  // The log post goes to the same s.php as spots; only its "t" field sets it apart.
  std::vector<std::string> paths = {"/qev/id.php", "/qev/s.php", "/qev/s.php"};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].target, paths[i]);
    EXPECT_EQ(seen[i].Get("Content-Type"), "application/json");
  }
  // The bodies byte for byte (their layout is covered in detail by the wire tests).
  EXPECT_EQ(seen[0].body,
            R"({"t":"id","skimCall":"Q1ABC","skimGrid":"","skimName":"","skimQth":"","skimVersion":"2.1",)"
            R"("tlwVersion":"Tlw_v7.0b4","skimSignIn":"Q1ABC 1","SkimPort":"7300","showIP":"0",)"
            R"("bandLimits":"14000.0-14070.0","mIXEDBandLimits":"","cWBandLimits":"14000.0-14070.0",)"
            R"("rTTYBandLimits":"","fTBandLimits":"","justCQ":"0","skimValLevel":"","masterSCPFilter":"0",)"
            R"("ClockNtp":false,"ClockNtpDiff":0,"fingerPrint":"0123456789abcdef0123456789abcdef",)"
            R"("shortHash":"1a2b3c4d"})");
  // The 123000000 ns fraction of at() becomes ".123" in "tm".
  EXPECT_EQ(seen[1].body, R"({"t":"s","e":"Q1ABC","tlw":"Tlw_v7.0b4","fp":"0123456789abcdef0123456789abcdef",)"
                          R"("nTP":true,"tm":1765700000.123,"h":"5e6f7a8b",)"
                          R"("s":[["14025.10","Q2BBB","1","15","22","0","1","","D:"]]})");
  // An exact second gives "tm" without a fraction, and synced false gives "nTP":false.
  EXPECT_EQ(seen[2].body,
            R"({"t":"log","e":"Q1ABC","msg":"over the limit","nTP":false,"tm":1765700000,"h":"9c0d1e2f"})");
}

// An empty sign-in, a batch holding a spot with no call, an empty batch and an empty log message
// must each fail with ErrNoTag; zero connections proves none reached the server.
TEST_F(LegacyTest, NoTagMeansNoRequest) {
  http::fake::Server srv([](const http::fake::Seen&) { return answer(200, "{}"); });
  auto id = someID();
  id.signIn = "";
  auto [reply, err] = sendID(srv.URL(), id);
  EXPECT_EQ(err.Text(), "no tag for the message: not posted");
  EXPECT_TRUE(base::Is(spots(srv.URL(), {cwSpot("Q2BBB"), cwSpot("")}), ErrNoTag));
  EXPECT_TRUE(base::Is(spots(srv.URL(), {}), ErrNoTag));
  base::Error logErr;
  run([&](base::Context ctx) -> asio::awaitable<void> {
    logErr = co_await client.SendLog(ctx, srv.URL(), "Q1ABC", at(0), false, "");
  });
  EXPECT_TRUE(base::Is(logErr, ErrNoTag));
  EXPECT_EQ(srv.Connections(), 0u);
}

TEST_F(LegacyTest, AStatusOutsideTwoHundredsIsAnError) {
  http::fake::Server srv([](const http::fake::Seen& s) {
    // With no path on the base URL, the ID target is plain "/id.php"; its 503 carries a valid JSON
    // body that must still not be read.
    if (s.target == "/id.php") return answer(503, R"({"serverEpoch": 1})", "Busy Right Now");
    return answer(500, "broken");
  });
  EXPECT_EQ(spots(srv.URL(), {cwSpot("Q2BBB")}).Text(), "QEV answered 500 Internal Server Error");
  auto [reply, err] = sendID(srv.URL(), someID());
  EXPECT_EQ(err.Text(), "QEV answered 503 Busy Right Now");
  // On a status error the Reply stays empty.
  EXPECT_EQ(reply, Reply{});
}

TEST_F(LegacyTest, UnreadableAndOverlongReplies) {
  http::fake::Server srv([](const http::fake::Seen& s) {
    // A float where a whole number belongs; the client prefixes the reader's text with "ID reply:
    // ".
    if (s.target == "/bad/id.php") return answer(200, R"({"serverUploadInterval": 60.5})");
    if (s.target == "/html/id.php") return answer(200, "<html>hello</html>");
    // A valid reply padded past 1 MiB: cut there, it no longer reads.
    return answer(200, R"({"serverEpoch": 1, "pad": ")" + std::string(2 << 20, ' ') + "\"}");
  });
  auto [r1, e1] = sendID(srv.URL() + "/bad", someID());
  EXPECT_EQ(e1.Text(), "ID reply: serverUploadInterval: 60.5 is not a whole number");
  auto [r2, e2] = sendID(srv.URL() + "/html", someID());
  // rfind at position 0 tests that the text starts with the prefix.
  EXPECT_EQ(e2.Text().rfind("ID reply: parse error", 0), 0u) << e2.Text();
  // Two megabytes take a while under the sanitizers: time enough for them.
  Legacy patient(auth, http, 9s, 9s);
  // The 2 << 20 byte body is cut at the 1 MiB read limit, losing its closing quote and brace, so
  // it no longer parses.
  auto [r3, e3] = sendID(srv.URL() + "/long", someID(), &patient);
  EXPECT_EQ(e3.Text().rfind("ID reply: parse error", 0), 0u) << e3.Text();
  EXPECT_EQ(r3, Reply{});
  // A long answer to spots is read up to the limit and dropped: success.
  EXPECT_FALSE(spots(srv.URL() + "/long", {cwSpot("Q2BBB")}, &patient));
}

TEST_F(LegacyTest, TimeLimitsAndCancellation) {
  // hang makes the server keep the connection open without answering.
  http::fake::Server srv([](const http::fake::Seen&) {
    http::fake::Answer a;
    a.hang = true;
    return a;
  });
  auto start = SteadyClock::now();
  auto err = spots(srv.URL(), {cwSpot("Q2BBB")});
  auto took = SteadyClock::now() - start;
  EXPECT_TRUE(base::Is(err, http::ErrTimeout)) << err.Text();
  // The spots limit is 300 ms; 290 allows for timer slack, and 2 s caps it well below the ID
  // limit.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 2s);

  start = SteadyClock::now();
  auto [reply, idErr] = sendID(srv.URL(), someID());
  took = SteadyClock::now() - start;
  EXPECT_TRUE(base::Is(idErr, http::ErrTimeout)) << idErr.Text();
  // The ID limit is 400 ms.
  EXPECT_GE(took, 390ms);

  // A context that ends cuts the wait short, well before the limit.
  Legacy patient(auth, http, 30s, 30s);
  base::Error cancelled;
  start = SteadyClock::now();
  run(
      [&](base::Context ctx) -> asio::awaitable<void> {
        std::vector<Spot> batch = {cwSpot("Q2BBB")};
        cancelled = co_await patient.SendSpots(ctx, srv.URL(), "Q1ABC", at(0), true, std::move(batch));
      },
      100ms);
  took = SteadyClock::now() - start;
  EXPECT_TRUE(base::Is(cancelled, http::ErrCancelled)) << cancelled.Text();
  // Well under 300 ms shows the cancellation, not a limit, ended it.
  EXPECT_LT(took, 300ms);
  // Waits up to 2 s for the server to count three requests dropped by the client: the two timeouts
  // and the cancelled post.
  EXPECT_TRUE(srv.WaitAbandoned(3, 2s));
}

TEST_F(LegacyTest, ABadBaseURLFailsWithoutTraffic) {
  // With no scheme, "/id.php" is joined on before the address is checked, so the error quotes the
  // joined text; no server is started.
  auto [reply, err] = sendID("qev.example.org", someID());
  EXPECT_EQ(err.Text(), "\"qev.example.org/id.php\" is not a web address");
}

}  // namespace
}  // namespace tallywick::qev

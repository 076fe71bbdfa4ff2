// One node with real parts on loopback: a scripted skimmer server, the real
// skimmer input, the real upload protocol over the real HTTP client against a
// fake central server.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <gmock/gmock.h>

#include "http/fake_server.hpp"
#include "node/harness.hpp"
#include "qev/fake_auth.hpp"

namespace tallywick::node::test {
namespace {

using asio::ip::tcp;
using ::testing::HasSubstr;
// Makes each co_await return an (error, result) tuple instead of throwing, so the script below can
// check errors and end quietly.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

// A cluster line in CW Skimmer's fixed columns.
std::string dx(std::string_view call, std::string_view khz, std::string_view comment) {
  // The spotter field is Q1AAA-#: followed by the kHz right-aligned in 10 columns and padded to
  // 19; the call takes 13 columns and the comment 31, then the time.
  return fmt::format("DX de {:<19} {:<13}{:<31}{}\r\n", fmt::format("Q1AAA-#:{:>10}", khz), call, comment, "1017Z");
}

TEST(LoopbackTest, SkimmerSpotTravelsToTheCentralServer) {
  Harness h;
  http::fake::Server central([](const http::fake::Seen& s) {
    http::fake::Answer a;
    if (s.target == "/qev/id.php") {
      // The ID answer sets a one-second upload interval; every other request, the spot upload
      // included, is answered with ok.
      a.body = R"({"spotSettings":[{"startFreq":14000,"endFreq":14070,"cq":true,"de":true,"bcn":false,)"
               R"("modes":"CW"}],"serverUploadInterval":1,"Limit3Min":100})";
    } else {
      a.body = "ok";
    }
    return a;
  });
  http::Client web;
  web.Start();
  qev::Legacy legacy(std::make_shared<qev::fake::Auth>(), web, 3s, 3s);

  tcp::acceptor acc(h.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto port = acc.local_endpoint().port();
  h.use = &legacy;
  h.cfg.url = central.URL() + "/qev";
  h.cfg.inputs = {skimmer::Config{fmt::format("127.0.0.1:{}", port), "Q1AAA", "", 0}};
  h.opts.telnet = nullptr;  // the real skimmer input
  // apply() starts the tick at interval times opts.second, so the 1 s interval becomes a 10 ms
  // period.
  h.opts.second = 10ms;     // the server's 1 s interval passes in 10 ms
  h.opts.retry = 50ms;

  std::vector<std::string> heard;  // what the skimmer server read
  asio::co_spawn(
      h.io,
      [&]() -> awaitable<void> {
        auto [aerr, sock] = co_await acc.async_accept(tuple);
        if (aerr) co_return;
        std::string in;
        // The input sends its login line first and gets the banner back; its second line asks for
        // the settings.
        for (int i = 0; i < 2; ++i) {
          auto [rerr, n] = co_await asio::async_read_until(sock, asio::dynamic_buffer(in), "\r\n", tuple);
          if (rerr) co_return;
          heard.push_back(in.substr(0, n));
          in.erase(0, n);
          if (i == 0) {
            std::string banner = "CW Skimmer 2.1 is operated by Q1AAA\r\n";
            co_await asio::async_write(sock, asio::buffer(banner), tuple);
          }
        }
        // settings() calls sendID, so this line starts the first ID exchange, which carries the
        // 14000-14070 span.
        std::string sett = "SETT: vl2 14000-14070\r\n";
        co_await asio::async_write(sock, asio::buffer(sett), tuple);
        // gotReply sets accepted and runs apply in the same event, so once accepted is seen, the
        // reply's interval is already in force when the spot arrives.
        bool ok = co_await h.until([&] { return h.n->accepted; });
        EXPECT_TRUE(ok) << "the node's ID was not accepted";
        std::string line = dx("Q2BBB", "14025.0", "23 dB 25 WPM CQ");
        co_await asio::async_write(sock, asio::buffer(line), tuple);
        // Returning would close the socket; downed() would then drop the input's settings and send
        // an ID without its span.
        co_await h.ctx.Done();
      },
      asio::detached);

  auto err = h.run([&]() -> awaitable<void> {
    bool posted = co_await h.until([&] {
      for (const auto& r : central.Requests())
        if (r.target == "/qev/s.php") return true;
      return false;
    });
    EXPECT_TRUE(posted) << "no spots reached the central server";
    co_await h.until([&] { return h.watch->resultOf(1) == "sent"; });
  });
  web.Stop();
  ASSERT_FALSE(err) << err.Text();

  EXPECT_THAT(heard, ::testing::ElementsAre("Q1AAA\r\n", "SKIMMER/SETT\r\n"));
  auto requests = central.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/qev/id.php");
  EXPECT_THAT(requests[0].body, HasSubstr(R"("skimSignIn":"CW Skimmer 2.1 is operated by Q1AAA")"));
  // SkimPort is the port part of the input's address, as portOf takes it.
  EXPECT_THAT(requests[0].body, HasSubstr(fmt::format(R"("SkimPort":"{}")", port)));
  // The span is marked CW because the input's software name does not start with RTTY or RCK.
  EXPECT_THAT(requests[0].body, HasSubstr(R"("cWBandLimits":"14000.0-14070.0")"));
  const http::fake::Seen* spots = nullptr;
  for (const auto& r : requests)
    if (r.target == "/qev/s.php") spots = &r;
  ASSERT_NE(spots, nullptr);
  EXPECT_EQ(spots->Get("Content-Type"), "application/json");
  EXPECT_THAT(spots->body, HasSubstr(R"({"t":"s","e":"Q1AAA",)"));
  // The 14025.0 kHz from the DX line appears with two decimals, alongside the 23 dB and the 25
  // WPM.
  EXPECT_THAT(spots->body, HasSubstr(R"("s":[["14025.00","Q2BBB","1","23","25","0","1","","D:"]]})"));
  EXPECT_EQ(h.watch->resultOf(1), "sent");
  EXPECT_TRUE(h.logged("msg=\"skimmer connected\""));
}

}  // namespace
}  // namespace tallywick::node::test

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/testing.hpp"
#include "http/fake_server.hpp"
#include "http/http.hpp"

namespace tallywick::http {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

struct Outcome {
  Response resp;
  base::Error err;
  std::chrono::milliseconds took{0};
};

// Runs one request on a fresh io_context; cancelAfter > 0 cancels its
// context after that long. Fails the test (and stops the client, so nothing
// is posted to a dead io_context) if it does not end within limit.
Outcome fetch(Client& c, Request r, std::chrono::milliseconds cancelAfter = 0ms,
              std::chrono::milliseconds limit = 10s) {
  Outcome out;
  std::function<asio::awaitable<void>(base::Context)> body = [&](base::Context ctx) -> asio::awaitable<void> {
    auto start = SteadyClock::now();
    auto [resp, err] = co_await c.Do(ctx, std::move(r));
    out.took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
    out.resp = std::move(resp);
    out.err = err;
  };
  base::testing::RunWithContext(body, cancelAfter, limit, "request did not end", [&] { c.Stop(); });
  return out;
}

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  r.timeout = 5s;
  return r;
}

class HTTP : public ::testing::Test {
 protected:
  void SetUp() override { client.Start(); }
  Client client;
};

TEST_F(HTTP, PostSendsBodyAndHeadersAndReadsTheAnswer) {
  fake::Server srv([](const fake::Seen&) {
    fake::Answer a;
    a.status = 201;
    a.headers = {{"X-Test", "yes"}};
    a.body = "made";
    return a;
  });
  Request r = get(srv.URL() + "/s.php?x=1");
  r.method = "POST";
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::string(5000, 'a');  // long enough that a "100 Continue" wait would show
  auto out = fetch(client, r);
  ASSERT_FALSE(out.err) << out.err.Text();
  EXPECT_EQ(out.resp.status, 201);
  EXPECT_EQ(out.resp.statusText, "201 Created");
  EXPECT_EQ(out.resp.Get("x-test"), "yes");
  EXPECT_EQ(out.resp.body, "made");
  EXPECT_LT(out.took, 900ms);
  auto seen = srv.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/s.php?x=1");
  EXPECT_EQ(seen[0].Get("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].Get("Expect"), "");
  EXPECT_EQ(seen[0].body, r.body);

  // A body without a type goes without one, not as a form.
  r.headers.clear();
  out = fetch(client, r);
  ASSERT_FALSE(out.err) << out.err.Text();
  EXPECT_EQ(srv.Requests().back().Get("Content-Type"), "");
}

TEST_F(HTTP, StatusTextKeepsTheServersReasonOrUsesTheStandardOne) {
  struct Case {
    int status;
    std::string reason;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{{503, "", "503 Service Unavailable"},
                                         {500, "Oops Here", "500 Oops Here"},
                                         {404, "", "404 Not Found"}}) {
    fake::Server srv([&](const fake::Seen&) {
      fake::Answer a;
      a.status = c.status;
      a.reason = c.reason;
      a.body = "why";
      return a;
    });
    auto out = fetch(client, get(srv.URL() + "/"));
    ASSERT_FALSE(out.err) << out.err.Text();
    EXPECT_EQ(out.resp.status, c.status);
    EXPECT_EQ(out.resp.statusText, c.want);
    EXPECT_EQ(out.resp.body, "why");
  }
}

TEST_F(HTTP, TimeLimitEndsAnUnansweredRequest) {
  fake::Server srv([](const fake::Seen&) {
    fake::Answer a;
    a.hang = true;
    return a;
  });
  Request r = get(srv.URL() + "/slow");
  r.timeout = 300ms;
  auto out = fetch(client, r);
  ASSERT_TRUE(base::Is(out.err, ErrTimeout)) << out.err.Text();
  EXPECT_EQ(out.err.Text(), "Get \"" + srv.URL() + "/slow\": timed out after 300ms");
  EXPECT_GE(out.took, 290ms);
  EXPECT_LT(out.took, 2s);
  EXPECT_TRUE(srv.WaitAbandoned(1, 2s));
}

TEST_F(HTTP, CancellingTheContextEndsTheRequestAtOnce) {
  fake::Server srv([](const fake::Seen&) {
    fake::Answer a;
    a.hang = true;
    return a;
  });
  Request r = get(srv.URL() + "/slow");
  r.timeout = 30s;
  auto out = fetch(client, r, 200ms);
  ASSERT_TRUE(base::Is(out.err, ErrCancelled)) << out.err.Text();
  EXPECT_GE(out.took, 190ms);
  EXPECT_LT(out.took, 400ms);
  // The connection is closed, not left to the time limit.
  EXPECT_TRUE(srv.WaitAbandoned(1, 1s));
  // The client still works afterwards.
  fake::Server ok([](const fake::Seen&) { return fake::Answer{}; });
  EXPECT_FALSE(fetch(client, get(ok.URL())).err);
}

TEST_F(HTTP, AContextEndedBeforehandSendsNothing) {
  fake::Server srv([](const fake::Seen&) { return fake::Answer{}; });
  asio::io_context io;
  auto ctx = base::Context::Background(io.get_executor());
  ctx.Cancel();
  base::Error err;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { err = (co_await client.Do(ctx, get(srv.URL()))).second; },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run_for(2s);
  EXPECT_TRUE(base::Is(err, ErrCancelled)) << err.Text();
  EXPECT_EQ(srv.Connections(), 0u);
}

TEST(HTTPGuard, LoopbackOnlyRefusesOtherAddressesWithoutConnecting) {
  std::atomic<int> asked{0};
  Options opts;
  opts.guard = [&, inner = LoopbackOnly()](const Dial& d) {
    ++asked;
    return inner(d);
  };
  Client client(opts);
  client.Start();
  // Unroutable test addresses: a connection attempt would hang until the limit.
  for (std::string target : {"192.0.2.1", "10.255.255.1"}) {
    Request r = get("http://" + target + "/x");
    r.timeout = 5s;
    auto out = fetch(client, r);
    EXPECT_EQ(out.err.Text(), target + ":80 is not this machine");
    EXPECT_LT(out.took, 1s);
  }
  EXPECT_EQ(asked.load(), 2);
  auto v6 = fetch(client, get("http://[2001:db8::1]:8080/"));
  EXPECT_EQ(v6.err.Text(), "[2001:db8::1]:8080 is not this machine");

  fake::Server srv([](const fake::Seen&) { return fake::Answer{}; });
  auto out = fetch(client, get(srv.URL() + "/"));
  EXPECT_FALSE(out.err) << out.err.Text();
  out = fetch(client, get("http://localhost:" + std::to_string(srv.Port()) + "/"));
  EXPECT_FALSE(out.err) << out.err.Text();
}

TEST(HTTPGuard, DialDescribesAddresses) {
  EXPECT_EQ((Dial{"127.0.0.1", 80, true}).String(), "127.0.0.1:80");
  EXPECT_EQ((Dial{"::1", 443, true}).String(), "[::1]:443");
  EXPECT_FALSE(LoopbackOnly()(Dial{"127.9.9.9", 1, true}));
  EXPECT_EQ(LoopbackOnly()(Dial{"8.8.8.8", 53, false}).Text(), "8.8.8.8:53 is not this machine");
}

// A server whose "/r<n>" answers redirect n times before "/end".
fake::Handler chain(std::string otherHost = "") {
  return [otherHost](const fake::Seen& s) {
    fake::Answer a;
    if (s.target.rfind("/r", 0) == 0) {
      int n = std::stoi(s.target.substr(2));
      a.status = 302;
      a.headers = {{"Location", n > 1 ? "/r" + std::to_string(n - 1) : otherHost + "/end"}};
      a.body = "moved";
      return a;
    }
    if (s.target == "/307") {
      a.status = 307;
      a.headers = {{"Location", "/end"}};
      return a;
    }
    if (s.target == "/303") {
      a.status = 303;
      a.headers = {{"Location", "end"}};
      return a;
    }
    a.body = s.method + " " + s.body;
    return a;
  };
}

TEST_F(HTTP, RedirectsFollowTheMethodRules) {
  fake::Server srv(chain());
  struct Case {
    std::string path;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{{"/r1", "GET "}, {"/303", "GET "}, {"/307", "POST data"}}) {
    Request r = get(srv.URL() + c.path);
    r.method = "POST";
    r.body = "data";
    r.headers = {{"Content-Type", "text/plain"}};
    auto out = fetch(client, r);
    ASSERT_FALSE(out.err) << c.path << ": " << out.err.Text();
    EXPECT_EQ(out.resp.body, c.want) << c.path;
  }
  // A changed method drops the body's type; a kept one keeps it.
  auto seen = srv.Requests();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[1].Get("Content-Type"), "");
  EXPECT_EQ(seen[5].Get("Content-Type"), "text/plain");
}

TEST_F(HTTP, SameHostFollowsNineRedirectsToTheSameHostOnly) {
  fake::Server srv(chain());
  Request r = get(srv.URL() + "/r9");
  r.redirect = SameHost();
  auto out = fetch(client, r);
  ASSERT_FALSE(out.err) << out.err.Text();
  EXPECT_EQ(out.resp.body, "GET ");
  EXPECT_EQ(srv.Requests().size(), 10u);

  r.url = srv.URL() + "/r10";
  out = fetch(client, r);
  EXPECT_TRUE(base::Is(out.err, ErrOtherAddress));
  EXPECT_EQ(out.err.Text(), "sent to another address");

  // Same address, other host name: refused before any request to it.
  fake::Server elsewhere(chain("http://localhost:" + std::to_string(srv.Port())));
  r.url = elsewhere.URL() + "/r1";
  out = fetch(client, r);
  EXPECT_EQ(out.err.Text(), "sent to another address");
  EXPECT_EQ(elsewhere.Requests().size(), 1u);

  // The client's own rule goes elsewhere, but stops after ten requests too.
  r.redirect = nullptr;
  out = fetch(client, r);
  EXPECT_FALSE(out.err) << out.err.Text();
  r.url = srv.URL() + "/r10";
  out = fetch(client, r);
  EXPECT_EQ(out.err.Text(), "stopped after 10 redirects");
}

TEST(HTTPGuard, ARedirectCannotLeadPastTheGuard) {
  Options opts;
  opts.guard = LoopbackOnly();
  Client client(opts);
  client.Start();
  fake::Server srv(chain("http://192.0.2.1"));
  auto out = fetch(client, get(srv.URL() + "/r1"));
  EXPECT_EQ(out.err.Text(), "192.0.2.1:80 is not this machine");
}

TEST_F(HTTP, BodyLimitFailsOrCutsAsAsked) {
  const std::size_t mib = 1 << 20;
  fake::Server srv([&](const fake::Seen& s) {
    fake::Answer a;
    a.body = std::string(s.target == "/exact" ? mib : 2 * mib, 'x');
    return a;
  });
  Request r = get(srv.URL() + "/big");
  r.bodyLimit = mib;
  auto out = fetch(client, r);
  EXPECT_TRUE(base::Is(out.err, ErrBodyTooLarge)) << out.err.Text();
  EXPECT_EQ(out.resp.body, "");

  r.cutAtLimit = true;
  out = fetch(client, r);
  ASSERT_FALSE(out.err) << out.err.Text();
  EXPECT_EQ(out.resp.status, 200);
  EXPECT_EQ(out.resp.body.size(), mib);

  r.cutAtLimit = false;
  r.url = srv.URL() + "/exact";
  out = fetch(client, r);
  ASSERT_FALSE(out.err) << out.err.Text();
  EXPECT_EQ(out.resp.body.size(), mib);
}

TEST_F(HTTP, SinkTakesOnlyAGoodAnswersBody) {
  fake::Server srv([](const fake::Seen& s) {
    fake::Answer a;
    if (s.target == "/missing") a.status = 404;
    a.body = std::string(300000, 'z');
    return a;
  });
  std::string got;
  Request r = get(srv.URL() + "/file");
  r.sink = [&](std::string_view piece) {
    got.append(piece);
    return base::Error();
  };
  auto out = fetch(client, r);
  ASSERT_FALSE(out.err) << out.err.Text();
  EXPECT_EQ(got.size(), 300000u);
  EXPECT_EQ(out.resp.body, "");

  got.clear();
  r.url = srv.URL() + "/missing";
  out = fetch(client, r);
  ASSERT_FALSE(out.err) << out.err.Text();
  EXPECT_EQ(out.resp.status, 404);
  EXPECT_EQ(got, "");
  EXPECT_EQ(out.resp.body.size(), 300000u);

  r.url = srv.URL() + "/file";
  r.sink = [](std::string_view) { return base::Error("disk full"); };
  out = fetch(client, r);
  EXPECT_EQ(out.err.Text(), "disk full");
}

TEST_F(HTTP, BadRequestsFailBeforeAnyTraffic) {
  struct Case {
    std::string url;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{{"", "\"\" is not a web address"},
                                         {"no url", "\"no url\" is not a web address"},
                                         {"ftp://example.org/x", "\"ftp://example.org/x\" is not a web address"},
                                         {"http://", "\"http://\" is not a web address"}}) {
    auto out = fetch(client, get(c.url));
    EXPECT_EQ(out.err.Text(), c.want);
  }
  Request r = get("http://127.0.0.1:1/");
  r.headers = {{"X-Bad", "a\r\nInjected: yes"}};
  EXPECT_EQ(fetch(client, r).err.Text(), "header \"X-Bad\" is not valid");
}

TEST_F(HTTP, TransportErrorsNameTheRequest) {
  // A port nothing listens on: take one from a server that is gone.
  std::string url;
  {
    fake::Server gone([](const fake::Seen&) { return fake::Answer{}; });
    url = gone.URL() + "/x";
  }
  Request r = get(url);
  r.method = "POST";
  auto out = fetch(client, r);
  ASSERT_TRUE(out.err);
  EXPECT_EQ(out.err.Text().rfind("Post \"" + url + "\": ", 0), 0u) << out.err.Text();
  out = fetch(client, get("http://user:secret@127.0.0.1:1/"));
  EXPECT_EQ(out.err.Text().find("secret"), std::string::npos) << out.err.Text();
}

TEST(HTTPShared, ManyCallersOnSeveralThreadsShareOneClient) {
  fake::Server srv([](const fake::Seen& s) {
    fake::Answer a;
    a.body = s.target;
    a.delay = 20ms;
    return a;
  });
  Options opts;
  opts.maxActive = 4;  // the rest queue up
  Client client(opts);
  client.Start();
  constexpr int threads = 3, each = 10;
  std::atomic<int> good{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t) {
    ts.emplace_back([&, t] {
      asio::io_context io;
      auto ctx = base::Context::Background(io.get_executor());
      for (int i = 0; i < each; ++i) {
        asio::co_spawn(
            io,
            [&, t, i]() -> asio::awaitable<void> {
              std::string path = "/" + std::to_string(t) + "-" + std::to_string(i);
              auto [resp, err] = co_await client.Do(ctx, get(srv.URL() + path));
              if (!err && resp.body == path) ++good;
            },
            [](std::exception_ptr e) {
              if (e) std::rethrow_exception(e);
            });
      }
      io.run_for(10s);
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(good.load(), threads * each);
  EXPECT_EQ(srv.Requests().size(), static_cast<std::size_t>(threads * each));
}

TEST(HTTPShared, StopEndsWhatIsInFlight) {
  fake::Server srv([](const fake::Seen&) {
    fake::Answer a;
    a.hang = true;
    return a;
  });
  Client client;
  client.Start();
  asio::io_context io;
  auto ctx = base::Context::Background(io.get_executor());
  base::Error first, later;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        first = (co_await client.Do(ctx, get(srv.URL()))).second;
        later = (co_await client.Do(ctx, get(srv.URL()))).second;
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    client.Stop();
  });
  io.run_for(5s);
  stopper.join();
  EXPECT_TRUE(base::Is(first, ErrStopped)) << first.Text();
  EXPECT_TRUE(base::Is(later, ErrStopped)) << later.Text();
  EXPECT_TRUE(srv.WaitAbandoned(1, 1s));
}

}  // namespace
}  // namespace tallywick::http

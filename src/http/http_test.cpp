#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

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

TEST_F(HTTP, SendsHostAgentAndCredentialsAndNoEncoding) {
  fake::Server srv([](const fake::Seen&) {
    fake::Answer a;
    a.headers = {{"Content-Length", "4"}};
    return a;
  });
  auto port = std::to_string(srv.Port());
  Request r = get("http://user:pa%20ss@127.0.0.1:" + port + "/q?a=1#part");
  auto out = fetch(client, r);
  ASSERT_FALSE(out.err) << out.err.Text();
  r = get("http://localhost:" + port + "/h");
  r.method = "HEAD";  // a length but no body: the answer ends with its headers
  out = fetch(client, r);
  ASSERT_FALSE(out.err) << out.err.Text();
  EXPECT_EQ(out.resp.status, 200);

  auto seen = srv.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/q?a=1");
  EXPECT_EQ(seen[0].Get("Host"), "127.0.0.1:" + port);
  EXPECT_EQ(seen[0].Get("User-Agent"), "Tallywick/7.0b4");
  EXPECT_EQ(seen[0].Get("Authorization"), "Basic dXNlcjpwYSBzcw==");  // user:pa ss
  EXPECT_EQ(seen[0].Get("Accept-Encoding"), "");
  EXPECT_EQ(seen[0].Get("Content-Length"), "");
  EXPECT_EQ(seen[1].method, "HEAD");
  EXPECT_EQ(seen[1].Get("Host"), "localhost:" + port);

  r.method = "GET\r\nX: y";
  EXPECT_EQ(fetch(client, r).err.Text(), "method \"GET\\r\\nX: y\" is not valid");
}

// Answers as a server may write them, byte for byte.
TEST_F(HTTP, ReadsAnswersAsServersWriteThem) {
  std::string manyHeaders = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
  for (int i = 0; i < 300; ++i) manyHeaders += fmt::format("H{}: v\r\n", i);
  manyHeaders += "\r\nok";
  struct Case {
    std::string name;
    std::string raw;
    std::string method = "GET";
    std::string body = "";
    std::string err = "";  // the cause after the request's name
    std::size_t headers = 0;
  };
  for (const auto& c : std::vector<Case>{
           {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=1\r\n world\r\n0\r\n\r\n",
            "GET", "hello world", "", 1},
           {"to the end", "HTTP/1.1 200 OK\r\nX: 1\r\n\r\nuntil the end", "GET", "until the end", "", 1},
           {"interim first", "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
            "GET", "ok", "", 1},
           {"head", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "HEAD", "", "", 1},
           {"300 headers", manyHeaders, "GET", "ok", "", 200},
           {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", "GET", "",
            "the server closed the connection before the answer's end"},
           {"headers cut short", "HTTP/1.1 200 OK\r\nX: 1\r\n", "GET", "",
            "the server closed the connection before the answer's end"},
           {"not http", "SSH-2.0-OpenSSH_9.2\r\n\r\n", "GET", "", "the server's answer is not HTTP (bad version)"},
           {"bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "GET", "",
            "the server's answer is not HTTP (bad chunk)"},
           {"long headers", "HTTP/1.1 200 OK\r\nX: " + std::string(300 << 10, 'a') + "\r\n\r\n", "GET", "",
            "the answer's headers are too long"},
       }) {
    fake::Server srv([&](const fake::Seen&) {
      fake::Answer a;
      a.raw = c.raw;
      return a;
    });
    Request r = get(srv.URL() + "/");
    r.method = c.method;
    auto out = fetch(client, r);
    if (c.err.empty()) {
      ASSERT_FALSE(out.err) << c.name << ": " << out.err.Text();
      EXPECT_EQ(out.resp.body, c.body) << c.name;
      EXPECT_EQ(out.resp.headers.size(), c.headers) << c.name;
    } else {
      EXPECT_EQ(out.err.Text(), c.method == "GET" ? "Get \"" + srv.URL() + "/\": " + c.err : c.err) << c.name;
    }
  }
}

TEST_F(HTTP, AnEndlessAnswerStopsAtTheLimit) {
  fake::Server srv([](const fake::Seen&) {
    fake::Answer a;
    a.raw = "HTTP/1.1 200 OK\r\n\r\n" + std::string(3 << 20, 'x');  // no length: read to the end
    return a;
  });
  Request r = get(srv.URL() + "/");
  r.bodyLimit = 1 << 20;
  auto out = fetch(client, r);
  EXPECT_TRUE(base::Is(out.err, ErrBodyTooLarge)) << out.err.Text();
  EXPECT_EQ(out.err.Text(), "Get \"" + srv.URL() + "/\": the answer is longer than 1048576 bytes");
  std::size_t sunk = 0;
  r.cutAtLimit = true;
  r.sink = [&](std::string_view piece) {
    sunk += piece.size();
    return base::Error();
  };
  out = fetch(client, r);
  ASSERT_FALSE(out.err) << out.err.Text();
  EXPECT_EQ(sunk, std::size_t(1) << 20);
}

// Runs the requests at once on one io_context; their errors in order.
std::vector<base::Error> fetchAll(Client& c, std::vector<Request> rs) {
  std::vector<base::Error> errs(rs.size());
  asio::io_context io;
  auto ctx = base::Context::Background(io.get_executor());
  for (std::size_t i = 0; i < rs.size(); ++i) {
    asio::co_spawn(
        io, [&, i]() -> asio::awaitable<void> { errs[i] = (co_await c.Do(ctx, std::move(rs[i]))).second; },
        [](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
        });
  }
  io.run_for(10s);
  return errs;
}

TEST_F(HTTP, KeptConnectionsCarryTheNextRequests) {
  fake::Server srv([](const fake::Seen& s) {
    fake::Answer a;
    a.body = s.target;
    a.close = s.target == "/close";
    a.delay = s.target == "/slow" ? 50ms : 0ms;
    return a;
  });
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(fetch(client, get(srv.URL() + "/a")).err);
  EXPECT_EQ(srv.Connections(), 1u);
  // A redirect's own body is read past: the connection serves the next hop.
  fake::Server hops(chain());
  auto out = fetch(client, get(hops.URL() + "/r3"));
  ASSERT_FALSE(out.err) << out.err.Text();
  EXPECT_EQ(hops.Connections(), 1u);
  // A connection the server closes after its answer is not kept: the first
  // "/close" takes the kept one, the second needs a new one.
  for (int i = 0; i < 2; ++i) ASSERT_FALSE(fetch(client, get(srv.URL() + "/close")).err);
  EXPECT_EQ(srv.Connections(), 2u);

  // Six at once need six connections; at most four of them are kept.
  std::vector<Request> six(6, get(srv.URL() + "/slow"));
  for (const auto& err : fetchAll(client, six)) EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(srv.Connections(), 8u);
  for (const auto& err : fetchAll(client, six)) EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(srv.Connections(), 10u);
}

TEST_F(HTTP, AKeptConnectionTheServerDroppedIsTriedOnceMoreOnANewOne) {
  std::atomic<int> n{0};
  fake::Server srv([&](const fake::Seen& s) {
    fake::Answer a;
    a.body = s.method + " " + s.body;
    a.drop = ++n == 2 || s.target == "/gone";  // as a server whose idle limit passed
    return a;
  });
  ASSERT_FALSE(fetch(client, get(srv.URL() + "/1")).err);
  Request r = get(srv.URL() + "/2");
  r.method = "POST";
  r.body = "b";
  auto out = fetch(client, r);
  ASSERT_FALSE(out.err) << out.err.Text();
  EXPECT_EQ(out.resp.body, "POST b");
  EXPECT_EQ(srv.Connections(), 2u);
  EXPECT_EQ(srv.Requests().size(), 3u);

  // A new connection is not tried again.
  fake::Server gone([&](const fake::Seen&) {
    fake::Answer a;
    a.drop = true;
    return a;
  });
  out = fetch(client, get(gone.URL() + "/x"));
  EXPECT_EQ(out.err.Text(), "Get \"" + gone.URL() + "/x\": the server closed the connection without answering");
  EXPECT_EQ(gone.Requests().size(), 1u);
}

TEST(HTTPPool, AnIdleConnectionIsClosedAfterItsTime) {
  fake::Server srv([](const fake::Seen&) { return fake::Answer{}; });
  Options opts;
  opts.keepIdle = 30ms;
  Client client(opts);
  client.Start();
  ASSERT_FALSE(fetch(client, get(srv.URL())).err);
  ASSERT_FALSE(fetch(client, get(srv.URL())).err);
  EXPECT_EQ(srv.Connections(), 1u);
  std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(fetch(client, get(srv.URL())).err);
  EXPECT_EQ(srv.Connections(), 2u);
}

TEST(HTTPPool, ARequestWaitingForItsTurnKeepsItsTimeLimit) {
  fake::Server srv([](const fake::Seen& s) {
    fake::Answer a;
    a.hang = s.target == "/hang";
    return a;
  });
  Options opts;
  opts.maxActive = 1;
  Client client(opts);
  client.Start();
  Request hang = get(srv.URL() + "/hang");
  hang.timeout = 300ms;
  Request queued = get(srv.URL() + "/next");
  queued.timeout = 100ms;
  auto errs = fetchAll(client, {hang, queued});
  EXPECT_TRUE(base::Is(errs[0], ErrTimeout)) << errs[0].Text();
  EXPECT_EQ(errs[1].Text(), "Get \"" + srv.URL() + "/next\": timed out after 100ms");
  EXPECT_EQ(srv.Requests().size(), 1u);
  EXPECT_FALSE(fetch(client, get(srv.URL() + "/next")).err);
}

// A self-signed certificate with its key, for the names given as
// subjectAltName entries ("IP:127.0.0.1,DNS:localhost").
fake::Certificate makeCertificate(const std::string& names) {
  fake::Certificate out;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tallywick test"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair<int, std::string>{NID_subject_alt_name, names}, {NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(x, key, EVP_sha256());
  auto pem = [](auto write) {
    BIO* b = BIO_new(BIO_s_mem());
    write(b);
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    std::string s(p, static_cast<std::size_t>(n));
    BIO_free(b);
    return s;
  };
  out.cert = pem([&](BIO* b) { PEM_write_bio_X509(b, x); });
  out.key = pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

TEST(HTTPS, ATrustedCertificateCarriesRequestsOnOneConnection) {
  auto cert = makeCertificate("IP:127.0.0.1,DNS:localhost");
  fake::Server srv([](const fake::Seen& s) {
    fake::Answer a;
    a.body = "secure " + s.target;
    return a;
  }, cert);
  Options opts;
  opts.roots = cert.cert;
  Client client(opts);
  client.Start();
  for (std::string url : {srv.URL() + "/a", srv.URL() + "/b", "https://localhost:" + std::to_string(srv.Port()) + "/c"}) {
    auto out = fetch(client, get(url));
    ASSERT_FALSE(out.err) << url << ": " << out.err.Text();
    EXPECT_EQ(out.resp.body, "secure " + url.substr(url.rfind('/')));
  }
  EXPECT_EQ(srv.Connections(), 2u);  // one per host name
}

TEST(HTTPS, ACertificateThatDoesNotVerifyIsRefused) {
  auto good = makeCertificate("IP:127.0.0.1,DNS:localhost");
  auto stranger = makeCertificate("IP:127.0.0.1");
  auto elsewhere = makeCertificate("DNS:other.example");
  struct Case {
    std::string name;
    fake::Certificate served;
    std::string roots;
    std::string host;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {"the system's roots", good, "", "127.0.0.1", "the server's certificate is not trusted (self-signed certificate)"},
           {"other roots", stranger, good.cert, "127.0.0.1", "the server's certificate is not trusted (self-signed certificate)"},
           {"other address", elsewhere, elsewhere.cert, "127.0.0.1", "the server's certificate is not for 127.0.0.1"},
           {"other name", elsewhere, elsewhere.cert, "localhost", "the server's certificate is not for localhost"},
       }) {
    fake::Server srv([](const fake::Seen&) { return fake::Answer{}; }, c.served);
    Options opts;
    opts.roots = c.roots;
    Client client(opts);
    client.Start();
    std::string url = "https://" + c.host + ":" + std::to_string(srv.Port()) + "/";
    auto out = fetch(client, get(url));
    EXPECT_EQ(out.err.Text(), "Get \"" + url + "\": " + c.want) << c.name;
    EXPECT_EQ(srv.Requests().size(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace tallywick::http

/*
 * Tests the filter with tables of cases. Host texts, peer addresses and request targets go through
 * the helper functions. Whole requests go through filter in local mode (no join record) and in
 * network mode (join record, hosts and own-address callbacks). Each case carries a name or value
 * that is printed when it fails.
 */
#include "web/filter.hpp"

#include <gtest/gtest.h>

namespace tallywick::web {
namespace {

TEST(Filter, HostForms) {
  // Two unsplittable cases: "[::1" trims to "::1" in hostOnly, but loopback compares the untrimmed
  // text and fails. "::1" does not split either and matches loopback as a whole value.
  struct Case {
    const char* value;
    const char* host;
    bool loop;
  } cases[] = {
      {"127.0.0.1:7560", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"localhost:7560", "localhost", true},
      {"LOCALHOST:7560", "LOCALHOST", false},
      {"[::1]:7560", "::1", true},
      {"[::1]", "::1", true},
      {"::1", "::1", true},
      {"127.0.0.2:7560", "127.0.0.2", false},
      {"shack.local:7560", "shack.local", false},
      {"[fe80::1]:80", "fe80::1", false},
      {"", "", false},
      {"[::1", "::1", false},
      {"a:b:c", "a:b:c", false},
      {"localhost.:7560", "localhost.", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hostOnly(c.value), c.host) << c.value;
    EXPECT_EQ(loopback(c.value), c.loop) << c.value;
  }
}

TEST(Filter, LoopbackPeers) {
  for (const char* ip : {"127.0.0.1", "127.9.9.9", "::1", "::ffff:127.0.0.1"}) EXPECT_TRUE(loopbackIP(ip)) << ip;
  for (const char* ip : {"", "192.0.2.7", "::2", "localhost", "128.0.0.1", "::ffff:192.0.2.7"})
    EXPECT_FALSE(loopbackIP(ip)) << ip;
}

TEST(Filter, TargetPaths) {
  EXPECT_EQ(targetPath("/"), "/");
  EXPECT_EQ(targetPath("/app.css?v=2"), "/app.css");
  // The percent escape is decoded, so the result equals the open file's name.
  EXPECT_EQ(targetPath("/app%2Ecss"), "/app.css");
  EXPECT_EQ(targetPath("/ws#x"), "/ws");
  EXPECT_EQ(targetPath("http://127.0.0.1:7560/join.html"), "/join.html");
  // A raw space and a bad percent escape both fail to parse, so nothing is returned.
  EXPECT_FALSE(targetPath("/a b"));
  EXPECT_FALSE(targetPath("/%zz"));
}

// The fields after peer have defaults, so a row that stops at peer expects the request to pass
// with status 0 and no text.
struct Case {
  const char* name;
  bool network;
  const char* method;
  const char* path;
  const char* host;
  const char* peer;
  const char* origin = "";
  const char* referer = "";
  bool cookie = false;
  int status = 0;
  const char* text = "";
};

TEST(Filter, Verdicts) {
  // The cookie header is built from this join record's token. Rows with cookie set therefore pass
  // the join test.
  auto join = std::make_shared<Join>("ACD-EFG", std::string(32, 'k'));
  std::string cookie = "tallywick7=" + join->token();
  Access local;
  // The local access record has no join, so in local mode every peer other than loopback is
  // refused.
  local.addresses = {"http://127.0.0.1:7560/"};
  Access network = local;
  network.join = join;
  // The hosts callback receives hosts without brackets, so the IPv6 row with "[2001:db8::10]:7560"
  // matches "2001:db8::10".
  network.hosts = [](std::string_view h) { return h == "shack" || h == "192.0.2.10" || h == "2001:db8::10"; };
  network.own = [](std::string_view ip) { return ip == "192.0.2.10"; };

  const Case cases[] = {
      {"this computer", false, "GET", "/", "127.0.0.1:7560", "127.0.0.1"},
      {"this computer over IPv6", false, "GET", "/", "[::1]:7560", "::1"},
      {"another host name, even from here", false, "GET", "/", "evil.example:7560", "127.0.0.1", "", "", false, 403,
       "not this machine"},
      {"own name in local mode", false, "GET", "/", "shack:7560", "127.0.0.1", "", "", false, 403, "not this machine"},
      {"another computer in local mode", false, "GET", "/", "127.0.0.1:7560", "192.0.2.7", "", "", false, 403,
       "this computer only"},
      {"a peer that is no address", false, "GET", "/", "127.0.0.1:7560", "", "", "", false, 403,
       "this computer only"},
      {"a name that is not ours", true, "GET", "/", "other:7560", "192.0.2.7", "", "", false, 403, "not this machine"},
      {"an address that is not ours", true, "GET", "/", "192.0.2.99:7560", "192.0.2.7", "", "", false, 403,
       "not this machine"},
      {"the page without the cookie", true, "GET", "/", "shack:7560", "192.0.2.7", "", "", false, 303},
      {"another file without the cookie", true, "GET", "/app.js", "[2001:db8::10]:7560", "192.0.2.7", "", "", false,
       303},
      {"open file", true, "GET", "/app.css", "shack:7560", "192.0.2.7"},
      {"open script", true, "GET", "/theme.js", "192.0.2.10:7560", "192.0.2.7"},
      {"open file by HEAD", true, "HEAD", "/app.css", "shack:7560", "192.0.2.7", "", "", false, 401,
       "the join code first"},
      {"socket without the cookie", true, "GET", "/ws", "shack:7560", "192.0.2.7", "", "", false, 401,
       "the join code first"},
      {"other methods without the cookie", true, "DELETE", "/", "shack:7560", "192.0.2.7", "", "", false, 401,
       "the join code first"},
      {"the join form", true, "POST", "/join", "shack:7560", "192.0.2.7", "http://shack:7560", ""},
      {"the join form from another page", true, "POST", "/join", "shack:7560", "192.0.2.7", "http://evil:7560", "",
       false, 403, "another page"},
      {"the page with the cookie", true, "GET", "/", "shack:7560", "192.0.2.7", "", "", true},
      {"socket with the cookie", true, "GET", "/ws", "shack:7560", "192.0.2.7", "http://shack:7560", "", true},
      {"socket from another page", true, "GET", "/ws", "shack:7560", "192.0.2.7", "http://shack:7561", "", true, 403,
       "another page"},
      {"socket with a foreign referer", true, "GET", "/ws", "shack:7560", "192.0.2.7", "",
       "http://evil.example/page", true, 403, "another page"},
      {"own address as peer needs no cookie", true, "GET", "/ws", "shack:7560", "192.0.2.10"},
      {"a page load ignores its referer", false, "GET", "/", "127.0.0.1:7560", "127.0.0.1", "",
       "http://evil.example/"},
      {"a post from our own page", false, "POST", "/join", "127.0.0.1:7560", "127.0.0.1", "",
       "http://127.0.0.1:7560/join.html"},
      {"an origin that does not parse", false, "POST", "/join", "127.0.0.1:7560", "127.0.0.1", "http://[x", "", false,
       403, "another page"},
      {"an opaque origin", false, "GET", "/ws", "127.0.0.1:7560", "127.0.0.1", "null", "", false, 403, "another page"},
  };
  // cookies and r hold views into the row and into cookie. Both outlive each iteration.
  for (const auto& c : cases) {
    std::vector<std::string_view> cookies;
    if (c.cookie) cookies.push_back(cookie);
    Incoming r{c.method, c.path, c.host, c.origin, c.referer, cookies, c.peer};
    Verdict v = filter(c.network ? network : local, r);
    EXPECT_EQ(v.status, c.status) << c.name;
    EXPECT_EQ(v.text, c.text) << c.name;
    // Only redirect rows check the location. In every other verdict it is left empty.
    if (c.status == 303) {
      EXPECT_EQ(v.location, "/join.html") << c.name;
    }
  }
}

}  // namespace
}  // namespace tallywick::web

// The request filter in front of every route of the page: it refuses requests
// whose Host header does not name this computer, lets other computers in only
// with the join code's cookie, and refuses requests made from other pages.
// Plain C++ on already parsed header values, so that a fuzz target reaches it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/join.hpp"

namespace tallywick::web {

// The files that other computers may fetch before they have entered the join code.
inline constexpr std::string_view kOpen[] = {"/join.html", "/join.js",     "/app.css", "/theme.js",
                                             "/icon-16.png", "/icon-512.png", "/qev.png"};
bool isOpen(std::string_view path);

// host:port, [host]:port or [host] split as URLs write them; nothing when the
// text has no port or is malformed.
struct HostPort {
  std::string_view host;
  std::string_view port;
};
std::optional<HostPort> splitHostPort(std::string_view hostport);

// The host of a Host header value, without port or brackets.
std::string hostOnly(std::string_view host);
// Whether a Host header value names the loopback address: "127.0.0.1",
// "localhost", "::1" (in brackets with a port) or "[::1]" alone. Case-sensitive.
bool loopback(std::string_view host);
// Whether an IP address text is a loopback address (127.0.0.0/8, also
// IPv4-mapped, or ::1).
bool loopbackIP(std::string_view ip);

// The decoded path of a request target ("/app.css" of "/app%2Ecss?x=1");
// nothing when the target is not a URL.
std::optional<std::string> targetPath(std::string_view target);

// What the filter reads of a request.
struct Incoming {
  std::string_view method;                // "GET", "POST", ...
  std::string_view path;                  // decoded, without query
  std::string_view host;                  // the Host header
  std::string_view origin;                // the first Origin header, "" when none
  std::string_view referer;               // the first Referer header, "" when none
  std::vector<std::string_view> cookies;  // every Cookie header
  std::string_view peer;                  // the peer's IP address, "" when none
};

// The filter's verdict: status 0 passes; else a plain-text refusal, with a
// location for a redirect.
struct Verdict {
  int status = 0;
  std::string text;
  std::string location;
};

Verdict filter(const Access& access, const Incoming& r);

// The response headers every request that passes the filter gets.
struct HeaderValue {
  std::string_view name;
  std::string_view value;
};
inline constexpr HeaderValue kPageHeaders[] = {
    {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Cache-Control", "no-cache"},
};

}  // namespace tallywick::web

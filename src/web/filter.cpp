/*
 * Checks a request's already parsed header values against the access record and returns a verdict.
 * filter runs three tests in order. First, the Host header must be loopback, or in network mode a
 * host that the hosts callback accepts. Second, a peer that is neither loopback nor the machine's
 * own address needs network mode, and then either the join cookie or one of the few requests
 * allowed without it. Third, socket and non-GET requests must not carry an Origin or Referer that
 * names another host. The other functions split and classify host and address texts for these
 * tests.
 */
#include "web/filter.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

#include <algorithm>

namespace tallywick::web {

namespace urls = boost::urls;

bool isOpen(std::string_view path) { return std::find(std::begin(kOpen), std::end(kOpen), path) != std::end(kOpen); }

// Bracketed form: "[::1]:7560" gives host "::1" and port "7560". A closing bracket not followed by
// a colon, as in "[::1]", gives nothing, so callers fall back to the whole value.
std::optional<HostPort> splitHostPort(std::string_view hp) {
  std::string_view host, port;
  if (!hp.empty() && hp.front() == '[') {
    std::size_t end = hp.find(']');
    if (end == std::string_view::npos) return std::nullopt;
    if (end + 1 == hp.size() || hp[end + 1] != ':') return std::nullopt;
    host = hp.substr(1, end - 1);
    port = hp.substr(end + 2);
    if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  } else {
    // Unbracketed form, split at the last colon: "shack:7560" gives "shack" and "7560". "::1"
    // gives nothing, because the part before the last colon is ":", which still holds a colon.
    std::size_t colon = hp.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = hp.substr(0, colon);
    port = hp.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // an IPv6 address needs brackets
    if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  }
  if (port.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  return HostPort{host, port};
}

std::string hostOnly(std::string_view value) {
  auto hp = splitHostPort(value);
  // When the text does not split, the whole value is used and brackets are trimmed from both ends.
  // So "[::1]" and the unclosed "[::1" both give "::1".
  std::string_view host = hp ? hp->host : value;
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  return std::string(host);
}

bool loopback(std::string_view value) {
  auto hp = splitHostPort(value);
  std::string_view host = hp ? hp->host : value;
  // The comparison is exact and case-sensitive. "[::1]" only ever reaches it unsplit, because
  // splitHostPort refuses a bracket with no port.
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

bool loopbackIP(std::string_view ip) {
  if (auto v4 = urls::parse_ipv4_address(ip)) return v4->is_loopback();
  if (auto v6 = urls::parse_ipv6_address(ip)) {
    if (v6->is_loopback()) return true;
    if (v6->is_v4_mapped()) return v6->to_bytes()[12] == 127;
  }
  return false;
}

std::optional<std::string> targetPath(std::string_view target) {
  auto u = urls::parse_uri_reference(target);
  if (!u) return std::nullopt;
  // A target with no path, such as "?x=1", is treated as "/".
  if (u->path().empty()) return std::string("/");
  return std::string(u->path());
}

namespace {

// Whether an Origin or Referer value names another page than the request's host.
bool another(std::string_view value, std::string_view host) {
  if (value.empty()) return false;
  auto u = urls::parse_uri_reference(value);
  if (!u) return true;
  return u->encoded_host_and_port() != host;
}

}  // namespace

Verdict filter(const Access& a, const Incoming& r) {
  if (!loopback(r.host)) {
    // Network mode needs both a join record and a hosts callback. The callback sees the host
    // without port or brackets, e.g. "2001:db8::10" for "[2001:db8::10]:7560".
    bool network = a.join && a.hosts;
    if (!network || !a.hosts(hostOnly(r.host))) return {403, "not this machine", ""};
  }
  // An empty peer never counts as this computer, so it needs the join cookie in network mode and
  // is refused in local mode.
  bool here = !r.peer.empty() && (loopbackIP(r.peer) || (a.own && a.own(r.peer)));
  if (!here) {
    if (!a.join) return {403, "this computer only", ""};
    if (!a.join->remembered(r.cookies)) {
      // Without the cookie, only a GET of an open file or a POST to /join passes. A HEAD of an
      // open file does not.
      bool pass = (r.method == "GET" && isOpen(r.path)) || (r.method == "POST" && r.path == "/join");
      if (!pass) {
        // A page load is redirected to the join page. /ws and every other method get 401 instead.
        if (r.method == "GET" && r.path != "/ws") return {303, "", "/join.html"};
        return {401, "the join code first", ""};
      }
    }
  }
  // A plain GET of a page is not checked here, so its Referer may name any site.
  if (r.path == "/ws" || r.method != "GET") {
    if (another(r.origin, r.host) || another(r.referer, r.host)) return {403, "another page", ""};
  }
  return {};
}

}  // namespace tallywick::web

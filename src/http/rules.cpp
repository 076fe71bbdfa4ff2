// Dial guards, redirect rules, the fixed errors and the small URL and address
// helpers behind them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "base/text.hpp"
#include "http/http.hpp"
#include "http/internal.hpp"

namespace tallywick::http {

namespace urls = boost::urls;

// Fixed errors that callers can compare results against. SameHost returns ErrOtherAddress both for
// a change of host and once ten requests have been made.
const base::Error ErrCancelled = base::Error::Sentinel("cancelled");
const base::Error ErrTimeout = base::Error::Sentinel("timed out");
const base::Error ErrBodyTooLarge = base::Error::Sentinel("the answer is too long");
const base::Error ErrStopped = base::Error::Sentinel("the HTTP client has stopped");
const base::Error ErrOtherAddress = base::Error::Sentinel("sent to another address");

std::string Dial::String() const {
  // IPv6 addresses contain ':', so they are bracketed to keep the port apart: ip "::1", port 443
  // gives "[::1]:443".
  if (ip.find(':') != std::string::npos) return fmt::format("[{}]:{}", ip, port);
  return fmt::format("{}:{}", ip, port);
}

DialGuard LoopbackOnly() {
  return [](const Dial& d) -> base::Error {
    // Loopback is the flag Describe sets, so a dial to an address that is not IPv4 or IPv6 is
    // always refused.
    if (d.loopback) return {};
    return base::Errorf("{} is not this machine", d.String());
  };
}

RedirectRule AnyHost() {
  return [](const Redirect& r) -> base::Error {
    // The check runs before each redirect is followed, so the chain ends once requests reaches 10.
    if (r.requests >= 10) return base::Error("stopped after 10 redirects");
    return {};
  };
}

RedirectRule SameHost() {
  return [](const Redirect& r) -> base::Error {
    if (r.requests >= 10) return ErrOtherAddress;
    auto first = internal::HostPort(std::string(r.first));
    // The comparison is textual, so "h" and "h:80", or "H" and "h", count as different hosts. A
    // URL that does not parse yields "", which never matches.
    if (first.empty() || first != internal::HostPort(std::string(r.next))) return ErrOtherAddress;
    return {};
  };
}

namespace internal {

namespace {

// Bytes some servers put in URLs that the URL grammar has no place for;
// sent percent-encoded, as browsers do.
std::string lenient(std::string_view url) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  out.reserve(url.size());
  for (std::size_t i = 0; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    // A '%' that is not followed by two hex digits becomes "%25": "a%zz" is sent as "a%25zz",
    // while "%41" is kept.
    bool strayPercent = c == '%' && !(i + 2 < url.size() && hex(url[i + 1]) && hex(url[i + 2]));
    // The c != 0 test is needed because strchr matches the string's own terminator when c is NUL.
    // Bytes of 0x80 and above are encoded, so 0xC3 becomes "%C3".
    if (c >= 0x80 || strayPercent || (c != 0 && std::strchr("\"<>\\^`{|}", c) != nullptr)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::optional<urls::url> parse(const std::string& url) {
  std::string text = lenient(url);  // the view below points into it
  auto u = urls::parse_uri(text);
  if (!u) return std::nullopt;
  // Building a urls::url copies the text into its own storage, so the result stays valid after
  // text is destroyed.
  return urls::url(*u);
}

// The port as written: 0 when none is, -1 when it is not a port number.
int writtenPort(const urls::url& u) {
  if (!u.has_port() || u.port().empty()) return 0;
  auto p = u.port();
  // The length limit keeps stoi from overflowing. "65536" passes this test and is rejected below,
  // while "08080" is accepted as 8080.
  if (p.size() > 5 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; })) return -1;
  int v = std::stoi(std::string(p));
  return v <= 65535 ? v : -1;
}

}  // namespace

std::string StatusText(int status, std::string_view reason) {
  // A reason the server gave always wins. An unlisted status with no reason is the bare number,
  // for example "418".
  if (!reason.empty()) return fmt::format("{} {}", status, reason);
  std::string_view text;
  switch (status) {
    case 100: text = "Continue"; break;
    case 200: text = "OK"; break;
    case 201: text = "Created"; break;
    case 202: text = "Accepted"; break;
    case 204: text = "No Content"; break;
    case 206: text = "Partial Content"; break;
    case 301: text = "Moved Permanently"; break;
    case 302: text = "Found"; break;
    case 303: text = "See Other"; break;
    case 304: text = "Not Modified"; break;
    case 307: text = "Temporary Redirect"; break;
    case 308: text = "Permanent Redirect"; break;
    case 400: text = "Bad Request"; break;
    case 401: text = "Unauthorized"; break;
    case 403: text = "Forbidden"; break;
    case 404: text = "Not Found"; break;
    case 405: text = "Method Not Allowed"; break;
    case 408: text = "Request Timeout"; break;
    case 409: text = "Conflict"; break;
    case 410: text = "Gone"; break;
    case 413: text = "Request Entity Too Large"; break;
    case 429: text = "Too Many Requests"; break;
    case 500: text = "Internal Server Error"; break;
    case 501: text = "Not Implemented"; break;
    case 502: text = "Bad Gateway"; break;
    case 503: text = "Service Unavailable"; break;
    case 504: text = "Gateway Timeout"; break;
    default: break;
  }
  if (text.empty()) return fmt::format("{}", status);
  return fmt::format("{} {}", status, text);
}

Dial Describe(const sockaddr* addr, std::size_t len) {
  Dial d;
  char buf[INET6_ADDRSTRLEN] = {};
  // Each branch copies only when len covers the whole struct, so memcpy stays within the caller's
  // buffer.
  if (addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    sockaddr_in in;
    std::memcpy(&in, addr, sizeof in);
    inet_ntop(AF_INET, &in.sin_addr, buf, sizeof buf);
    d.port = ntohs(in.sin_port);
    d.loopback = (ntohl(in.sin_addr.s_addr) >> 24) == 127;
  } else if (addr->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6;
    std::memcpy(&in6, addr, sizeof in6);
    inet_ntop(AF_INET6, &in6.sin6_addr, buf, sizeof buf);
    d.port = ntohs(in6.sin6_port);
    const auto* b = in6.sin6_addr.s6_addr;
    bool mapped = std::all_of(b, b + 10, [](unsigned char c) { return c == 0; }) && b[10] == 0xff && b[11] == 0xff;
    d.loopback = IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr) || (mapped && b[12] == 127);
  } else {
    // ip stays empty and port stays 0.
    return d;  // not an internet address: never loopback
  }
  d.ip = buf;
  return d;
}

std::string HidePassword(const std::string& url) {
  auto u = parse(url);
  if (!u || !u->has_password() || u->encoded_password().empty()) return url;
  u->set_password("xxxxx");
  return std::string(u->buffer());
}

base::Result<Target> Split(const std::string& url) {
  auto bad = [&] { return base::Result<Target>{Target{}, base::Errorf("{} is not a web address", base::Quote(url, 100))}; };
  auto u = parse(url);
  if (!u) return bad();
  Target t;
  auto scheme = base::ToLower(u->scheme());
  if (scheme != "http" && scheme != "https") return bad();
  t.tls = scheme == "https";
  // An empty host or an IPvFuture literal such as "[v1.x]" is rejected.
  if (u->encoded_host().empty() || u->host_type() == urls::host_type::ipvfuture) return bad();
  int port = writtenPort(*u);
  if (port < 0) return bad();
  int own = t.tls ? 443 : 80;
  t.port = static_cast<std::uint16_t>(port > 0 ? port : own);
  t.host = u->host_address();
  std::string host(u->encoded_host());
  t.hostHeader = port > 0 && port != own ? fmt::format("{}:{}", host, port) : host;
  // The fragment is never copied into path.
  t.path = u->encoded_path().empty() ? "/" : std::string(u->encoded_path());
  if (u->has_query()) t.path += fmt::format("?{}", std::string_view(u->encoded_query()));
  t.origin = fmt::format("{}://{}:{}", scheme, base::ToLower(host), t.port);
  if (u->has_userinfo() && (!u->user().empty() || !u->password().empty())) t.credentials = fmt::format("{}:{}", u->user(), u->password());
  return {std::move(t), {}};
}

base::Error CheckURL(const std::string& url) { return Split(url).second; }

std::string HostPort(const std::string& url) {
  auto u = parse(url);
  if (!u || u->encoded_host().empty()) return {};
  std::string host(u->encoded_host());
  if (u->has_port() && !u->port().empty()) host += fmt::format(":{}", std::string_view(u->port()));
  return host;
}

std::string Resolve(const std::string& base, const std::string& location) {
  auto b = parse(base);
  std::string text = lenient(location);
  auto ref = urls::parse_uri_reference(text);
  if (!b || !ref) return {};
  urls::url dest;
  if (!urls::resolve(*b, *ref, dest)) return {};
  dest.remove_fragment();
  return std::string(dest.buffer());
}

}  // namespace internal
}  // namespace tallywick::http

// Dial guards, redirect rules and the small URL and address helpers behind them.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/text.hpp"
#include "http/http.hpp"
#include "http/internal.hpp"

namespace tallywick::http {

const base::Error ErrOtherAddress = base::Error::Sentinel("sent to another address");

std::string Dial::String() const {
  if (ip.find(':') != std::string::npos) return fmt::format("[{}]:{}", ip, port);
  return fmt::format("{}:{}", ip, port);
}

DialGuard LoopbackOnly() {
  return [](const Dial& d) -> base::Error {
    if (d.loopback) return {};
    return base::Errorf("{} is not this machine", d.String());
  };
}

RedirectRule AnyHost() {
  return [](const Redirect& r) -> base::Error {
    if (r.requests >= 10) return base::Error("stopped after 10 redirects");
    return {};
  };
}

RedirectRule SameHost() {
  return [](const Redirect& r) -> base::Error {
    if (r.requests >= 10) return ErrOtherAddress;
    auto first = internal::HostPort(std::string(r.first));
    if (first.empty() || first != internal::HostPort(std::string(r.next))) return ErrOtherAddress;
    return {};
  };
}

namespace internal {

namespace {

struct URLFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using URLHandle = std::unique_ptr<CURLU, URLFree>;

struct PartFree {
  void operator()(char* p) const { curl_free(p); }
};
using Part = std::unique_ptr<char, PartFree>;

URLHandle parse(const std::string& url) {
  URLHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return nullptr;
  return u;
}

std::string part(CURLU* u, CURLUPart which) {
  char* p = nullptr;
  if (curl_url_get(u, which, &p, 0) != CURLUE_OK || !p) return {};
  Part owned(p);
  return std::string(p);
}

}  // namespace

std::string StatusText(int status, std::string_view reason) {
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
    return d;  // not an internet address: never loopback
  }
  d.ip = buf;
  return d;
}

std::string HidePassword(const std::string& url) {
  auto u = parse(url);
  if (!u || part(u.get(), CURLUPART_PASSWORD).empty()) return url;
  if (curl_url_set(u.get(), CURLUPART_PASSWORD, "xxxxx", 0) != CURLUE_OK) return url;
  auto hidden = part(u.get(), CURLUPART_URL);
  return hidden.empty() ? url : hidden;
}

base::Error CheckURL(const std::string& url) {
  auto bad = [&] { return base::Errorf("{} is not a web address", base::Quote(url, 100)); };
  auto u = parse(url);
  if (!u) return bad();
  auto scheme = base::ToLower(part(u.get(), CURLUPART_SCHEME));
  if ((scheme != "http" && scheme != "https") || part(u.get(), CURLUPART_HOST).empty()) return bad();
  return {};
}

std::string HostPort(const std::string& url) {
  auto u = parse(url);
  if (!u) return {};
  auto host = part(u.get(), CURLUPART_HOST);
  if (host.empty()) return {};
  auto port = part(u.get(), CURLUPART_PORT);
  return port.empty() ? host : host + ":" + port;
}

}  // namespace internal
}  // namespace tallywick::http

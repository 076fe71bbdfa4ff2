// Helpers of the HTTP client shared between its source files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "http/http.hpp"

struct sockaddr;

namespace tallywick::http::internal {

// "503 Service Unavailable": the reason as the server wrote it, or the
// standard one when it wrote none.
std::string StatusText(int status, std::string_view reason);
// The address a connection is about to be made to.
Dial Describe(const sockaddr* addr, std::size_t len);
// The URL with any password in it replaced by "xxxxx", for error texts.
std::string HidePassword(const std::string& url);
// Success for an absolute http or https URL with a host;
// else "%.100q is not a web address".
base::Error CheckURL(const std::string& url);
// The host with its port when the URL names one ("127.0.0.1:8080"); "" when
// the URL does not parse.
std::string HostPort(const std::string& url);

// Where a request goes, taken apart from its URL.
struct Target {
  bool tls = false;
  std::string host;         // to look up: a name, or an address without brackets
  std::uint16_t port = 0;   // as written, else 80 or 443
  std::string hostHeader;   // host as written, with the port unless it is the scheme's own
  std::string path;         // path and query as sent in the request line; "/" at least
  std::string origin;       // "https://host:port": connections are shared within one
  std::string credentials;  // "user:password" written in the URL, decoded; "" when none
};
// The target of an http or https URL; errors as CheckURL.
base::Result<Target> Split(const std::string& url);
// The absolute URL that location (absolute or relative, as a Location
// header holds it) names from base; "" when it names none.
std::string Resolve(const std::string& base, const std::string& location);

}  // namespace tallywick::http::internal

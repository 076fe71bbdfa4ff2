// Helpers of the HTTP client shared between its source files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "http/http.hpp"

struct sockaddr;

namespace tallywick::http::internal {

// "503 Service Unavailable": the reason as the server wrote it, or the
// standard one when it wrote none (HTTP/2 has none).
std::string StatusText(int status, std::string_view reason);
// The address curl is about to connect to.
Dial Describe(const sockaddr* addr, std::size_t len);
// The URL with any password in it replaced by "xxxxx", for error texts.
std::string HidePassword(const std::string& url);
// Success for an absolute http or https URL with a host;
// else "%.100q is not a web address".
base::Error CheckURL(const std::string& url);
// The host with its port when the URL names one ("127.0.0.1:8080"); "" when
// the URL does not parse.
std::string HostPort(const std::string& url);

}  // namespace tallywick::http::internal

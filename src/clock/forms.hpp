// The texts of the clock check: the server's address and the durations in its
// log records and errors.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tallywick::clock {

// The configured server as an address with a port: host:port and
// [IPv6]:port stay as they are; a host or IPv4 address without a port gets
// ":123"; a bare IPv6 address (it holds ":") is put in brackets first, as is
// done for a bracketed one without a port.
std::string withPort(std::string_view server);

struct HostPort {
  std::string host;  // without brackets
  std::string port;
};
// The two parts of an address made by withPort.
HostPort splitHostPort(std::string_view addr);

// A duration in the system's usual form: "0s", "13ms", "-1.5ms", "3s",
// "1m0s", "1h2m3.5s".
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace tallywick::clock

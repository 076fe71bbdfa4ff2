// This computer's network identity as the system reports it at the moment of
// asking: the IP addresses configured on its interfaces and its host name.
// Nothing is cached, so a changed address or name shows at the next call.
#pragma once

#include <string>
#include <vector>

namespace tallywick::platform {

// Every IP address configured on this computer's interfaces, as text in the
// system's order (IPv6 without brackets or zone). Empty when the system
// cannot list them.
std::vector<std::string> InterfaceAddresses();

// This computer's host name; "" when it cannot be read.
std::string HostName();

// Whether a listening socket should set SO_REUSEADDR: on POSIX systems it
// only lets a restarted server bind at once; on Windows it would let a
// second server take a port that is in use.
bool ListenerReuseAddress();

}  // namespace tallywick::platform

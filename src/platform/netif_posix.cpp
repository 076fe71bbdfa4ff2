// Interface addresses through getifaddrs, the host name through gethostname.
#include "platform/netif.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

namespace tallywick::platform {

std::vector<std::string> InterfaceAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  // A failed listing gives an empty list rather than an error.
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // Some entries carry no address; families other than IPv4 and IPv6 are passed over below.
    if (i->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (i->ifa_addr->sa_family == AF_INET) {
      auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) out.emplace_back(text);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      if (inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text)) out.emplace_back(text);
    }
  }
  // The list is freed only after every wanted entry has been copied out as text.
  freeifaddrs(list);
  return out;
}

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The buffer is zeroed and one byte is held back, so the name stays terminated even if
  // gethostname fills the rest without a NUL.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

bool ListenerReuseAddress() { return true; }

}  // namespace tallywick::platform

// Interface addresses through GetAdaptersAddresses, the host name through
// GetComputerNameExA (the DNS host name, as other computers address it).
#include "platform/netif.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <vector>

#pragma comment(lib, "iphlpapi.lib")
#pragma comment(lib, "ws2_32.lib")

namespace tallywick::platform {

std::vector<std::string> InterfaceAddresses() {
  std::vector<std::string> out;
  // A 16 KiB first guess. On ERROR_BUFFER_OVERFLOW the call sets size to what it needs and the
  // loop tries again, up to three tries in all, so a list that grew between calls gets another
  // chance.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 3 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                              nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  // Any failure, including still overflowing after three tries, gives an empty list.
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    // Only unicast addresses are listed; anycast, multicast and DNS server entries are already
    // skipped by the flags above.
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      char text[INET6_ADDRSTRLEN] = {};
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa->sa_family == AF_INET) {
        if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text))
          out.emplace_back(text);
      } else if (sa->sa_family == AF_INET6) {
        if (inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text))
          out.emplace_back(text);
      }
    }
  }
  return out;
}

std::string HostName() {
  char name[256] = {};
  DWORD n = sizeof name;
  // On success n holds the name's length without its terminating NUL; a name longer than the
  // buffer fails and gives "".
  if (!GetComputerNameExA(ComputerNameDnsHostname, name, &n)) return {};
  return std::string(name, n);
}

bool ListenerReuseAddress() { return false; }

}  // namespace tallywick::platform

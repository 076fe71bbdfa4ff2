// The request filter's header handling from arbitrary bytes: the input is
// split at line feeds into Host, Origin, Referer, Cookie, path, method and
// peer, and run through the filter in local and network mode.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/filter.hpp"

using namespace tallywick::web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  while (parts.size() < 7) {
    std::size_t lf = in.find('\n');
    parts.push_back(in.substr(0, lf));
    if (lf == std::string_view::npos) {
      in = {};
      break;
    }
    in.remove_prefix(lf + 1);
  }
  parts.resize(7);
  std::string_view host = parts[0];
  (void)hostOnly(host);
  (void)loopback(host);
  (void)splitHostPort(host);
  (void)loopbackIP(parts[6]);
  auto path = targetPath(parts[4]);

  static auto join = std::make_shared<Join>("ACD-EFG", std::string(32, 'k'));
  Access local;
  Access network;
  network.join = join;
  network.hosts = [](std::string_view h) { return h == "shack" || h == "192.0.2.10"; };
  network.own = [](std::string_view ip) { return ip == "192.0.2.10"; };
  Incoming r{parts[5], path ? std::string_view(*path) : parts[4], host, parts[1], parts[2], {parts[3]}, parts[6]};
  (void)filter(local, r);
  Verdict v = filter(network, r);
  if (v.status != 0 && v.status != 303 && v.status != 401 && v.status != 403) __builtin_trap();
  return 0;
}

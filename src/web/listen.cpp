#include "web/listen.hpp"

#include <boost/asio/ip/v6_only.hpp>
#include <fmt/format.h>

#include <cctype>
#include <optional>

#include "base/text.hpp"
#include "platform/netif.hpp"

namespace tallywick::web {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::optional<asio::ip::address> parseIP(std::string_view text) {
  boost::system::error_code ec;
  auto a = asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  // An IPv4 address written as IPv6 is the same address.
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::address(asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()));
  return a;
}

bool linkLocal(const asio::ip::address& a) {
  if (a.is_v4()) return (a.to_v4().to_uint() & 0xffff0000u) == 0xa9fe0000u;  // 169.254.0.0/16
  return a.to_v6().is_link_local();
}

std::string systemText(const boost::system::error_code& ec) {
  std::string m = ec.message();
  // Only the first letter is lowered, so the system message reads on inside the sentence after
  // "bind: ". An empty message is returned as is.
  if (!m.empty()) m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
  return m;
}

}  // namespace

// Returns an open, bound, listening acceptor with an empty error, or a fresh unopened acceptor
// together with the wrapped error.
base::Result<tcp::acceptor> listen(base::Executor ex, bool network, int port) {
  tcp::acceptor acc(ex);
  // Used only in the error text: in network mode the host part is empty, so the cause reads
  // "listen tcp :8080: bind: ...".
  std::string host = network ? "" : "127.0.0.1";
  boost::system::error_code ec;
  // Captures ec by reference, so the message carries whatever error the failing step left in it.
  // The argument is the step label with its own trailing ": ", or empty for the listen step.
  auto fail = [&](std::string_view what) {
    base::Error cause(fmt::format("listen tcp {}:{}: {}{}", host, port, what, systemText(ec)));
    return base::Result<tcp::acceptor>{
        tcp::acceptor(ex),
        base::Wrapped(fmt::format("Port {} is already in use, by another program or another Tallywick. Two on one "
                                  "computer each need a server.port of their own. ({})",
                                  port, cause.Text()),
                      cause)};
  };
  tcp::endpoint ep;
  if (network) {
    // Every interface, IPv6 and IPv4 alike where the system has IPv6.
    ep = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port));
    acc.open(ep.protocol(), ec);
    // With v6_only off, the one socket also takes IPv4 clients as mapped addresses. If the system
    // refuses IPv6 or this option, the code falls back to a plain IPv4 socket on every interface.
    if (!ec) acc.set_option(asio::ip::v6_only(false), ec);
    if (ec) {
      ec.clear();
      // Assigning a fresh acceptor drops the half set-up IPv6 socket before the IPv4 attempt.
      acc = tcp::acceptor(ex);
      ep = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port));
      acc.open(ep.protocol(), ec);
    }
  } else {
    ep = tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    acc.open(ep.protocol(), ec);
  }
  if (ec) return fail("socket: ");
  // An error from this option is not returned, because bind below sets ec afresh.
  if (platform::ListenerReuseAddress()) acc.set_option(tcp::acceptor::reuse_address(true), ec);
  acc.bind(ep, ec);
  if (ec) return fail("bind: ");
  acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("");
  return {std::move(acc), base::Error()};
}

std::vector<std::string> pageAddresses(bool network, int port, const std::vector<std::string>& own) {
  std::vector<std::string> out{fmt::format("http://127.0.0.1:{}/", port)};
  if (!network) return out;
  for (const auto& text : own) {
    auto a = parseIP(text);
    if (!a || a->is_loopback() || linkLocal(*a)) continue;
    // An IPv6 literal needs brackets in a URL so that the port's colon is not read as part of the
    // address.
    if (a->is_v6()) out.push_back(fmt::format("http://[{}]:{}/", a->to_string(), port));
    else out.push_back(fmt::format("http://{}:{}/", a->to_string(), port));
  }
  return out;
}

std::vector<std::string> addresses(bool network, int port) {
  // In local mode the system is never asked for its addresses.
  return pageAddresses(network, port, network ? ownAddresses() : std::vector<std::string>{});
}

std::vector<std::string> ownAddresses() { return platform::InterfaceAddresses(); }

bool ownAddressIn(std::string_view ip, const std::vector<std::string>& own) {
  auto a = parseIP(ip);
  if (!a) return false;
  for (const auto& text : own)
    if (auto b = parseIP(text); b && *a == *b) return true;
  return false;
}

bool ownAddress(std::string_view ip) { return ownAddressIn(ip, ownAddresses()); }

// Only name loses one trailing dot; host is compared as given apart from letter case. So
// "Shack.local." matches host "shack", and an empty host never matches.
bool ownNameIs(std::string_view name, std::string_view host) {
  if (host.empty()) return false;
  std::string n = base::ToLower(name);
  if (!n.empty() && n.back() == '.') n.pop_back();
  std::string h = base::ToLower(host);
  return n == h || n == h + ".local";
}

bool ownName(std::string_view name) { return ownNameIs(name, platform::HostName()); }

base::Result<Access> access(bool network, const std::filesystem::path& folder, int port) {
  Access a;
  a.addresses = addresses(network, port);
  if (!network) return {std::move(a), base::Error()};
  // A failure to load the join record fails the whole call with an empty Access.
  auto [join, err] = LoadJoin(folder);
  if (err) return {Access{}, err};
  a.join = std::move(join);
  a.code = a.join->Code();
  // These tests ask the system each time they run, so they follow addresses and names that change
  // while the server is up.
  a.own = [](std::string_view ip) { return ownAddress(ip); };
  a.lookup = [port] { return addresses(true, port); };
  // A Host value that parses as an IP is checked against the own addresses; anything else is
  // checked against the host name.
  a.hosts = [](std::string_view host) { return parseIP(host) ? ownAddress(host) : ownName(host); };
  return {std::move(a), base::Error()};
}

}  // namespace tallywick::web

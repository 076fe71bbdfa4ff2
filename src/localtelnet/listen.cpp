/*
 * Opens an IPv4 listening acceptor on the first port in the list where socket, the reuse option
 * (where the platform asks for it), bind and listen all succeed. Each failure is recorded with its
 * address, port and failed step. Only the last failure is returned, with a closed acceptor, and an
 * empty list gives "no port to listen on".
 */
#include <fmt/format.h>

#include "localtelnet/localtelnet.hpp"
#include "platform/listen.hpp"

namespace tallywick::localtelnet {

using asio::ip::tcp;

base::Result<tcp::acceptor> Listen(const base::Executor& ex, const std::vector<int>& ports) {
  return Listen(ex, ports, asio::ip::address_v4::any());
}

base::Result<tcp::acceptor> Listen(const base::Executor& ex, const std::vector<int>& ports,
                                   const asio::ip::address_v4& address) {
  base::Error last = base::Error("no port to listen on");
  for (int port : ports) {
    auto where = fmt::format("listen tcp4 {}:{}", address.to_string(), port);
    // An out-of-range port is rejected before any socket is opened.
    if (port < 0 || port > 65535) {
      last = base::Errorf("{}: {} is not a port", where, port);
      continue;
    }
    tcp::acceptor a(ex);
    boost::system::error_code ec;
    const char* step = "socket";
    a.open(tcp::v4(), ec);
    if (!ec && platform::ReuseListenAddress()) {
      step = "setsockopt";
      a.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
      step = "bind";
      a.bind(tcp::endpoint(address, static_cast<unsigned short>(port)), ec);
    }
    if (!ec) {
      step = "listen";
      a.listen(asio::socket_base::max_listen_connections, ec);
    }
    // On failure a goes out of scope, which closes its socket before the next port is tried.
    if (!ec) return {std::move(a), base::Error()};
    auto m = ec.message();
    // Lowercases the first letter of the system message only when the second letter is not
    // uppercase. So "Address already in use" becomes "address already in use", but an all-capitals
    // word is left as it is.
    if (m.size() > 1 && m[0] >= 'A' && m[0] <= 'Z' && !(m[1] >= 'A' && m[1] <= 'Z')) m[0] = char(m[0] - 'A' + 'a');
    last = base::Errorf("{}: {}: {}", where, step, m);
  }
  return {tcp::acceptor(ex), last};
}

}  // namespace tallywick::localtelnet

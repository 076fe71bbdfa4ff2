// The page's listening socket and access rules, as start-up sets them up:
// the loopback address alone by default, every interface with network
// access on (then other computers need the join code).
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "web/join.hpp"

namespace tallywick::web {

// A TCP listener on 127.0.0.1 and port, or on every interface with network
// on. Its error reads "Port %d is already in use, by another program or
// another Tallywick. Two on one computer each need a server.port of their
// own. (%v)" and unwraps to the cause.
base::Result<boost::asio::ip::tcp::acceptor> listen(base::Executor ex, bool network, int port);

// The access record: the page addresses alone in local mode; with network on
// also the join record (made when missing) and the tests of this computer's
// names and addresses.
base::Result<Access> access(bool network, const std::filesystem::path& folder, int port);

// The page's URLs: "http://127.0.0.1:<port>/", then with network on one per
// own address that is neither loopback nor link-local, in the system's order.
std::vector<std::string> addresses(bool network, int port);
// The same for a given list of own addresses.
std::vector<std::string> pageAddresses(bool network, int port, const std::vector<std::string>& own);

// Every IP address on this computer's interfaces, asked of the system now.
std::vector<std::string> ownAddresses();
// Whether ip is one of them.
bool ownAddress(std::string_view ip);
bool ownAddressIn(std::string_view ip, const std::vector<std::string>& own);
// Whether name is this computer's host name, or it followed by ".local"
// (letter case and one final dot do not count).
bool ownName(std::string_view name);
bool ownNameIs(std::string_view name, std::string_view host);

}  // namespace tallywick::web

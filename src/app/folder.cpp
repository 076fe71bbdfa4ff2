/*
 * Turns the -data value into an absolute, normalized folder path, and decides whether a URL's host
 * is this machine. An empty value uses "Tallywick7" under the configuration folder, and errors are
 * returned as a Result rather than thrown.
 */
#include "app/folder.hpp"

#include <boost/url/parse.hpp>

#include <filesystem>
#include <system_error>

#include "base/text.hpp"
#include "platform/folders.hpp"

namespace tallywick::app {

base::Result<std::string> dataFolder(std::string_view value, const ConfigFolder& configFolder) {
  namespace fs = std::filesystem;
  fs::path dir;
  if (value.empty()) {
    // A non-empty configFolder replaces the system lookup, and its error is returned unchanged.
    auto [base, err] = configFolder ? configFolder() : platform::UserConfigFolder();
    if (err) return {std::string(), err};
    dir = fs::path(base) / "Tallywick7";
  } else {
    dir = fs::path(value);
  }
  std::error_code ec;
  fs::path abs = fs::absolute(dir, ec);
  if (ec) return {std::string(), base::Errorf("data folder {}: {}", base::Quote(dir.string()), ec.message())};
  abs = abs.lexically_normal();
  // "/a/b/" and "/a/b" are one folder; keep the form without the separator.
  if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();
  return {abs.string(), base::Error()};
}

bool loopback(std::string_view url) {
  auto u = boost::urls::parse_uri_reference(url);
  if (!u) return false;
  switch (u->host_type()) {
    case boost::urls::host_type::ipv4:
      return u->host_ipv4_address().is_loopback();
    case boost::urls::host_type::ipv6: {
      auto a = u->host_ipv6_address();
      if (a.is_loopback()) return true;
      // ::ffff:127.0.0.1 is the IPv4 loopback too.
      return a.is_v4_mapped() && a.to_bytes()[12] == 127;
    }
    case boost::urls::host_type::name:
      // Only the whole name matches, in any case: "LocalHost" is true, "localhost.example.org" is
      // false.
      return base::EqualFold(u->encoded_host(), "localhost");
    default:
      return false;
  }
}

}  // namespace tallywick::app

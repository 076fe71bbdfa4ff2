/*
 * Turns a configured server into an address with a port, splits such an address back into host and
 * port, and formats durations for the clock check's logs and errors. withPort and splitHostPort
 * work on text alone and do no name lookup, and splitHostPort expects withPort's output.
 * formatDuration uses one unit below a second and an h/m/s form from a second up, with fraction
 * writing the decimal part.
 */
#include "clock/forms.hpp"

#include <algorithm>
#include <cstdint>

namespace tallywick::clock {

std::string withPort(std::string_view server) {
  std::string s(server);
  // A leading bracket means IPv6. If "]:" follows the bracket, the text already has a port; if the
  // text ends at "]", as "[::1]" does, only ":123" is added. Any other text after "]" falls
  // through to the colon count below.
  if (!s.empty() && s.front() == '[') {
    auto close = s.find(']');
    if (close != std::string::npos && close + 1 < s.size() && s[close + 1] == ':') return s;  // [v6]:port
    if (close == s.size() - 1) return s + ":123";                                            // [v6]
  }
  // Without brackets the colon count decides: none is a bare host, one is host:port (the port may
  // be a name), and more is a bare IPv6 address, such as "2001:db8::1" with three.
  auto colons = std::count(s.begin(), s.end(), ':');
  if (colons == 0) return s + ":123";
  if (colons == 1) return s;  // host:port
  return "[" + s + "]:123";
}

HostPort splitHostPort(std::string_view addr) {
  if (!addr.empty() && addr.front() == '[') {
    auto close = addr.find(']');
    if (close != std::string_view::npos) {
      std::string_view rest = addr.substr(close + 1);
      if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
      // For "[::1]:5123", close is 4, so the host is the three characters between the brackets and
      // the port is whatever follows the ":".
      return {std::string(addr.substr(1, close - 1)), std::string(rest)};
    }
  }
  // The last colon separates host from port; an address with no colon gets an empty port.
  auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return {std::string(addr), ""};
  return {std::string(addr.substr(0, colon)), std::string(addr.substr(colon + 1))};
}

namespace {

// v / unit with the remainder as a decimal fraction without trailing zeros.
std::string fraction(std::uint64_t v, std::uint64_t unit) {
  std::string out = std::to_string(v / unit);
  std::uint64_t rest = v % unit;
  if (rest == 0) return out;
  std::string digits;
  // Digits are taken from the largest place down, which keeps leading zeros: 1005 over 1000 gives
  // "1.005", while 1500 gives "1.500", which the next line trims to "1.5".
  for (std::uint64_t u = unit / 10; u > 0; u /= 10) {
    digits += char('0' + rest / u);
    rest %= u;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return out + "." + digits;
}

}  // namespace

std::string formatDuration(std::chrono::nanoseconds d) {
  std::int64_t v = d.count();
  if (v == 0) return "0s";
  // The magnitude is computed in unsigned arithmetic, so the most negative count does not overflow
  // when negated.
  std::uint64_t u = v < 0 ? std::uint64_t(0) - std::uint64_t(v) : std::uint64_t(v);
  std::string out = v < 0 ? "-" : "";
  if (u < 1000) return out + std::to_string(u) + "ns";
  if (u < 1000000) return out + fraction(u, 1000) + "\xc2\xb5s";
  if (u < 1000000000) return out + fraction(u, 1000000) + "ms";
  // For 3723500 ms, secs is 3723, so h = 1 and m = 2. The 3.5 s left over becomes the seconds
  // part, giving "1h2m3.5s".
  std::uint64_t secs = u / 1000000000, h = secs / 3600, m = secs / 60 % 60;
  if (h > 0) out += std::to_string(h) + "h";
  // Minutes are written whenever hours are, so one hour reads "1h0m0s".
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  return out + fraction(u % 60000000000, 1000000000) + "s";
}

}  // namespace tallywick::clock

// What a node runs, built from its settings.
#include <charconv>
#include <string>

#include "base/text.hpp"
#include "config/internal.hpp"

namespace tallywick::config {

namespace {

// Kilohertz to hertz, halves away from zero (0.0125 kHz is 13 Hz).
spot::Freq hertz(double khz) { return base::RoundAway(khz * 1000.0); }

std::string dialAddress(const std::string& host, std::int64_t port) {
  // An IPv6 address goes in brackets, unless the user wrote them already.
  bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (host.find(':') != std::string::npos && !bracketed) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

}  // namespace

NodeConfig File::Node(const config::Node& n) const {
  NodeConfig c;
  c.spotterID = n.spotterID;
  c.grid = n.grid;
  c.name = n.name;
  c.qth = n.qth;
  c.showIP = n.showIP.value_or(true);
  c.upload = n.qev.upload;
  c.url = qev.url;
  c.runLogName = n.runLog.name;
  c.noBeacons = beacons.has_value() && !*beacons;
  c.scpOnly = filters.scp;
  for (const auto& t : n.inputs.telnet)
    c.inputs.push_back(SkimmerInput{dialAddress(t.host, t.port), t.call, t.password, hertz(t.baseOffset)});
  for (const auto& u : n.inputs.udp)
    c.udp.push_back(UdpInput{static_cast<int>(u.port), u.software, u.calibration, hertz(u.baseOffset)});
  return c;
}

Filters File::TheFilters() const { return Filters{filters.scp, filters.badCalls, beacons.value_or(true)}; }

void File::SetFilters(const Filters& f) {
  filters.scp = f.scp;
  filters.badCalls = f.badCalls;
  beacons = f.beacons;
}

std::string plainDecimal(double v) {
  // to_chars in fixed form without a precision gives the shortest digits
  // that read back as v; a fixed-form double is at most about 330 bytes.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (res.ec != std::errc()) return base::FormatG(v);
  return std::string(buf, res.ptr);
}

}  // namespace tallywick::config

// Defaults and checks. Errors make the whole configuration unusable; faults
// keep one node from running.
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <set>

#include "base/text.hpp"
#include "config/internal.hpp"

namespace tallywick::config {

namespace {

// A port to listen on or connect to lies from 1 to 65535; zero and negatives fail.
bool isPort(std::int64_t p) { return p >= 1 && p <= 65535; }

bool httpScheme(std::string_view scheme) {
  // The scheme is compared without regard to case, so "HTTPS" passes too.
  return base::EqualFold(scheme, "http") || base::EqualFold(scheme, "https");
}

// "qev" "url": an http or https address with a host.
bool serverAddress(std::string_view text) {
  auto u = boost::urls::parse_uri(text);
  if (!u) return false;
  return httpScheme(u->scheme()) && u->has_authority() && !u->encoded_host().empty();
}

// "qev" "archive_url": the same, naming a folder: the path ends with "/"
// and there is no query or fragment.
bool serverFolder(std::string_view text) {
  auto u = boost::urls::parse_uri(text);
  // The text also goes through serverAddress, so a folder must first meet every address rule.
  if (!u || !serverAddress(text)) return false;
  // A path of "/spots/" passes, while "/spots" or "/spots/?day=1" fails.
  return base::EndsWith(u->encoded_path(), "/") && !u->has_query() && !u->has_fragment();
}

// A control character (C0, DEL or C1) in a text that goes to a skimmer as a
// line of its own: a line break there would send a second line, a command
// the user never meant.
bool hasControl(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto r = base::DecodeRune(s, i);
    // A byte that starts no rune (length 0) is stepped over one at a time and never counts as a
    // control character.
    if (r.len == 0) {
      ++i;
      continue;
    }
    // Below 0x20 covers tab, CR and LF; 0x7F to 0x9F covers DEL and the C1 range.
    if (r.cp < 0x20 || (r.cp >= 0x7F && r.cp <= 0x9F)) return true;
    i += r.len;
  }
  return false;
}

}  // namespace

// Only upper-case ASCII letters, digits, / and - pass, so "q1abc" fails here but passes once
// check(Node) has upper-cased it; an empty ID fails.
bool isSpotterID(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-')) return false;
  return true;
}

// Both path separators become _, so "Q1ABC/P" gives "Q1ABC_P"; every other character is kept.
std::string fileName(std::string_view spotterID) {
  std::string out(spotterID);
  for (char& c : out)
    if (c == '/' || c == '\\') c = '_';
  return out;
}

base::Error checkLog(std::string& log) {
  // The default is filled in before the test, so an empty log passes as "standard".
  if (log.empty()) log = "standard";
  if (log != "standard" && log != "debug")
    return base::Errorf("server.log {} is not standard or debug", base::Quote(log));
  return {};
}

base::Error check(LocalTelnet& lt) {
  std::vector<base::Error> errs;
  // Zero passes here, unlike isPort, because a zero local telnet port means the default ports.
  if (lt.port < 0 || lt.port > 65535) errs.push_back(base::Errorf("local_telnet.port {} is not a port", lt.port));
  if (lt.feed.empty()) lt.feed = "sent";
  if (lt.feed != "all" && lt.feed != "sent")
    errs.push_back(base::Errorf("local_telnet.feed {} is not all or sent", base::Quote(lt.feed)));
  return base::Join(errs);
}

void check(config::Node& n) {
  auto& faults = n.faults;
  // Faults are rebuilt from scratch on each check, so a node checked twice never lists a fault
  // twice.
  faults.clear();
  n.spotterID = base::ToUpper(n.spotterID);
  // An empty ID is skipped here because the required list below reports it as missing.
  if (!n.spotterID.empty() && !isSpotterID(n.spotterID))
    faults.push_back(fmt::format("spotter ID {} can have only letters, digits, / and -", base::Quote(n.spotterID)));
  const std::pair<const std::string*, std::string_view> required[] = {
      {&n.spotterID, "spotter ID"}, {&n.grid, "grid"}, {&n.name, "operator (name)"}, {&n.qth, "QTH"}};
  for (const auto& [value, label] : required)
    if (value->empty()) faults.push_back(fmt::format("{} is missing", label));
  // An empty mode becomes "legacy", the only mode that passes.
  if (n.qev.mode.empty()) n.qev.mode = "legacy";
  if (n.qev.mode != "legacy") faults.push_back(fmt::format("mode {} is not available yet", base::Quote(n.qev.mode)));
  if (n.qev.upload.empty()) n.qev.upload = "off";
  if (n.qev.upload != "off" && n.qev.upload != "dry" && n.qev.upload != "live")
    faults.push_back(fmt::format("upload {} is not off, dry or live", base::Quote(n.qev.upload)));
  // Inputs are numbered from 1 in messages: the first telnet input is "telnet input 1".
  int i = 0;
  for (auto& t : n.inputs.telnet) {
    ++i;
    // The call is upper-cased in place, so the stored value changes as well.
    t.call = base::ToUpper(t.call);
    if (t.host.empty() || !isPort(t.port) || t.call.empty())
      faults.push_back(fmt::format("telnet input {} needs a host, a port (1 to 65535) and a call", i));
    // The field is named, not shown: a password is a secret.
    const std::pair<const std::string*, std::string_view> sent[] = {
        {&t.host, "host"}, {&t.call, "call"}, {&t.password, "password"}};
    // Each field gets its own fault, which names the field and never its value.
    for (const auto& [value, label] : sent)
      if (hasControl(*value))
        faults.push_back(fmt::format("telnet input {}: the {} has a control character such as a line break", i, label));
  }
  i = 0;
  for (auto& u : n.inputs.udp) {
    ++i;
    // Trimmed in place before the empty and length tests, so " WSJT-X " counts as 6 bytes.
    u.software = std::string(base::TrimSpace(u.software));
    // Zero, the unset value, becomes 1 before the range test; any other value outside 0.99 to
    // 1.01, such as 1.02, is a fault.
    if (u.calibration == 0) u.calibration = 1;
    if (!isPort(u.port) || u.software.empty())
      faults.push_back(fmt::format("UDP input {} needs a port (1 to 65535) and its software name and version", i));
    if (u.software.size() > kMaxSoftware)
      faults.push_back(
          fmt::format("UDP input {}: software name and version longer than {} characters", i, kMaxSoftware));
    if (u.calibration < kMinCalibration || u.calibration > kMaxCalibration)
      faults.push_back(fmt::format("UDP input {}: calibration factor {} is not from {} to {}", i,
                                   base::FormatG(u.calibration), base::FormatG(kMinCalibration),
                                   base::FormatG(kMaxCalibration)));
  }
}

// Looks for a UDP port used twice anywhere in the file, whether inside one node or across nodes.
// The first input in file order keeps the port with no fault, and each later one gets a fault on
// its own node.
void checkPorts(File& f) {
  std::set<std::int64_t> seen;
  for (auto& n : f.nodes)
    for (const auto& u : n.inputs.udp) {
      // Invalid ports already carry a fault from check(Node), so they are not counted as
      // duplicates too.
      if (!isPort(u.port)) continue;
      if (seen.count(u.port)) n.faults.push_back(fmt::format("UDP port {} is used by another input", u.port));
      seen.insert(u.port);
    }
}

base::Error check(File& f) {
  std::vector<base::Error> errs;
  // Zero becomes the default 7560; other values out of range, negatives included, are errors.
  if (f.server.port == 0) f.server.port = kDefaultServerPort;
  if (!isPort(f.server.port)) errs.push_back(base::Errorf("server.port {} is not a port", f.server.port));
  errs.push_back(check(f.localTelnet));
  errs.push_back(checkLog(f.server.log));
  if (f.clock.ntpServer.empty()) f.clock.ntpServer = kDefaultNTPServer;
  // The url is always required; an empty one fails serverAddress.
  if (!serverAddress(f.qev.url))
    errs.push_back(base::Errorf("qev.url {} is not a server address", base::Quote(f.qev.url)));
  // An empty archive_url turns the archive check off; only a non-empty one must name a folder.
  if (!f.qev.archiveURL.empty() && !serverFolder(f.qev.archiveURL))
    errs.push_back(base::Errorf("qev.archive_url {} is not a folder on a server", base::Quote(f.qev.archiveURL)));
  if (f.nodes.empty()) errs.push_back(base::Error("no nodes"));
  std::set<std::string> ids;  // of the nodes before
  for (auto& n : f.nodes) {
    // check(n) runs first because it clears n.faults and upper-cases the ID, so "q1abc" and
    // "Q1ABC" in two nodes collide below.
    check(n);
    // Empty IDs already have a fault as missing and would otherwise all collide with each other.
    if (n.spotterID.empty()) continue;
    // The first node with an ID keeps it; each later one gets the duplicate fault.
    if (!ids.insert(n.spotterID).second)
      n.faults.push_back("spotter ID " + n.spotterID + " is used by another node");
  }
  // Runs after every node's check, since check(n) would otherwise clear the port faults added
  // here.
  checkPorts(f);
  return base::Join(errs);
}

}  // namespace tallywick::config

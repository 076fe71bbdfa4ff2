/*
 * Builds a plain-text diagnostics report of the whole server, masks secrets in it, and logs it.
 * diagnostics drives the flow: it collects the platform text, the fixed start time and the log's
 * recent problems, and report lays them out with the hub's snapshot as a header followed by Ports,
 * Nodes, Reference files and Recent problems. input and since format single inputs and the uptime
 * inside that layout. secrets gathers telnet passwords from the configuration and the join code
 * that joinCode reads, and hide turns all of them into one case-insensitive pattern that replaces
 * each match with "[hidden]". The masked text is logged one record per line and then returned.
 */
#include "app/report.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/problems.hpp"
#include "base/text.hpp"
#include "config/config.hpp"
#include "platform/system.hpp"

namespace tallywick::app {

namespace {

// Set during static initialisation of this file, so started() gives the same early time on every
// call.
const base::Time kStarted = base::Now();

// The join code file is a few dozen bytes; anything far larger is not one.
constexpr std::streamsize kJoinFileLimit = 64 * 1024;

// The separator goes only between elements: {"a","b"} with ", " gives "a, b", and an empty vector
// gives "".
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

// An accepted ID with a time takes precedence over an error. An accepted status without lastID
// falls through to the error or to "not sent yet".
std::string idState(const node::Status& s) {
  if (s.accepted && s.lastID) return "ID accepted " + base::FormatUTC(*s.lastID, "%H:%M:%SZ");
  if (!s.lastIDError.empty()) return "ID refused: " + s.lastIDError;
  return "ID not sent yet";
}

// The join code of the data folder's "join_code" file, "" when there is none.
std::string joinCode(const std::string& dataDir) {
  // A missing file gives "" rather than an error, so secrets still returns the passwords.
  std::ifstream in(std::filesystem::path(dataDir) / "join_code", std::ios::binary);
  if (!in) return std::string();
  // Asks for one byte more than the limit. If that extra byte arrives, the file is over the limit
  // and is rejected without reading the rest of it.
  std::string text(static_cast<std::size_t>(kJoinFileLimit) + 1, '\0');
  in.read(text.data(), kJoinFileLimit + 1);
  if (in.gcount() > kJoinFileLimit) return std::string();
  text.resize(static_cast<std::size_t>(in.gcount()));
  // With exceptions turned off, bad JSON parses to a discarded value, which is not an object, so
  // damaged text gives "".
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return std::string();
  // Keys match without regard to letter case; an exact match wins.
  const nlohmann::json* code = nullptr;
  for (const auto& [key, value] : doc.items()) {
    // An exact "code" key always takes the slot. A key that differs only in case takes it only
    // while the slot is empty, so {"Code":1,"code":2} picks "code".
    if (key == "code" || (!code && base::EqualFold(key, "code"))) code = &value;
  }
  // A value that is not a string counts as no code.
  return code && code->is_string() ? code->get<std::string>() : std::string();
}

}  // namespace

base::Time started() { return kStarted; }

std::string since(base::Time started, base::Time now) {
  using namespace std::chrono;
  auto d = now - started;
  // To the nearest minute, halves away from zero.
  auto mins = duration_cast<minutes>(d);
  auto rest = d - mins;
  if (rest >= seconds(30)) ++mins;
  if (rest <= -seconds(30)) --mins;
  auto m = mins.count();
  // Anything under an hour, negative values included, prints as minutes only.
  if (m < 60) return fmt::format("{} m", m);
  return fmt::format("{} h {} m", m / 60, m % 60);
}

// The kind picks the layout: "wsjtx" is the UDP layout, and every other kind uses the telnet
// layout.
std::string input(const node::InputStatus& in) {
  std::string s;
  if (in.kind == "wsjtx") {
    // skimmer is printed even when empty, which gives "down, ;" for a port that never opened.
    s = fmt::format("UDP port {}: {}, {}", in.port, in.up ? "receiving" : "down", in.skimmer);
    for (const auto& i : in.instances) s += fmt::format("; {} from {} {} {}", i.id, i.from, i.mode, i.span);
    for (const auto& l : in.lists) s += fmt::format("; span list from {}: {}", l.from, join(l.spans, ", "));
    if (!in.error.empty()) s += "; port not open: " + in.error;
    if (in.unread > 0) s += fmt::format("; {} messages dropped, the last: {}", in.unread, in.lastBad);
    return s;
  }
  // A down telnet input shows only its error. Validation, CQ-only and spans appear only while
  // connected.
  if (in.up) {
    s = fmt::format("telnet {}: connected, {}", in.addr, in.skimmer);
    if (!in.validation.empty()) s += fmt::format(", validation {}, CQ only {}", in.validation, in.cqOnly);
    if (!in.spans.empty()) s += ", spans " + join(in.spans, ", ");
  } else {
    s = fmt::format("telnet {}: down", in.addr);
    if (!in.error.empty()) s += ", " + in.error;
  }
  // The unread and odd counts are added in both the connected and the down state.
  if (in.unread > 0) s += fmt::format("; {} lines not read, the last: {}", in.unread, in.lastBad);
  if (in.odd > 0) s += fmt::format("; {} lines in the wrong layout, read anyway", in.odd);
  return s;
}

// Each section starts with an empty line and then its heading, and line() ends every line with a
// line feed.
std::string report(int port, std::string_view system, base::Time now, base::Time started,
                   const std::vector<std::string>& problems, const web::Snapshot& snap) {
  std::string r;
  auto line = [&r](std::string_view text) {
    r.append(text);
    r.push_back('\n');
  };
  auto section = [&](std::string_view head) {
    r.push_back('\n');
    line(head);
  };

  line(fmt::format("Tallywick {}, build {}", snap.version, snap.build));
  line("Report: " + base::FormatUTC(now, "%Y-%m-%d %H:%M:%SZ"));
  line(fmt::format("Host: {} ({}), up {} since {}", snap.host, system, since(started, now),
                   base::FormatUTC(started, "%Y-%m-%d %H:%MZ")));
  line("Data folder: " + snap.folder);
  line(fmt::format("Clock: {}, offset {} ms, {}", snap.clock.server, snap.clock.offsetMS,
                   snap.clock.synced ? "synced" : "not synced"));

  section("Ports");
  if (snap.network) {
    // The addresses are joined with two spaces.
    line(fmt::format("  Page: {}, other computers may use it: {}", port, join(snap.addresses, "  ")));
  } else {
    line(fmt::format("  Page: {}, this computer only", port));
  }
  // A port of 0 means the local telnet server is not listening, so the line shows its error, or
  // "off" when there is none.
  if (snap.telnet.port != 0) {
    line(fmt::format("  Local User Telnet: {}, {} users", snap.telnet.port, snap.telnet.users));
  } else {
    line("  Local User Telnet: " + (snap.telnet.error.empty() ? std::string("off") : snap.telnet.error));
  }
  // Only nodes that have a status add lines here, and only for their wsjtx inputs. The spotter ID
  // tells which node owns each UDP port.
  for (const auto& n : snap.nodes) {
    if (!n.status) continue;
    for (const auto& in : n.status->inputs) {
      if (in.kind != "wsjtx") continue;
      line(fmt::format("  UDP {} ({}): {}", in.port, n.spotterID,
                       in.error.empty() ? std::string("open") : "not open: " + in.error));
    }
  }

  section("Nodes");
  if (snap.nodes.empty()) line("  none");
  for (const auto& n : snap.nodes) {
    const std::string name = n.spotterID.empty() ? "(new node)" : n.spotterID;
    // Precedence is configuration faults first, then a stop reason, then the live status, and
    // otherwise "starting".
    if (!n.faults.empty()) {
      line(fmt::format("  {}: not configured: {}", name, join(n.faults, "; ")));
    } else if (!n.stopped.empty()) {
      line(fmt::format("  {}: stopped: {}", name, n.stopped));
    } else if (n.status) {
      const auto& s = *n.status;
      // The name comes from the status's own spotterID, not the "(new node)" fallback.
      line(fmt::format("  {}: {}, {}, {} spots this hour", s.spotterID, s.upload, idState(s), s.sentHour));
      for (const auto& m : s.messages) line("    QEV: " + m);
      if (s.inputs.empty()) line("    no skimmer");
      for (const auto& in : s.inputs) line("    " + input(in));
    } else {
      line(fmt::format("  {}: starting", name));
    }
  }

  section("Reference files");
  for (const auto& f : snap.files) {
    std::string s = fmt::format("  {}: {}", f.name, f.state);
    // The line count and date are shown only for a file that has a date.
    if (!f.date.empty()) s += fmt::format(", {} lines, {}", f.lines, f.date);
    if (!f.error.empty()) s += ", " + f.error;
    if (!f.skimmer.empty()) s += "; Skimmer's copy: " + f.skimmer;
    line(s);
  }

  section(fmt::format("Recent problems (the log's last {} different warnings and errors, repeats counted)", kProblems));
  if (problems.empty()) line("  none");
  for (const auto& p : problems) line("  " + p);
  return r;
}

std::string hide(std::string_view text, const std::vector<std::string>& secrets) {
  std::vector<std::string> forms;
  for (const auto& s : secrets) {
    // Empty secrets are skipped, since an empty alternative would match at every position.
    if (s.empty()) continue;
    forms.push_back(s);
    // As a quoted log value shows it, without the outer quotes.
    std::string q = base::Quote(s);
    // Quote wraps its output in quotes, which are stripped here. The quoted form is added only
    // when escaping changed it, so se"cret adds se\"cret.
    q = q.substr(1, q.size() - 2);
    if (q != s) forms.push_back(std::move(q));
  }
  if (forms.empty()) return std::string(text);
  // Among alternatives that match at the same spot, RE2 prefers the earlier one. Sorting longest
  // first makes "abcdef" hide whole instead of hiding "abc" and leaving "def". The stable sort
  // keeps the given order among secrets of equal length.
  std::stable_sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::string pattern;
  for (const auto& f : forms) {
    if (!pattern.empty()) pattern.push_back('|');
    std::string quoted = RE2::QuoteMeta(f);
    // Secrets shorter than three bytes need word boundaries, so "x1" is hidden on its own but left
    // alone inside "box1".
    pattern += f.size() < 3 ? "\\b" + quoted + "\\b" : quoted;
  }
  RE2::Options o;
  o.set_case_sensitive(false);
  // A bad pattern is handled through ok() below, so RE2 does not log it.
  o.set_log_errors(false);
  o.set_max_mem(64 << 20);
  std::string out(text);
  RE2 re(pattern, o);
  // If the UTF-8 pattern fails, the same pattern is retried with Latin-1 encoding.
  if (!re.ok()) {
    // A secret that is not UTF-8 cannot be written as a UTF-8 pattern: match
    // byte for byte instead.
    o.set_encoding(RE2::Options::EncodingLatin1);
    RE2 bytes(pattern, o);
    if (!bytes.ok()) return "[hidden]";  // never show what could not be hidden
    RE2::GlobalReplace(&out, bytes, "[hidden]");
    return out;
  }
  RE2::GlobalReplace(&out, re, "[hidden]");
  return out;
}

// The order is every telnet password, empty ones included (hide skips those), then the join code,
// then the join code without dashes.
std::vector<std::string> secrets(const std::string& dataDir) {
  std::vector<std::string> out;
  // If the configuration cannot be read, no passwords are returned and no error is reported.
  if (auto [file, err] = config::Read(dataDir); !err) {
    for (const auto& n : file.nodes) {
      for (const auto& t : n.inputs.telnet) out.push_back(t.password);
    }
  }
  // Both forms are added so that a code typed without dashes is hidden too.
  if (std::string code = joinCode(dataDir); !code.empty()) {
    std::string bare;
    for (char c : code) {
      if (c != '-') bare.push_back(c);
    }
    out.push_back(code);
    out.push_back(std::move(bare));
  }
  return out;
}

std::string diagnostics(const web::Snapshot& snap, const std::string& dataDir, int port, base::Time now,
                        const base::Logger& log) {
  // The problems come from the data folder's log and are hidden along with everything else, so a
  // password quoted in a log message is masked.
  std::string text = report(port, platform::SystemText(), now, started(), lastProblems(dataDir, kProblems), snap);
  text = hide(text, secrets(dataDir));
  log.Info("diagnostics report, as shown in the page");
  std::string_view rest(text);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
  // substr(0, npos) takes the remainder, so the last line is logged and then the loop stops. An
  // empty text still gives one "diagnostics: " record.
  while (true) {
    auto nl = rest.find('\n');
    log.Info("diagnostics: " + std::string(rest.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return text;
}

}  // namespace tallywick::app

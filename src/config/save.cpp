// Saving a change from the page into the own file, all or nothing, keeping
// every key, spelling and value that the change does not concern.
#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "base/text.hpp"
#include "config/decode.hpp"
#include "config/internal.hpp"
#include "config/json.hpp"

namespace tallywick::config {

namespace {

namespace fs = std::filesystem;

// Text that base::ParseInt rejects, including an empty field, becomes port 0.
std::int64_t portNumber(std::string_view text) {
  auto [v, err] = base::ParseInt(text);
  return err ? 0 : v;
}

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

}  // namespace

// Edits the raw JSON object of one node in place. Only the first telnet entry and the first UDP
// entry are on the form, so any later entries, and any keys the form does not cover, pass through
// untouched. Form mistakes go to faults; JSON errors go to err.
putResult put(const Form& form, object& node, const config::Node& was) {
  putResult r;
  // A switch to live needs goLive unless the node was live already, so reopening a live node and
  // saving it passes.
  if (form.upload == "live" && was.qev.upload != "live" && !form.goLive)
    r.faults.push_back("live is turned on only after being asked: open Settings again");

  object qev, inputs;
  std::vector<object> telnet, udp;
  // These are copies read out of node. Every path that returns early leaves node unchanged, and
  // the copies are set back only at the end.
  if (auto err = node.get("qev", qev)) return {r.faults, err};
  if (auto err = node.get("inputs", inputs)) return {r.faults, err};
  if (auto err = inputs.get("telnet", telnet)) return {r.faults, err};
  if (auto err = inputs.get("udp", udp)) return {r.faults, err};
  std::vector<base::Error> errs;

  std::string host = trimmed(form.host), port = trimmed(form.port), call = base::ToUpper(base::TrimSpace(form.call));
  // An empty host, port and call delete the first telnet entry, so a second entry moves up to
  // become the first.
  if (host.empty() && port.empty() && call.empty()) {
    if (!telnet.empty()) telnet.erase(telnet.begin());
  } else {
    if (telnet.empty()) telnet.emplace_back();
    std::int64_t portNum = portNumber(port);
    std::string password = form.password;
    // The stored password is reused only when the trimmed host, the port number and the
    // upper-cased call all match the stored first input. For example, " q1abc " matches Q1ABC, but
    // "Q1ABC/P" does not.
    if (password.empty() && !was.inputs.telnet.empty()) {
      // The form never shows the password: an unchanged input keeps it, a
      // changed one (another server or call) must be given it again.
      const auto& t = was.inputs.telnet.front();
      if (host == t.host && portNum == t.port && call == base::ToUpper(t.call)) password = t.password;
    }
    auto& first = telnet.front();
    first.setText("host", host);
    first.setInt("port", portNum);
    first.setText("call", call);
    // With no password, the key is removed rather than written empty.
    if (!password.empty())
      first.setText("password", password);
    else
      first.remove("password");
  }

  std::string udpPort = trimmed(form.udpPort);
  if (udpPort.empty()) {
    if (!udp.empty()) udp.erase(udp.begin());
  } else {
    if (udp.empty()) udp.emplace_back();
    auto& first = udp.front();
    first.setInt("port", portNumber(udpPort));
    first.setText("software", trimmed(form.software));
    std::string cal = trimmed(form.calibrate);
    // Empty, "1" and "1.0" mean no correction, so the key is dropped rather than written as 1.
    if (cal.empty() || cal == "1" || cal == "1.0") {
      first.remove("calibration_factor");
    } else {
      auto [v, err] = base::ParseFloat(cal);
      // "inf" and "nan" may parse, so a non-finite value is refused here as not a number.
      if (err || !std::isfinite(v)) {
        r.faults.push_back("calibration factor " + base::Quote(cal) + " is not a number");
      } else if (v == 0) {
        r.faults.push_back(fmt::format("calibration factor 0 is not from {} to {}", base::FormatG(kMinCalibration),
                                       base::FormatG(kMaxCalibration)));
      } else {
        errs.push_back(first.setFloat("calibration_factor", v));
      }
    }
  }
  // An input list that has become empty loses its key instead of being written as [].
  if (!udp.empty())
    inputs.setList("udp", udp);
  else
    inputs.remove("udp");

  qev.setText("upload", form.upload);
  inputs.setList("telnet", telnet);
  node.setText("spotter_id", base::ToUpper(base::TrimSpace(form.spotterID)));
  node.setText("grid", trimmed(form.grid));
  node.setText("name", trimmed(form.name));
  node.setText("qth", trimmed(form.qth));
  // qev and inputs were edited as copies, so they must be set back for the changes to reach node.
  node.setObject("qev", qev);
  node.setObject("inputs", inputs);
  r.err = base::Join(errs);
  return r;
}

// Validates the local telnet settings, then writes only the keys whose value differs from stored,
// so unchanged settings add nothing to the file. Returns the new settings even when they fail
// validation.
base::Result<LocalTelnet> put(const Global& g, object& file, const LocalTelnet& stored) {
  LocalTelnet now;
  now.enabled = g.enabled;
  now.feed = g.feed;
  std::vector<base::Error> errs;
  std::string port = trimmed(g.port);
  // An empty port leaves now.port at its default; unparsable text and 0 are refused.
  if (!port.empty()) {
    auto [v, err] = base::ParseInt(port);
    if (err || v == 0)
      errs.push_back(base::Error("the local telnet port is a number from 1 to 65535, or empty"));
    else
      now.port = v;
  }
  errs.push_back(check(now));
  // Returns before reading file, so invalid settings change nothing.
  if (auto err = base::Join(errs)) return {now, err};

  object lt;
  if (auto err = file.get("local_telnet", lt)) return {now, err};
  if (now.On() != stored.On()) lt.setBool("enabled", now.On());
  if (now.port != stored.port) lt.setInt("port", now.port);
  // A stored feed that is empty compares as "sent", so choosing "sent" then writes nothing.
  if (now.feed != (stored.feed.empty() ? "sent" : stored.feed)) lt.setText("feed", now.feed);
  // local_telnet is set back only when it has keys, so a file without one does not gain an empty
  // object.
  if (!lt.empty()) file.setObject("local_telnet", lt);
  return {now, {}};
}

// scp and bad_calls live under "filters", while beacons is a top-level key. Each key is written
// only when its value changed.
base::Error put(const Filters& now, object& file, const Filters& stored) {
  object f;
  if (auto err = file.get("filters", f)) return err;
  if (now.scp != stored.scp) f.setBool("scp", now.scp);
  if (now.badCalls != stored.badCalls) f.setBool("bad_calls", now.badCalls);
  if (now.beacons != stored.beacons) file.setBool("beacons", now.beacons);
  if (now.scp != stored.scp || now.badCalls != stored.badCalls) file.setObject("filters", f);
  return {};
}

base::Error putLog(object& file, const std::string& now, const std::string& stored) {
  std::string n = now, s = stored;
  // Both levels go through checkLog before they are compared, so a bad stored level also fails the
  // save.
  if (auto err = base::Join({checkLog(n), checkLog(s)})) return err;
  if (n == s) return {};
  object server;
  if (auto err = file.get("server", server)) return err;
  server.setText("log", n);
  file.setObject("server", server);
  return {};
}

base::Error putFolder(object& file, const std::string& now, const std::string& stored) {
  if (now == stored) return {};
  object skimmer;
  if (auto err = file.get("skimmer", skimmer)) return err;
  skimmer.setText("reference_folder", now);
  file.setObject("skimmer", skimmer);
  return {};
}

base::Error putNetwork(object& file, bool now, std::optional<bool> stored) {
  // An absent stored value is always written, even false, so the own file then holds the key
  // explicitly.
  if (stored && *stored == now) return {};
  object server;
  if (auto err = file.get("server", server)) return err;
  server.setBool("network", now);
  file.setObject("server", server);
  return {};
}

// Loads the merged settings (file) and a raw view of the own file's JSON (view). Both node lists
// are kept at the same indexes so that a position found in one applies to the other. The change is
// applied to the raw view and then checked on a decoded copy. Node and global faults are gathered
// together. Only a save with no faults is written, through replace.
base::Result<config::Node> save(const std::string& dataDir, const Change& change, Disk& disk) {
  auto [l, err] = load(dataDir);
  if (err) return {config::Node(), err};
  auto& file = l.file;
  auto [view, rerr] = raw(l.src);
  if (rerr) return {config::Node(), rerr};
  auto& nodes = view.nodes;
  if (nodes.size() != file.nodes.size())  // both come from the same list; guard the indexing anyway
    return {config::Node(), base::Error("the node list could not be read back")};

  std::vector<std::string> faults;
  config::Node saved;
  if (change.node()) {
    // Only an add with a form starts at the end of the list; every other change locates its node
    // with find.
    std::size_t pos = nodes.size();
    if (!change.add || !change.form) {
      auto [at, ferr] = find(file, change);
      if (ferr) return {config::Node(), ferr};
      pos = static_cast<std::size_t>(at);
    }
    if (change.form) {
      config::Node was;
      if (change.add) {
        // Both lists grow together so pos indexes the new entry in each.
        nodes.emplace_back();
        file.nodes.emplace_back();
      } else {
        was = file.nodes[pos];
      }
      object& raw = nodes[pos];
      auto pr = put(*change.form, raw, was);
      if (pr.err) return {config::Node(), pr.err};
      faults = std::move(pr.faults);
      config::Node n;
      // Decoding the edited raw object gives the node exactly as a later read would see it, so
      // check judges what will be stored.
      if (auto derr = decode(raw.encode(), n)) return {config::Node(), base::Wrap("the saved node", derr)};
      check(n);
      faults.insert(faults.end(), n.faults.begin(), n.faults.end());

      // change.taken adds IDs held elsewhere. Empty IDs never clash, and the clash is reported
      // once even if several nodes share the ID.
      std::vector<std::string> ids = change.taken;
      for (std::size_t i = 0; i < file.nodes.size(); ++i)
        if (i != pos) ids.push_back(base::ToUpper(file.nodes[i].spotterID));
      for (const auto& id : ids)
        if (!id.empty() && id == n.spotterID) {
          faults.push_back("spotter ID " + n.spotterID + " is used by another node");
          break;
        }
      // The edited node's own ports are left out of the set. A port used twice within the edited
      // node is reported as well, because the second insert fails.
      std::set<std::int64_t> used;
      for (std::size_t i = 0; i < file.nodes.size(); ++i)
        if (i != pos)
          for (const auto& u : file.nodes[i].inputs.udp) used.insert(u.port);
      for (const auto& u : n.inputs.udp)
        if (!used.insert(u.port).second) faults.push_back(fmt::format("UDP port {} is used by another input", u.port));
      // The typed list must hold the new node, because the file name chosen below is taken from
      // it.
      file.nodes[pos] = n;
      saved = std::move(n);
    } else {
      // The last node cannot be removed.
      if (nodes.size() == 1) return {config::Node(), ErrLastNode};
      nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(pos));
      file.nodes.erase(file.nodes.begin() + static_cast<std::ptrdiff_t>(pos));
    }
  }

  if (change.global) {
    const Global& g = *change.global;
    std::vector<base::Error> errs;
    auto [lt, gerr] = put(g, view.file, file.localTelnet);
    errs.push_back(gerr);
    std::optional<Filters> switched;
    Filters stored = file.TheFilters();
    if (g.filters && *g.filters != stored) {
      errs.push_back(put(*g.filters, view.file, stored));
      switched = *g.filters;
    }
    if (g.log) errs.push_back(putLog(view.file, *g.log, file.server.log));
    if (g.folder) errs.push_back(putFolder(view.file, trimmed(*g.folder), file.skimmer.referenceFolder));
    if (g.network) errs.push_back(putNetwork(view.file, *g.network, file.server.network));
    // ready is asked only when every global value is valid; switched stays empty unless the filter
    // switches changed.
    if (!base::Join(errs) && change.ready) errs.push_back(change.ready(lt, switched));
    // All global errors become a single fault text, one error per line.
    if (auto joined = base::Join(errs)) faults.push_back(joined.Text());
  }

  if (!faults.empty()) {
    std::string text;
    for (const auto& f : faults) text += (text.empty() ? "" : "\n") + f;
    // Any fault stops the save before anything is written, and every fault is reported, one per
    // line.
    return {config::Node(), base::Error(std::move(text))};
  }

  std::string path = l.src.name;
  // With no own file yet, the new one is named after the first node whose upper-cased ID passes
  // isSpotterID, for example "Q1ABC/P" becomes Q1ABC_P.config.json; with no such node, the default
  // name is used.
  if (path.empty()) {
    std::string name = "tallywick7.config.json";
    for (const auto& n : file.nodes) {
      std::string id = base::ToUpper(n.spotterID);
      if (isSpotterID(id)) {
        name = fileName(id) + ".config.json";
        break;
      }
    }
    path = (fs::path(dataDir) / name).string();
  }
  // Nodes are written back only for a node change, so a global-only save leaves the nodes key as
  // it was.
  if (change.node()) view.file.setList("nodes", nodes);
  std::string bytes = json::Indent(view.file.encode());
  // One final line feed after the indented text.
  bytes.push_back('\n');
  if (auto werr = replace(path, bytes, disk)) return {config::Node(), werr};
  return {std::move(saved), {}};
}

// The public entry point, which always uses the real file system.
base::Result<config::Node> Save(const std::string& dataDir, const Change& change) {
  return save(dataDir, change, SystemDisk());
}

}  // namespace tallywick::config

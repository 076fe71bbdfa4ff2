// Opening the page's forms from the configuration files.
#include "base/text.hpp"
#include "config/decode.hpp"
#include "config/internal.hpp"
#include "config/json.hpp"

namespace tallywick::config {

namespace {

// Zero shows as an empty field rather than "0", so an unset port leaves the form box blank; 7300
// gives "7300".
std::string portText(std::int64_t port) { return port == 0 ? std::string() : std::to_string(port); }

}  // namespace

base::Result<int> find(const File& f, const Change& c) {
  // Positions shift when the file is edited by hand; the spotter ID still
  // finds the node unless two nodes share it.
  int match = -1;
  for (int i = 0; i < static_cast<int>(f.nodes.size()); ++i) {
    if (base::ToUpper(f.nodes[static_cast<std::size_t>(i)].spotterID) != c.opened) continue;
    if (i == c.at) return {i, {}};
    if (match >= 0) return {-1, ErrNodeGone};
    match = i;
  }
  if (match < 0) return {-1, ErrNodeGone};
  return {match, {}};
}

// An error from either text's reader or parser returns an empty view. Otherwise v.nodes comes from
// the own file's "nodes" when that member is present and not null, and from the default text's
// "nodes" in every other case.
base::Result<rawView> raw(const source& src) {
  rawView v;
  if (src.own) {
    auto [raw, err] = json::One(*src.own);
    if (err) return {rawView(), err};
    auto [o, perr] = object::parse(raw);
    if (perr) return {rawView(), perr};
    if (!o.null()) v.file = std::move(o);  // an own file holding null starts empty
  }
  if (v.file.has("nodes")) {
    if (auto err = v.file.get("nodes", v.nodes)) return {rawView(), err};
    // "nodes": null keeps the base file's list, as load does.
    std::string k = v.file.name("nodes");
    // name gives the key as the file spells it. Only a raw value of that member that is not null
    // returns the own list.
    for (const auto& m : v.file.members())
      if (m.first == k && json::KindOf(m.second) != json::Kind::Null) return {std::move(v), {}};
  }
  auto [raw, err] = json::One(src.def);
  if (err) return {rawView(), err};
  auto [def, perr] = object::parse(raw);
  if (perr) return {rawView(), perr};
  // Clears whatever get may have left in v.nodes from the own file's null "nodes" before the
  // default list is read.
  v.nodes.clear();
  if (auto gerr = def.get("nodes", v.nodes)) return {rawView(), gerr};
  return {std::move(v), {}};
}

// Any error from load or find gives an empty Form. For an add, the form starts with upload "off"
// and takes grid, name and qth from the first node as a starting point. For an edit, it copies the
// node that find picks, and from that node only the first telnet input and the first udp input.
base::Result<Form> Open(const std::string& dataDir, const Change& change) {
  auto [l, err] = load(dataDir);
  if (err) return {Form(), err};
  // check runs on every node before any value is copied, so the form shows node values after
  // check's defaults and changes.
  for (auto& n : l.file.nodes) check(n);
  Form form;
  if (change.add) {
    form.upload = "off";
    if (!l.file.nodes.empty()) {
      const auto& first = l.file.nodes.front();
      form.grid = first.grid;
      form.name = first.name;
      form.qth = first.qth;
    }
    return {form, {}};
  }
  auto [at, ferr] = find(l.file, change);
  if (ferr) return {Form(), ferr};
  const auto& n = l.file.nodes[static_cast<std::size_t>(at)];
  form.spotterID = n.spotterID;
  form.grid = n.grid;
  form.name = n.name;
  form.qth = n.qth;
  form.upload = n.qev.upload;
  if (!n.inputs.telnet.empty()) {
    const auto& t = n.inputs.telnet.front();
    form.host = t.host;
    form.call = t.call;
    form.port = portText(t.port);
    // The password never leaves the file: an empty one on saving keeps it.
  }
  if (!n.inputs.udp.empty()) {
    const auto& u = n.inputs.udp.front();
    form.software = u.software;
    // plainDecimal keeps the calibration out of exponent form: 1e-7 appears as "0.0000001".
    form.calibrate = plainDecimal(u.calibration);
    form.udpPort = portText(u.port);
  }
  return {form, {}};
}

// check and checkLog change their arguments, so they work on copies of localTelnet and the log and
// never touch l.file. Both calls run before Join sees their errors, so one failure does not hide
// the other.
base::Result<Global> OpenGlobal(const std::string& dataDir) {
  auto [l, err] = load(dataDir);
  if (err) return {Global(), err};
  LocalTelnet lt = l.file.localTelnet;
  std::string log = l.file.server.log;
  if (auto cerr = base::Join({check(lt), checkLog(log)})) return {Global(), cerr};
  Global g;
  g.enabled = lt.On();
  g.port = portText(lt.port);
  g.feed = lt.feed;
  g.filters = l.file.TheFilters();
  g.log = log;
  g.network = l.file.server.network;
  g.folder = l.file.skimmer.referenceFolder;
  return {g, {}};
}

}  // namespace tallywick::config

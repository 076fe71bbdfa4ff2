/*
 * Serializes the hub's outgoing records to JSON through base::json::Writer, with one Write
 * overload per record; Encode turns a whole Message into one text. Each overload opens and closes
 * exactly one object, so a nested record is written by calling its overload right after its key.
 * Keys come in a fixed order per record. Empty, absent or zero fields are left out exactly where
 * each overload tests for them, while config::Global writes its absent optionals as explicit
 * nulls. Bust results, node status and spot records are written by their own modules' Write.
 */
#include "web/messages.hpp"

#include "bust/result.hpp"

namespace tallywick::web {

using base::json::Writer;

namespace {

// Writes a JSON array of strings, [] when the list is empty. Callers that must omit empty lists
// test before calling.
void strings(Writer& w, const std::vector<std::string>& list) {
  w.BeginArray();
  for (const auto& s : list) w.String(s);
  w.EndArray();
}

}  // namespace

void Write(Writer& w, const clock::Status& s) {
  w.BeginObject();
  w.Key("server").String(s.server);
  w.Key("synced").Bool(s.synced);
  w.Key("offset_ms").Int(s.offsetMS);
  w.EndObject();
}

void Write(Writer& w, const Telnet& t) {
  w.BeginObject();
  w.Key("port").Int(t.port);
  w.Key("users").Int(t.users);
  w.Key("error").String(t.error);
  w.EndObject();
}

void Write(Writer& w, const File& f) {
  w.BeginObject();
  w.Key("name").String(f.name);
  w.Key("state").String(f.state);
  w.Key("date").String(f.date);
  w.Key("lines").Int(f.lines);
  w.Key("size").Int(f.size);
  w.Key("note").String(f.note);
  w.Key("error").String(f.error);
  // The skimmer key appears only when CW Skimmer's state is known; every other file key is always
  // written, even when empty.
  if (!f.skimmer.empty()) w.Key("skimmer").String(f.skimmer);
  w.EndObject();
}

void Write(Writer& w, const Access& a) {
  w.BeginObject();
  // The code key appears only when a join code is set, so local mode sends just the addresses.
  if (!a.code.empty()) w.Key("code").String(a.code);
  w.Key("addresses");
  strings(w, a.addresses);
  w.EndObject();
}

void Write(Writer& w, const Rules& r) {
  w.BeginObject();
  w.Key("folder").String(r.folder);
  w.Key("feed").String(r.feed);
  // Key returns the writer, so the filters object opens straight after its key. The EndObject
  // after beacons closes filters, not rules.
  w.Key("filters").BeginObject();
  w.Key("scp").Bool(r.filters.scp);
  w.Key("bad_calls").Bool(r.filters.badCalls);
  w.Key("beacons").Bool(r.filters.beacons);
  w.EndObject();
  if (r.access) {
    w.Key("access");
    // The nested access object is written only when rules carries one.
    Write(w, *r.access);
  }
  w.EndObject();
}

void Write(Writer& w, const Tab& t) {
  w.BeginObject();
  w.Key("key").Int(t.key);
  w.Key("spotter_id").String(t.spotterID);
  if (!t.faults.empty()) {
    w.Key("faults");
    strings(w, t.faults);
  }
  if (!t.stopped.empty()) w.Key("stopped").String(t.stopped);
  w.EndObject();
}

void Write(Writer& w, const Validation& v) {
  w.BeginObject();
  w.Key("running").Bool(v.running);
  if (!v.error.empty()) w.Key("error").String(v.error);
  if (v.result) {
    w.Key("result");
    bust::Write(w, *v.result);
  }
  w.EndObject();
}

void Write(Writer& w, const config::Form& f) {
  w.BeginObject();
  w.Key("spotter_id").String(f.spotterID);
  w.Key("grid").String(f.grid);
  w.Key("name").String(f.name);
  w.Key("qth").String(f.qth);
  w.Key("upload").String(f.upload);
  w.Key("host").String(f.host);
  w.Key("port").String(f.port);
  w.Key("call").String(f.call);
  // A page receives no password key at all when the password is empty.
  if (!f.password.empty()) w.Key("password").String(f.password);
  w.Key("udp_port").String(f.udpPort);
  w.Key("software").String(f.software);
  w.Key("calibration").String(f.calibrate);
  w.Key("go_live").Bool(f.goLive);
  w.EndObject();
}

void Write(Writer& w, const config::Global& g) {
  w.BeginObject();
  w.Key("enabled").Bool(g.enabled);
  w.Key("port").String(g.port);
  w.Key("feed").String(g.feed);
  w.Key("filters");
  // Unlike the other records, absent optionals here are written as null rather than left out, so
  // every global key is always present. decodeGlobal on the request side reads null as a reset.
  if (g.filters) {
    w.BeginObject();
    w.Key("scp").Bool(g.filters->scp);
    w.Key("bad_calls").Bool(g.filters->badCalls);
    w.Key("beacons").Bool(g.filters->beacons);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("log");
  if (g.log) w.String(*g.log);
  else w.Null();
  w.Key("network");
  if (g.network) w.Bool(*g.network);
  else w.Null();
  w.Key("skimmer_folder");
  if (g.folder) w.String(*g.folder);
  else w.Null();
  w.EndObject();
}

void Write(Writer& w, const Message& m) {
  w.BeginObject();
  w.Key("type").String(m.type);
  if (!m.version.empty()) w.Key("version").String(m.version);
  if (!m.build.empty()) w.Key("build").String(m.build);
  if (!m.host.empty()) w.Key("host").String(m.host);
  if (m.clock) {
    w.Key("clock");
    Write(w, *m.clock);
  }
  if (m.telnet) {
    w.Key("telnet");
    Write(w, *m.telnet);
  }
  if (!m.files.empty()) {
    w.Key("files").BeginArray();
    for (const auto& f : m.files) Write(w, f);
    w.EndArray();
  }
  if (m.rules) {
    w.Key("rules");
    Write(w, *m.rules);
  }
  // notice is written whenever it is set, even to an empty string, unlike result and text, which
  // are dropped when empty.
  if (m.notice) w.Key("notice").String(*m.notice);
  // node is written on every message, 0 included.
  w.Key("node").Int(m.node);
  if (!m.nodes.empty()) {
    w.Key("nodes").BeginArray();
    for (const auto& t : m.nodes) Write(w, t);
    w.EndArray();
  }
  if (m.status) {
    w.Key("status");
    node::Write(w, *m.status);
  }
  if (!m.spots.empty()) {
    w.Key("spots").BeginArray();
    // Each entry must point to a live event while this runs, because it is dereferenced as is.
    for (const auto* e : m.spots) node::Write(w, *e);
    w.EndArray();
  }
  if (!m.seqs.empty()) {
    w.Key("seqs").BeginArray();
    for (auto s : m.seqs) w.Uint(s);
    w.EndArray();
  }
  if (!m.result.empty()) w.Key("result").String(m.result);
  if (m.check) {
    w.Key("validation");
    Write(w, *m.check);
  }
  // A req of 0 means the message answers no request and is left out; any other value, negative
  // included, is echoed.
  if (m.req != 0) w.Key("req").Int(m.req);
  if (m.form) {
    w.Key("form");
    Write(w, *m.form);
  }
  if (m.global) {
    w.Key("global");
    Write(w, *m.global);
  }
  if (!m.errors.empty()) {
    w.Key("errors");
    strings(w, m.errors);
  }
  if (!m.text.empty()) w.Key("text").String(m.text);
  w.EndObject();
}

// Each call uses a fresh writer, so one message's text never carries over into the next.
std::string Encode(const Message& m) {
  Writer w;
  Write(w, m);
  return w.Take();
}

}  // namespace tallywick::web

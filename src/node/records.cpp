/*
 * Serializes a node's spot events and status snapshots to JSON through a shared json::Writer. Each
 * Write overload emits one object with its keys in a fixed order. The Status writer nests one
 * object per input by calling the InputStatus overload. The JSON functions wrap a fresh writer
 * around Write and return its text.
 */
#include "node/records.hpp"

namespace tallywick::node {

namespace {

void strings(json::Writer& w, const std::vector<std::string>& list) {
  w.BeginArray();
  for (const auto& s : list) w.String(s);
  w.EndArray();
}

// Writes null rather than skipping, so the key written just before it always gets a value and the
// object stays well formed.
void timeOrNull(json::Writer& w, const std::optional<base::Time>& t) {
  if (t)
    w.Time(*t);
  else
    w.Null();
}

}  // namespace

void Write(json::Writer& w, const SpotEvent& e) {
  w.BeginObject();
  w.Key("seq").Uint(e.seq);
  w.Key("at").Time(e.at);
  w.Key("khz").Float(e.khz);
  w.Key("call").String(e.call);
  w.Key("mode").String(e.mode);
  w.Key("snr").Int(e.snr);
  w.Key("speed").String(e.speed);
  w.Key("type").String(e.type);
  w.Key("input").String(e.input);
  w.Key("result").String(e.result);
  w.Key("reason").String(e.reason);
  w.EndObject();
}

void Write(json::Writer& w, const InputStatus& s) {
  w.BeginObject();
  w.Key("kind").String(s.kind);
  w.Key("addr").String(s.addr);
  w.Key("up").Bool(s.up);
  w.Key("skimmer").String(s.skimmer);
  w.Key("error").String(s.error);
  w.Key("validation").String(s.validation);
  w.Key("cq_only").Bool(s.cqOnly);
  w.Key("unread").Int(s.unread);
  w.Key("odd").Int(s.odd);
  w.Key("last_bad").String(s.lastBad);
  // The key comes first, and the helper's array then serves as its value.
  w.Key("spans");
  strings(w, s.spans);
  // These UDP-only fields are left out entirely when unset, so a telnet input's object carries
  // only the shared keys.
  if (s.port != 0) w.Key("port").Int(s.port);
  if (!s.instances.empty()) {
    w.Key("instances").BeginArray();
    for (const auto& i : s.instances) {
      w.BeginObject();
      w.Key("id").String(i.id);
      w.Key("from").String(i.from);
      w.Key("mode").String(i.mode);
      w.Key("span").String(i.span);
      w.EndObject();
    }
    w.EndArray();
  }
  if (!s.lists.empty()) {
    w.Key("lists").BeginArray();
    for (const auto& l : s.lists) {
      w.BeginObject();
      w.Key("from").String(l.from);
      w.Key("spans");
      strings(w, l.spans);
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
}

void Write(json::Writer& w, const Status& s) {
  w.BeginObject();
  w.Key("spotter_id").String(s.spotterID);
  w.Key("grid").String(s.grid);
  w.Key("name").String(s.name);
  w.Key("qth").String(s.qth);
  w.Key("upload").String(s.upload);
  w.Key("accepted").Bool(s.accepted);
  w.Key("last_id");
  timeOrNull(w, s.lastID);
  w.Key("last_id_error").String(s.lastIDError);
  w.Key("next_id").Time(s.nextID);
  w.Key("interval_s").Int(s.intervalS);
  w.Key("stopped").Bool(s.stopped);
  w.Key("count").Int(s.count);
  w.Key("limit").Int(s.limit);
  w.Key("duplicates").Int(s.duplicates);
  w.Key("last_tick");
  timeOrNull(w, s.lastTick);
  w.Key("last_spots").Int(s.lastSpots);
  w.Key("sent_hour").Int(s.sentHour);
  w.Key("sent_total").Int(s.sentTotal);
  w.Key("started").Time(s.started);
  w.Key("messages");
  strings(w, s.messages);
  w.Key("inputs").BeginArray();
  // Reuses the InputStatus overload, so each input becomes a nested object inside the array.
  for (const auto& in : s.inputs) Write(w, in);
  w.EndArray();
  w.EndObject();
}

// Each call builds its own writer, so the returned text holds exactly one top-level object.
std::string JSON(const SpotEvent& e) {
  json::Writer w;
  Write(w, e);
  return w.Take();
}

std::string JSON(const Status& s) {
  json::Writer w;
  Write(w, s);
  return w.Take();
}

}  // namespace tallywick::node

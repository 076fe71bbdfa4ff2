/*
 * Decodes a page's WebSocket request, and the join form's code, from JSON parsed with nlohmann's
 * ordered_json. Object members are visited in text order, keys are compared without regard to
 * case, and unknown keys are skipped. base::jsonread helpers check each value's kind and build
 * errors that start with "request: ". Members whose keys differ only in case all apply, each later
 * one overwriting the earlier, and nested form, global and filters objects merge into what an
 * earlier member set. Any error discards the whole partly filled request.
 */
#include "web/request.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <sstream>

#include "base/json_read.hpp"
#include "base/text.hpp"

namespace tallywick::web {

namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kPrefix = "request: ";

base::Error wrongKind(std::string_view key, std::string_view kind) {
  return base::jsonread::WrongKind(kPrefix, key, kind);
}
base::Error get(const std::string& key, const json& v, std::string& out) {
  return base::jsonread::Text(kPrefix, key, v, out);
}
base::Error get(const std::string& key, const json& v, bool& out) {
  return base::jsonread::Bool(kPrefix, key, v, out);
}
template <typename Int>
base::Error getInt(const std::string& key, const json& v, Int& out) {
  // Integers go through Whole, instantiated for the target's type, so the int node and the int64
  // req are read each by their own width.
  return base::jsonread::Whole(kPrefix, key, v, out);
}

// Runs f(key, value) for every member of an object; stops at the first error.
template <typename F>
base::Error members(const json& obj, F f) {
  // ordered_json keeps the order of the text, so the error reported is the first bad member as
  // written.
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (auto err = f(it.key(), it.value())) return err;
  return {};
}

bool is(const std::string& key, std::string_view name) { return base::EqualFold(key, name); }

base::Error decodeForm(const json& v, config::Form& f) {
  // A form that is not an object, an array included, is an error. Fields it does not name keep
  // what f already held.
  if (!v.is_object()) return wrongKind("form", "an object");
  return members(v, [&](const std::string& k, const json& x) -> base::Error {
    if (is(k, "spotter_id")) return get(k, x, f.spotterID);
    if (is(k, "grid")) return get(k, x, f.grid);
    if (is(k, "name")) return get(k, x, f.name);
    if (is(k, "qth")) return get(k, x, f.qth);
    if (is(k, "upload")) return get(k, x, f.upload);
    if (is(k, "host")) return get(k, x, f.host);
    if (is(k, "port")) return get(k, x, f.port);
    if (is(k, "call")) return get(k, x, f.call);
    if (is(k, "password")) return get(k, x, f.password);
    if (is(k, "udp_port")) return get(k, x, f.udpPort);
    if (is(k, "software")) return get(k, x, f.software);
    if (is(k, "calibration")) return get(k, x, f.calibrate);
    if (is(k, "go_live")) return get(k, x, f.goLive);
    // An unknown key inside the form is ignored rather than rejected.
    return {};
  });
}

base::Error decodeFilters(const json& v, config::Filters& f) {
  if (!v.is_object()) return wrongKind("filters", "an object");
  return members(v, [&](const std::string& k, const json& x) -> base::Error {
    if (is(k, "scp")) return get(k, x, f.scp);
    if (is(k, "bad_calls")) return get(k, x, f.badCalls);
    if (is(k, "beacons")) return get(k, x, f.beacons);
    return {};
  });
}

// JSON null clears the optional; any other value must be of T's kind. On error, out keeps its old
// value, because v is moved in only after it decodes. T must have a get overload, which here means
// string or bool.
template <typename T>
base::Error getOptional(const std::string& key, const json& x, std::optional<T>& out) {
  if (x.is_null()) {
    out.reset();
    return {};
  }
  T v{};
  if (auto err = get(key, x, v)) return err;
  out = std::move(v);
  return {};
}

base::Error decodeGlobal(const json& v, config::Global& g) {
  if (!v.is_object()) return wrongKind("global", "an object");
  return members(v, [&](const std::string& k, const json& x) -> base::Error {
    if (is(k, "enabled")) return get(k, x, g.enabled);
    if (is(k, "port")) return get(k, x, g.port);
    if (is(k, "feed")) return get(k, x, g.feed);
    if (is(k, "filters")) {
      if (x.is_null()) {
        g.filters.reset();
        return {};
      }
      // Decoding starts from filters already set by an earlier member, so
      // {"filters":{"scp":true},"Filters":{"beacons":true}} ends with both set. Working on a copy
      // leaves g.filters untouched when the nested object fails.
      config::Filters f = g.filters.value_or(config::Filters{});
      if (auto err = decodeFilters(x, f)) return err;
      g.filters = f;
      return {};
    }
    if (is(k, "log")) return getOptional(k, x, g.log);
    if (is(k, "network")) return getOptional(k, x, g.network);
    if (is(k, "skimmer_folder")) return getOptional(k, x, g.folder);
    return {};
  });
}

}  // namespace

base::Result<Request> decodeRequest(std::string_view bytes) {
  Request r;
  json v;
  try {
    // parse throws on anything that is not one complete JSON text, trailing bytes included, and
    // every such case becomes the same "not JSON" error.
    v = json::parse(bytes);
  } catch (const std::exception&) {
    return {Request{}, base::Error("request: not JSON")};
  }
  // A top-level null is accepted as an empty request: type "", req 0 and a default change.
  if (v.is_null()) return {r, base::Error()};
  if (!v.is_object()) return {Request{}, base::Error("request: not an object")};
  auto err = members(v, [&](const std::string& k, const json& x) -> base::Error {
    if (is(k, "type")) return get(k, x, r.type);
    if (is(k, "req")) return getInt(k, x, r.req);
    // node, opened and add go into the change, beside form and global, rather than into the
    // request itself.
    if (is(k, "node")) return getInt(k, x, r.change.node);
    if (is(k, "opened")) return get(k, x, r.change.opened);
    if (is(k, "add")) return get(k, x, r.change.add);
    if (is(k, "form")) {
      if (x.is_null()) {
        r.change.form.reset();
        return {};
      }
      // As with filters, a later case variant of "form" merges into the form an earlier one
      // decoded.
      config::Form f = r.change.form.value_or(config::Form{});
      if (auto ferr = decodeForm(x, f)) return ferr;
      r.change.form = std::move(f);
      return {};
    }
    if (is(k, "global")) {
      if (x.is_null()) {
        r.change.global.reset();
        return {};
      }
      config::Global g = r.change.global.value_or(config::Global{});
      if (auto gerr = decodeGlobal(x, g)) return gerr;
      r.change.global = std::move(g);
      return {};
    }
    return {};
  });
  // On any member error the partly filled r is dropped and an empty Request is returned.
  if (err) return {Request{}, err};
  return {std::move(r), base::Error()};
}

std::optional<std::string> decodeJoinBody(std::string_view body) {
  // Like a stream decoder, only the first value counts; what follows it is not read.
  json v;
  try {
    // operator>> reads one value and stops, so {"code":"x"} followed by other bytes still yields
    // "x".
    std::istringstream in{std::string(body)};
    in >> v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::string code;
  // A null body gives an empty code rather than nothing, and the join check then judges the empty
  // code.
  if (v.is_null()) return code;
  if (!v.is_object()) return std::nullopt;
  // Every key matching "code" in any case is read, so the last non-null one wins. A null is
  // skipped, and a number or any other non-text value rejects the whole body.
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!is(it.key(), "code")) continue;
    if (it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    code = it->get<std::string>();
  }
  return code;
}

}  // namespace tallywick::web

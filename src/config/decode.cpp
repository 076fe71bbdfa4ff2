/*
 * Decodes settings text into a File or a single Node. The text is first split into raw JSON values
 * by json::One; each record is then described as a table of Members that pairs a key with a Field
 * closure, and object() hands each key's raw value to its closure. The closures write straight
 * into references to the target, so keys that are absent leave the old values in place. Paths grow
 * as "a.b" and "a[i]", using the user's own spelling, so that every error names its place. Lists
 * are decoded into a fresh vector and replace the target only when the whole list succeeds.
 */
#include "config/decode.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <string>

#include "base/text.hpp"
#include "config/json.hpp"

namespace tallywick::config {

namespace {

using json::Kind;

// Decodes one raw value found at path (as the user spelt the keys:
// "nodes[0].inputs.telnet[1].port").
using Field = std::function<base::Error(std::string_view raw, const std::string& path)>;

// One key of a record and the closure that decodes its value; the closure holds a reference to its
// target, so a Member must not outlive the record it writes.
struct Member {
  std::string_view key;
  Field field;
};

// Builds the message prefix: "server.port: " inside the file, and nothing for the top-level value,
// whose path is empty.
std::string at(const std::string& path) { return path.empty() ? std::string() : path + ": "; }

base::Error wrongType(const std::string& path, std::string_view want, std::string_view raw) {
  return base::Errorf("{}expected {}, found {}", at(path), want, json::KindName(json::KindOf(raw)));
}

// A number as the message shows it; long ones are cut.
std::string shown(std::string_view raw) {
  // Cuts a long number to its first 30 characters plus "...", so a 100-digit number shows as 30
  // digits and "...".
  if (raw.size() <= 30) return std::string(raw);
  return std::string(raw.substr(0, 30)) + "...";
}

base::Error object(std::string_view raw, const std::string& path, std::initializer_list<Member> members) {
  Kind k = json::KindOf(raw);
  // Null is accepted and writes nothing, so a null record keeps every value it already had.
  if (k == Kind::Null) return {};
  if (k != Kind::Object) return wrongType(path, "an object", raw);
  // Keys are handled in text order; a key given twice is decoded twice, so the later value wins.
  return json::EachMember(raw, [&](std::string key, std::string_view value) -> base::Error {
    const Member* hit = nullptr;
    // An exact match is tried first, then a match that ignores case as a fallback, so "Url"
    // reaches "url".
    for (const auto& m : members)
      if (m.key == key) hit = &m;
    if (!hit)
      for (const auto& m : members)
        if (base::EqualFold(m.key, key)) {
          hit = &m;
          break;
        }
    if (!hit) {
      // At the top level there is no path to name, which gives "unknown key \"colour\"" with no
      // "in".
      if (path.empty()) return base::Errorf("unknown key {}", base::Quote(key, 60));
      return base::Errorf("unknown key {} in {}", base::Quote(key, 60), path);
    }
    // The child path keeps the key as the user spelt it, so "Nodes" stays "Nodes" in later
    // messages.
    return hit->field(value, path.empty() ? key : path + "." + key);
  });
}

Field text(std::string& out) {
  return [&out](std::string_view raw, const std::string& path) -> base::Error {
    Kind k = json::KindOf(raw);
    // Null leaves the text alone rather than emptying it.
    if (k == Kind::Null) return {};
    if (k != Kind::String) return wrongType(path, "a text", raw);
    out = json::Unquote(raw);
    return {};
  };
}

Field integer(std::int64_t& out) {
  return [&out](std::string_view raw, const std::string& path) -> base::Error {
    Kind k = json::KindOf(raw);
    if (k == Kind::Null) return {};
    if (k != Kind::Number) return wrongType(path, "a whole number", raw);
    // Any '.', 'e' or 'E' is rejected even when the value is whole, so both 7.0 and 1e3 fail.
    if (raw.find_first_of(".eE") != std::string_view::npos)
      return base::Errorf("{}the number {} is not a whole number", at(path), shown(raw));
    auto [v, err] = base::ParseInt(raw);
    // Any ParseInt failure is reported as too large; negative overflow gets the same wording.
    if (err) return base::Errorf("{}the number {} is too large", at(path), shown(raw));
    out = v;
    return {};
  };
}

Field number(double& out) {
  return [&out](std::string_view raw, const std::string& path) -> base::Error {
    Kind k = json::KindOf(raw);
    if (k == Kind::Null) return {};
    if (k != Kind::Number) return wrongType(path, "a number", raw);
    auto [v, err] = base::ParseFloat(raw);
    // A ParseFloat failure is reported as too large; the tests show that an underflow such as
    // 1e-99999 is not a failure and gives 0.
    if (err) return base::Errorf("{}the number {} is too large", at(path), shown(raw));
    out = v;
    return {};
  };
}

Field optionalBool(std::optional<bool>& out) {
  return [&out](std::string_view raw, const std::string& path) -> base::Error {
    switch (json::KindOf(raw)) {
      // Null resets the switch to absent, which brings back its documented default (for example
      // "show_ip" becomes true).
      case Kind::Null:
        out.reset();
        return {};
      case Kind::True:
        out = true;
        return {};
      case Kind::False:
        out = false;
        return {};
      default:
        return wrongType(path, "true or false", raw);
    }
  };
}

Field boolean(bool& out) {
  return [&out](std::string_view raw, const std::string& path) -> base::Error {
    switch (json::KindOf(raw)) {
      // Unlike optionalBool, null leaves a plain switch as it was, because there is no absent
      // state to return to.
      case Kind::Null:
        return {};
      case Kind::True:
        out = true;
        return {};
      case Kind::False:
        out = false;
        return {};
      default:
        return wrongType(path, "true or false", raw);
    }
  };
}

// A list replaces the old one whole; null empties it. given tells whether
// the list was set (a null counts as not set).
template <typename T, typename F>
Field list(std::vector<T>& out, F element, bool* given = nullptr) {
  return [&out, element, given](std::string_view raw, const std::string& path) -> base::Error {
    Kind k = json::KindOf(raw);
    // Null empties the list and counts as not given, so the base file's nodes stay only when
    // "nodes" is left out entirely.
    if (k == Kind::Null) {
      out.clear();
      if (given) *given = false;
      return {};
    }
    if (k != Kind::Array) return wrongType(path, "a list", raw);
    // Each element starts out default-constructed, so it is never merged with the old element at
    // the same index; a null element stays default because object() skips null.
    std::vector<T> fresh;
    std::size_t i = 0;
    auto err = json::EachElement(raw, [&](std::string_view value) -> base::Error {
      fresh.emplace_back();
      return element(value, fmt::format("{}[{}]", path, i++), fresh.back());
    });
    // On an element error the target and given are left untouched.
    if (err) return err;
    out = std::move(fresh);
    if (given) *given = true;
    return {};
  };
}

base::Error telnet(std::string_view raw, const std::string& path, Telnet& t) {
  return object(raw, path,
                {{"host", text(t.host)},
                 {"port", integer(t.port)},
                 {"call", text(t.call)},
                 {"password", text(t.password)},
                 {"base_offset_khz", number(t.baseOffset)}});
}

base::Error udp(std::string_view raw, const std::string& path, UDP& u) {
  return object(raw, path,
                {{"port", integer(u.port)},
                 {"software", text(u.software)},
                 {"calibration_factor", number(u.calibration)},
                 {"base_offset_khz", number(u.baseOffset)}});
}

base::Error node(std::string_view raw, const std::string& path, config::Node& n) {
  return object(
      raw, path,
      {{"qev",
        [&](std::string_view v, const std::string& p) {
          // Nested records are decoded through lambdas that capture the node by reference and
          // extend the path given as p.
          return object(v, p, {{"mode", text(n.qev.mode)}, {"upload", text(n.qev.upload)}});
        }},
       {"spotter_id", text(n.spotterID)},
       {"grid", text(n.grid)},
       {"name", text(n.name)},
       {"qth", text(n.qth)},
       {"show_ip", optionalBool(n.showIP)},
       {"inputs",
        [&](std::string_view v, const std::string& p) {
          // A telnet or udp list given here replaces all of the node's inputs of that kind.
          return object(v, p, {{"telnet", list(n.inputs.telnet, telnet)}, {"udp", list(n.inputs.udp, udp)}});
        }},
       {"run_log", [&](std::string_view v, const std::string& p) { return object(v, p, {{"name", text(n.runLog.name)}}); }}});
}

base::Error file(std::string_view raw, File& f, bool* nodesGiven) {
  return object(
      raw, "",
      {{"qev",
        [&](std::string_view v, const std::string& p) {
          return object(v, p, {{"url", text(f.qev.url)}, {"archive_url", text(f.qev.archiveURL)}});
        }},
       {"beacons", optionalBool(f.beacons)},
       {"filters",
        [&](std::string_view v, const std::string& p) {
          return object(v, p, {{"scp", boolean(f.filters.scp)}, {"bad_calls", boolean(f.filters.badCalls)}});
        }},
       {"server",
        [&](std::string_view v, const std::string& p) {
          return object(v, p,
                        {{"port", integer(f.server.port)},
                         {"log", text(f.server.log)},
                         {"network", optionalBool(f.server.network)}});
        }},
       {"skimmer",
        [&](std::string_view v, const std::string& p) {
          return object(v, p, {{"reference_folder", text(f.skimmer.referenceFolder)}});
        }},
       {"local_telnet",
        [&](std::string_view v, const std::string& p) {
          return object(v, p,
                        {{"enabled", optionalBool(f.localTelnet.enabled)},
                         {"port", integer(f.localTelnet.port)},
                         {"feed", text(f.localTelnet.feed)}});
        }},
       {"clock",
        [&](std::string_view v, const std::string& p) {
          return object(v, p, {{"ntp_server", text(f.clock.ntpServer)}});
        }},
       {"nodes", list(f.nodes, node, nodesGiven)}});
}

// The built-in text has the same layout that json::Indent produces, with a final newline.
constexpr std::string_view kDefault = R"({
  "qev": {
    "url": "https://spots.qevnet.org",
    "archive_url": "https://archive.qevnet.org/spots/"
  },
  "nodes": [
    {
      "spotter_id": "",
      "grid": "",
      "name": "",
      "qth": "",
      "qev": {
        "upload": "off"
      },
      "inputs": {
        "telnet": [
          {
            "host": "",
            "port": 0,
            "call": ""
          }
        ]
      }
    }
  ]
}
)";

}  // namespace

std::string_view defaultText() { return kDefault; }

base::Error decode(std::string_view text, File& into, bool* nodesGiven) {
  // Syntax first, over the whole value, so that a broken file is reported
  // as such rather than by the first misfit it happens to contain.
  auto [raw, err] = json::One(text);
  // Syntax errors come first, over the whole text. Trailing content (ErrMore) is held back so that
  // a misfit in the first value is reported ahead of it.
  if (err && !base::Is(err, json::ErrMore)) return err;
  // Reset before decoding, because list() writes to it only when "nodes" is present.
  if (nodesGiven) *nodesGiven = false;
  if (auto derr = file(raw, into, nodesGiven)) return derr;
  // When the first value decodes cleanly, the held ErrMore, or no error, is the result.
  return err;
}

base::Error decode(std::string_view text, config::Node& into) {
  auto [raw, err] = json::One(text);
  if (err && !base::Is(err, json::ErrMore)) return err;
  // A single node is decoded from an empty path, so its messages carry no prefix.
  if (auto derr = node(raw, "", into)) return derr;
  return err;
}

}  // namespace tallywick::config

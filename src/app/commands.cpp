// The console commands and their output. The WebSocket exchanges are in
// commands_socket.cpp; everything here is plain C++.
#include "app/commands.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/folder.hpp"
#include "base/text.hpp"
#include "base/timefmt.hpp"
#include "config/config.hpp"
#include "base/json_read.hpp"
#include "platform/process.hpp"
#include "web/join.hpp"
#include "web/listen.hpp"

namespace tallywick::app {

namespace fs = std::filesystem;

namespace {

using json = nlohmann::json;

// Shared by the -data flag of all three commands.
constexpr std::string_view kDataHelp = "data folder (default: the user's own)";

// --- Decoding: keys match without regard to letter case, other keys are
// ignored, null leaves a value as it is, a value of the wrong kind is an error.

base::Error wrongKind(std::string_view key, std::string_view kind) {
  // Each decoder reports a value of the wrong kind through here, naming the key that held it and
  // the kind it should have been.
  return base::jsonread::WrongKind("", key, kind);
}

// Calls f on each key and value of an object and stops at the first error. Null counts as an empty
// object, so a null section leaves the target untouched, while any other non-object is an error.
template <typename F>
base::Error members(std::string_view what, const json& obj, F f) {
  if (obj.is_null()) return {};
  if (!obj.is_object()) return wrongKind(what, "an object");
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (auto err = f(it.key(), it.value())) return err;
  return {};
}

// Calls f on each element of a list and stops at the first error; the elements before the failing
// one have already been applied by f.
template <typename F>
base::Error elements(std::string_view what, const json& arr, F f) {
  if (arr.is_null()) return {};
  if (!arr.is_array()) return wrongKind(what, "a list");
  for (const auto& x : arr)
    if (auto err = f(x)) return err;
  return {};
}

// The match ignores letter case, so "Spotter_ID" and "spotter_id" both fill spotterID.
bool is(const std::string& key, std::string_view name) { return base::EqualFold(key, name); }

base::Error get(std::string_view key, const json& v, std::string& out) {
  return base::jsonread::Text("", key, v, out);
}
base::Error get(std::string_view key, const json& v, bool& out) { return base::jsonread::Bool("", key, v, out); }
base::Error get(std::string_view key, const json& v, int& out) { return base::jsonread::Whole("", key, v, out); }
base::Error get(std::string_view key, const json& v, std::int64_t& out) {
  return base::jsonread::Whole("", key, v, out);
}

// A time arrives as RFC 3339 text. Null leaves out unchanged, and text that does not parse is
// returned wrapped with its key.
base::Error get(std::string_view key, const json& v, base::Time& out) {
  std::string text;
  if (v.is_null()) return {};
  if (auto err = get(key, v, text)) return err;
  auto [t, err] = base::ParseRFC3339(text);
  if (err) return base::Wrap(key, err);
  out = t;
  return {};
}

// Unlike the plain Time overload, which keeps the old value on null, null here clears the
// optional.
base::Error get(std::string_view key, const json& v, std::optional<base::Time>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  base::Time t{};
  if (auto err = get(key, v, t)) return err;
  out = t;
  return {};
}

// Null keeps the old list. Any other list replaces it after clear, so a decode that fails partway
// leaves only the strings read before the bad element.
base::Error get(std::string_view key, const json& v, std::vector<std::string>& out) {
  if (v.is_null()) return {};
  out.clear();
  return elements(key, v, [&](const json& x) -> base::Error {
    std::string s;
    if (auto err = get(key, x, s)) return err;
    out.push_back(std::move(s));
    return {};
  });
}

base::Error decodeInput(const json& v, node::InputStatus& in) {
  return members("inputs", v, [&](const std::string& k, const json& x) -> base::Error {
    if (is(k, "kind")) return get(k, x, in.kind);
    if (is(k, "addr")) return get(k, x, in.addr);
    if (is(k, "up")) return get(k, x, in.up);
    if (is(k, "skimmer")) return get(k, x, in.skimmer);
    if (is(k, "error")) return get(k, x, in.error);
    if (is(k, "validation")) return get(k, x, in.validation);
    if (is(k, "cq_only")) return get(k, x, in.cqOnly);
    if (is(k, "unread")) return get(k, x, in.unread);
    if (is(k, "odd")) return get(k, x, in.odd);
    if (is(k, "last_bad")) return get(k, x, in.lastBad);
    if (is(k, "spans")) return get(k, x, in.spans);
    if (is(k, "port")) return get(k, x, in.port);
    // The list is cleared before elements sees the value, so here a null empties it, unlike inputs
    // in decodeStatusValue. Each entry is pushed even when its own decode failed, and the error is
    // returned after the push.
    if (is(k, "instances")) {
      in.instances.clear();
      return elements(k, x, [&](const json& e) -> base::Error {
        node::InstanceStatus i;
        auto err = members(k, e, [&](const std::string& ik, const json& iv) -> base::Error {
          if (is(ik, "id")) return get(ik, iv, i.id);
          if (is(ik, "from")) return get(ik, iv, i.from);
          if (is(ik, "mode")) return get(ik, iv, i.mode);
          if (is(ik, "span")) return get(ik, iv, i.span);
          return {};
        });
        in.instances.push_back(std::move(i));
        return err;
      });
    }
    if (is(k, "lists")) {
      in.lists.clear();
      return elements(k, x, [&](const json& e) -> base::Error {
        node::ListStatus l;
        auto err = members(k, e, [&](const std::string& lk, const json& lv) -> base::Error {
          if (is(lk, "from")) return get(lk, lv, l.from);
          if (is(lk, "spans")) return get(lk, lv, l.spans);
          return {};
        });
        in.lists.push_back(std::move(l));
        return err;
      });
    }
    return {};
  });
}

base::Error decodeStatusValue(const json& v, node::Status& s) {
  return members("status", v, [&](const std::string& k, const json& x) -> base::Error {
    if (is(k, "spotter_id")) return get(k, x, s.spotterID);
    if (is(k, "grid")) return get(k, x, s.grid);
    if (is(k, "name")) return get(k, x, s.name);
    if (is(k, "qth")) return get(k, x, s.qth);
    if (is(k, "upload")) return get(k, x, s.upload);
    if (is(k, "accepted")) return get(k, x, s.accepted);
    if (is(k, "last_id")) return get(k, x, s.lastID);
    if (is(k, "last_id_error")) return get(k, x, s.lastIDError);
    if (is(k, "next_id")) return get(k, x, s.nextID);
    if (is(k, "interval_s")) return get(k, x, s.intervalS);
    if (is(k, "stopped")) return get(k, x, s.stopped);
    if (is(k, "count")) return get(k, x, s.count);
    if (is(k, "limit")) return get(k, x, s.limit);
    if (is(k, "duplicates")) return get(k, x, s.duplicates);
    if (is(k, "last_tick")) return get(k, x, s.lastTick);
    if (is(k, "last_spots")) return get(k, x, s.lastSpots);
    if (is(k, "sent_hour")) return get(k, x, s.sentHour);
    if (is(k, "sent_total")) return get(k, x, s.sentTotal);
    if (is(k, "started")) return get(k, x, s.started);
    if (is(k, "messages")) return get(k, x, s.messages);
    // A null inputs keeps the earlier inputs, while a list replaces them. As with instances, a
    // partly decoded input is still appended before its error returns.
    if (is(k, "inputs")) {
      if (x.is_null()) return {};
      s.inputs.clear();
      return elements(k, x, [&](const json& e) -> base::Error {
        node::InputStatus in;
        auto err = decodeInput(e, in);
        s.inputs.push_back(std::move(in));
        return err;
      });
    }
    return {};
  });
}

base::Error decodeAccess(const json& v, web::Access& a) {
  return members("access", v, [&](const std::string& k, const json& x) -> base::Error {
    if (is(k, "code")) return get(k, x, a.code);
    if (is(k, "addresses")) return get(k, x, a.addresses);
    return {};
  });
}

// Access is decoded onto the current value, or an empty one if there is none, so only the keys
// present change it. Null removes it altogether.
base::Error decodeRules(const json& v, Hello& h) {
  return members("rules", v, [&](const std::string& k, const json& x) -> base::Error {
    if (is(k, "folder")) return get(k, x, h.folder);
    if (is(k, "access")) {
      if (x.is_null()) {
        h.access.reset();
        return {};
      }
      web::Access a = h.access.value_or(web::Access{});
      if (auto err = decodeAccess(x, a)) return err;
      h.access = std::move(a);
      return {};
    }
    return {};
  });
}

base::Error decodeTelnet(const json& v, web::Telnet& t) {
  return members("telnet", v, [&](const std::string& k, const json& x) -> base::Error {
    if (is(k, "port")) return get(k, x, t.port);
    if (is(k, "users")) return get(k, x, t.users);
    if (is(k, "error")) return get(k, x, t.error);
    return {};
  });
}

base::Error decodeTab(const json& v, web::Tab& t) {
  return members("nodes", v, [&](const std::string& k, const json& x) -> base::Error {
    if (is(k, "key")) return get(k, x, t.key);
    if (is(k, "spotter_id")) return get(k, x, t.spotterID);
    if (is(k, "faults")) return get(k, x, t.faults);
    if (is(k, "stopped")) return get(k, x, t.stopped);
    return {};
  });
}

// Any parse failure becomes the bare error "not JSON"; the library's own message is dropped.
base::Result<json> parseJSON(std::string_view bytes) {
  try {
    return {json::parse(bytes), base::Error()};
  } catch (const std::exception&) {
    return {json(), base::Error("not JSON")};
  }
}

// The line of a command's flag set for a word left after the flags.
std::string unexpected(std::string_view command, std::string_view arg) {
  return fmt::format("tallywick7 {}: unexpected {}: only flags follow it", command, base::Quote(arg));
}

// Example: {"a","b"} with ", " gives "a, b", and an empty list gives "".
std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string s;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) s += sep;
    s += parts[i];
  }
  return s;
}

// The width of a cell as a terminal shows it: one column per character.
std::size_t width(std::string_view s) {
  // Each rune DecodeRune reports counts as one column, so multi-byte characters line up. A zero
  // length still advances one byte, so the loop always moves forward.
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    auto r = base::DecodeRune(s, i);
    i += r.len ? r.len : 1;
  }
  return n;
}

// Shared by status and stop, so both print the same line with the resolved folder.
void notRunning(std::ostream& out, const std::string& folder) {
  out << "Tallywick is not running, with the data folder " << folder << '\n';
}

// What the child that start launched has come to.
struct Child {
  // mu guards ended and err. The exit callback given to StartDetached sets them and notifies cv,
  // while startCmd waits on cv.
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  base::Error err;
};

}  // namespace

// --- Reading the page's messages. -------------------------------------------

base::Result<node::Status> decodeStatus(std::string_view bytes) {
  // Both a parse failure and a decode failure return an empty Status rather than a partly filled
  // one.
  auto [v, err] = parseJSON(bytes);
  if (err) return {node::Status{}, err};
  node::Status s;
  if (auto derr = decodeStatusValue(v, s)) return {node::Status{}, derr};
  return {std::move(s), base::Error()};
}

base::Result<Incoming> decodeIncoming(std::string_view bytes) {
  auto [v, perr] = parseJSON(bytes);
  if (perr) return {Incoming{}, perr};
  Incoming in;
  // The first pass finds the type wherever it sits among the keys. Otherwise the object's key
  // order would decide whether req or status could be read.
  auto err = members("message", v, [&](const std::string& k, const json& x) -> base::Error {
    return is(k, "type") ? get(k, x, in.type) : base::Error();
  });
  if (err) return {Incoming{}, err};
  // Only what the type needs is read, so that nothing else can spoil it.
  err = members("message", v, [&](const std::string& k, const json& x) -> base::Error {
    // An answer yields only req. A type other than answer or status yields just its type.
    if (in.type == "answer" && is(k, "req")) return get(k, x, in.req);
    if (in.type != "status") return {};
    if (is(k, "node")) return get(k, x, in.node);
    // Status is decoded onto the current value, or an empty one, and null clears it, the same as
    // access in decodeRules.
    if (is(k, "status")) {
      if (x.is_null()) {
        in.status.reset();
        return {};
      }
      node::Status s = in.status.value_or(node::Status{});
      if (auto serr = decodeStatusValue(x, s)) return serr;
      in.status = std::move(s);
    }
    return {};
  });
  if (err) return {Incoming{}, err};
  return {std::move(in), base::Error()};
}

// Reads only version and rules.folder and skips telnet, nodes and the rest. A hello whose other
// parts would fail to decode can still identify its instance.
base::Result<Hello> decodeGreeting(std::string_view bytes) {
  auto [v, perr] = parseJSON(bytes);
  if (perr) return {Hello{}, base::Wrap("hello", perr)};
  Hello h;
  auto err = members("hello", v, [&](const std::string& k, const json& x) -> base::Error {
    if (is(k, "version")) return get(k, x, h.version);
    if (is(k, "rules")) {
      return members(k, x, [&](const std::string& rk, const json& rx) -> base::Error {
        return is(rk, "folder") ? get(rk, rx, h.folder) : base::Error();
      });
    }
    return {};
  });
  if (err) return {Hello{}, base::Wrap("hello", err)};
  return {std::move(h), base::Error()};
}

base::Result<Hello> decodeHello(std::string_view bytes) {
  auto [v, perr] = parseJSON(bytes);
  if (perr) return {Hello{}, base::Wrap("hello", perr)};
  Hello h;
  auto err = members("hello", v, [&](const std::string& k, const json& x) -> base::Error {
    if (is(k, "version")) return get(k, x, h.version);
    if (is(k, "build")) return get(k, x, h.build);
    if (is(k, "host")) return get(k, x, h.host);
    if (is(k, "notice")) return get(k, x, h.notice);
    if (is(k, "telnet")) return decodeTelnet(x, h.telnet);
    if (is(k, "rules")) return decodeRules(x, h);
    // A null nodes keeps the earlier tabs, while a list replaces them. A tab that failed to decode
    // is still appended before the error returns.
    if (is(k, "nodes")) {
      if (x.is_null()) return {};
      h.nodes.clear();
      return elements(k, x, [&](const json& e) -> base::Error {
        web::Tab t;
        auto terr = decodeTab(e, t);
        h.nodes.push_back(std::move(t));
        return terr;
      });
    }
    return {};
  });
  if (err) return {Hello{}, base::Wrap("hello", err)};
  return {std::move(h), base::Error()};
}

// Compares the identity of file system objects rather than text, so two spellings of one directory
// match. A relative other is refused because it would resolve against this process's working
// directory. Any file system error yields false.
bool sameFolder(const std::string& folder, const std::string& other) {
  std::error_code ec;
  if (folder.empty() || other.empty() || !fs::path(other).is_absolute()) return false;
  if (!fs::exists(folder, ec) || !fs::exists(other, ec)) return false;
  bool same = fs::equivalent(folder, other, ec);
  return !ec && same;
}

// --- The status output. -----------------------------------------------------

std::string localTelnet(const web::Telnet& t) {
  // A non-zero port wins even when an error text is also set.
  if (t.port != 0) return std::to_string(t.port);
  if (!t.error.empty()) return t.error;
  return "off";
}

std::string joinCode(const std::string& folder) {
  // A missing join file gets its own explanation rather than an error text, since there is none
  // until a networked start. Any other read error is shown as its text.
  auto [join, err] = web::ReadJoin(folder);
  if (base::Is(err, web::ErrNoJoinFile)) return "none yet: it is made at the first start that serves the network";
  if (err) return err.Text();
  return join->Code();
}

std::string skimmers(const std::vector<node::InputStatus>& inputs) {
  if (inputs.empty()) return "no skimmer";
  std::vector<std::string> parts;
  for (const auto& in : inputs) {
    // wsjtx inputs are shown as a UDP port. Every other kind is shown as a skimmer connection to
    // its address.
    if (in.kind == "wsjtx") {
      parts.push_back(fmt::format("UDP {} port {}", in.up ? "receiving" : "down", in.port));
    } else {
      parts.push_back(fmt::format("skimmer {} {}", in.up ? "connected" : "down", in.addr));
    }
  }
  return joined(parts, ", ");
}

std::string idState(const node::Status& s) {
  // Accepted also needs a time. When accepted is set but lastID is not, the result falls through
  // to the refusal text or "not sent yet".
  if (s.accepted && s.lastID) return "ID accepted " + base::FormatUTC(*s.lastID, "%H:%M:%SZ");
  if (!s.lastIDError.empty()) return "ID refused: " + s.lastIDError;
  return "ID not sent yet";
}

std::string table(const std::vector<std::vector<std::string>>& rows) {
  // A row's last cell ends the line: it sets no width and is not padded.
  std::vector<std::size_t> widths;
  // Example: with rows {"K1","up"} and {"W1AW","down","x"}, column 0 is 4 wide and column 1 is 4
  // wide, from "down" only because "up" is a last cell. The output is "K1    up" and "W1AW  down
  // x".
  for (const auto& row : rows) {
    for (std::size_t c = 0; c + 1 < row.size(); ++c) {
      if (widths.size() <= c) widths.resize(c + 1, 0);
      widths[c] = (std::max)(widths[c], width(row[c]));
    }
  }
  std::string out;
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      out += row[c];
      // Every non-last cell fed into its column's width, so the pad is at least two and the
      // subtraction cannot wrap.
      if (c + 1 < row.size()) out.append(widths[c] + 2 - width(row[c]), ' ');
    }
    out += '\n';
  }
  return out;
}

// A tab with faults or a stop reason is reported as such before any status is looked up. A tab
// with no entry, or whose last status message carried no status, shows as starting.
std::vector<std::vector<std::string>> rows(const Asked& a) {
  std::vector<std::vector<std::string>> out;
  for (const auto& tab : a.hello.nodes) {
    std::string id = tab.spotterID.empty() ? "(new node)" : tab.spotterID;
    if (!tab.faults.empty()) {
      out.push_back({id, "not configured: " + joined(tab.faults, "; ")});
      continue;
    }
    if (!tab.stopped.empty()) {
      out.push_back({id, "stopped: " + tab.stopped});
      continue;
    }
    auto it = a.status.find(tab.key);
    if (it == a.status.end() || !it->second) {
      out.push_back({id, "starting"});
      continue;
    }
    const node::Status& s = *it->second;
    // A running row has five cells and the other rows have two. A running node's own spotter ID
    // replaces the tab's when it is set.
    out.push_back({s.spotterID.empty() ? id : s.spotterID, s.upload, skimmers(s.inputs), idState(s),
                   fmt::format("{} spots this hour", s.sentHour)});
  }
  return out;
}

// The page and join code lines appear only when the hello carried rules.access. An empty code is
// printed as a page for this computer only.
void printAsked(const Asked& a, std::ostream& out) {
  const Hello& h = a.hello;
  out << "Host: " << h.host << '\n';
  out << fmt::format("Tallywick {}, build {}, running\n", h.version, h.build);
  if (h.access) {
    out << "Page: " << joined(h.access->addresses, "  ") << '\n';
    if (!h.access->code.empty()) {
      out << "Join code: " << h.access->code << '\n';
    } else {
      out << "Join code: none, this computer only\n";
    }
  }
  out << "Local User Telnet: " << localTelnet(h.telnet) << '\n';
  if (!h.notice.empty()) out << h.notice << '\n';
  out << table(rows(a));
}

// --- The commands. ----------------------------------------------------------

int parse(FlagSet& set, const std::vector<std::string>& args, std::ostream& out) {
  auto outcome = set.Parse(args, out);
  if (outcome != FlagSet::Outcome::ok) return exitCode(outcome);
  if (!set.Args().empty()) {
    out << unexpected(set.Name(), set.Args().front()) << '\n' << set.Usage();
    out.flush();
    return 2;
  }
  return -1;
}

// A bad -data value and an unreadable configuration both end the command with 2, after the reason
// is printed. port and network come from the configuration's server section.
Place folderAndPort(std::string_view data, std::ostream& out) {
  Place p;
  auto [folder, err] = dataFolder(data);
  if (err) {
    out << err.Text() << '\n';
    p.code = 2;
    return p;
  }
  p.folder = folder;
  auto [file, cerr] = config::Read(folder);
  if (cerr) {
    out << "the configuration: " << cerr.Text() << '\n';
    p.code = 2;
    return p;
  }
  p.port = static_cast<int>(file.server.port);
  p.network = file.server.network;
  return p;
}

// Exits 0 with the full report when ask reaches the instance. Otherwise it exits 1 and shows where
// the page would be.
int status(const std::vector<std::string>& args, std::ostream& out, bool headless, const Options& o) {
  FlagSet set("status");
  std::string data;
  set.String("data", &data, "", std::string(kDataHelp));
  if (int code = parse(set, args, out); code >= 0) return code;
  Place p = folderAndPort(data, out);
  if (p.code) return p.code;

  auto [asked, err] = ask(p.port, p.folder, o.timing);
  if (err) {
    // When the configuration does not set network, a headless run counts as networked. The
    // addresses and join code shown are those the instance would have once started.
    bool network = p.network.value_or(headless);
    notRunning(out, p.folder);
    out << "Page, once started: " << joined(web::addresses(network, p.port), "  ") << '\n';
    if (network) out << "Join code: " << joinCode(p.folder) << '\n';
    out.flush();
    return 1;
  }
  printAsked(asked, out);
  out.flush();
  return 0;
}

// Launches the program detached for the folder and waits until its page answers, then reports
// through status. It exits 2 for bad flags or a bad folder, and 1 when the launch fails, the child
// ends, or no answer comes in time.
int startCmd(const std::vector<std::string>& args, std::ostream& out, bool headless, const Options& o) {
  FlagSet set("start");
  std::string data, browser;
  bool decisions = false;
  set.String("data", &data, "", std::string(kDataHelp));
  set.Bool("decisions", &decisions, false, "write a line for every spot to <spotter ID>_decisions.log");
  set.String("browser", &browser, "", "none: a server, with no tray icon");
  if (int code = parse(set, args, out); code >= 0) return code;
  // Unlike the program's own --browser, start accepts only none. Without it the child gets tray,
  // or none when headless.
  if (!browser.empty() && browser != "none") {
    out << "--browser can only be none\n";
    return 2;
  }
  Place p = folderAndPort(data, out);
  if (p.code) return p.code;
  const Timing& t = o.timing;

  // An instance already serving the folder is reported instead of being started again, and the
  // exit code is then status's.
  if (isRunning(p.port, p.folder, t)) {
    out << "Tallywick is already running, with the data folder " << p.folder << '\n';
    return status({"-data", p.folder}, out, headless, o);
  }

  std::string path = o.executable;
  if (path.empty()) {
    auto [self, err] = platform::Executable();
    if (err) {
      out << err.Text() << '\n';
      return 1;
    }
    path = self;
  }
  // Example: start -data D -decisions, not headless, launches with --browser tray -data <folder>
  // -decisions, where folder is D resolved by dataFolder.
  std::vector<std::string> childArgs{"--browser", browser == "none" || headless ? "none" : "tray", "-data", p.folder};
  if (decisions) childArgs.push_back("-decisions");

  auto begun = std::chrono::steady_clock::now();
  auto child = std::make_shared<Child>();
  // The callback captures the shared_ptr, so Child outlives startCmd if the child ends after the
  // command has returned.
  auto [pid, err] = platform::StartDetached(path, childArgs, [child](base::Error e) {
    std::lock_guard<std::mutex> lock(child->mu);
    child->ended = true;
    child->err = std::move(e);
    child->cv.notify_all();
  });
  if (err) {
    out << "not started: " << err.Text() << '\n';
    return 1;
  }
  if (o.started) o.started(pid);

  // Each round waits at most step for the child to end, then probes the page. With the defaults
  // that is at most 80 rounds of 250 ms within 20 s, and fewer when probes take time.
  while (std::chrono::steady_clock::now() - begun < t.wait) {
    {
      std::unique_lock<std::mutex> lock(child->mu);
      child->cv.wait_for(lock, t.step, [&] { return child->ended; });
      if (child->ended) {
        // A child that ended well is still one that did not stay.
        std::string why = child->err ? child->err.Text() : "exit status 0";
        out << "Tallywick stopped as it started: " << why << " - tallywick7.log in " << p.folder << " says why\n";
        return 1;
      }
    }
    // The lock was released at the end of the block above, so a slow probe never blocks the exit
    // callback.
    if (isRunning(p.port, p.folder, t)) return status({"-data", p.folder}, out, headless, o);
  }
  // The wait is printed in whole seconds, truncated: 20000 ms prints as 20.
  out << "Tallywick has not answered in " << std::chrono::duration_cast<std::chrono::seconds>(t.wait).count()
      << " seconds: tallywick7.log in " << p.folder << " says why\n";
  return 1;
}

// Exits 1 when nothing runs, when the request fails, or when the instance still answers after
// wait. It exits 0 once the page stops answering.
int stopCmd(const std::vector<std::string>& args, std::ostream& out, const Options& o) {
  FlagSet set("stop");
  std::string data;
  set.String("data", &data, "", std::string(kDataHelp));
  if (int code = parse(set, args, out); code >= 0) return code;
  Place p = folderAndPort(data, out);
  if (p.code) return p.code;
  const Timing& t = o.timing;

  if (!isRunning(p.port, p.folder, t)) {
    notRunning(out, p.folder);
    return 1;
  }
  // askStop counts a closed connection or a timeout as success, so the poll below is what confirms
  // the stop.
  if (auto err = askStop(p.port, t)) {
    out << "not stopped: " << err.Text() << '\n';
    return 1;
  }
  auto begun = std::chrono::steady_clock::now();
  // Probes first, then sleeps step. A probe can itself take up to the running time, so the loop
  // may pass wait by up to one probe.
  while (isRunning(p.port, p.folder, t)) {
    if (std::chrono::steady_clock::now() - begun >= t.wait) {
      out << "Tallywick is still running after "
          << std::chrono::duration_cast<std::chrono::seconds>(t.wait).count() << " seconds\n";
      return 1;
    }
    std::this_thread::sleep_for(t.step);
  }
  out << "Tallywick has stopped\n";
  return 0;
}

// Any word other than start or stop, including an unknown one, runs status.
int command(std::string_view word, const std::vector<std::string>& args, std::ostream& out, bool headless,
            const Options& o) {
  if (word == "start") return startCmd(args, out, headless, o);
  if (word == "stop") return stopCmd(args, out, o);
  return status(args, out, headless, o);
}

// Uses the default Options: the default timing, this program as the child, and no started
// callback.
int command(std::string_view word, const std::vector<std::string>& args, std::ostream& out, bool headless) {
  return command(word, args, out, headless, Options{});
}

}  // namespace tallywick::app

// The messages the hub sends to every page, and the JSON of every record they
// carry: compact, keys in declared order, empty values left out where the page
// protocol says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "clock/clock.hpp"
#include "config/config.hpp"
#include "node/records.hpp"
#include "web/records.hpp"

namespace tallywick::web {

inline constexpr std::string_view kVersion = "7.0b4";

// A node as "hello" lists it.
struct Tab {
  int key = 0;                      // "key"
  std::string spotterID;            // "spotter_id"
  std::vector<std::string> faults;  // "faults", omitted when empty
  std::string stopped;              // "stopped", omitted when empty
};

// One server-to-page message. Only the hub builds these, under its lock, and
// encodes them at once: the status and spots point into the tab they come
// from and are valid only while the lock is held.
struct Message {
  std::string type;                             // "type"
  std::string version;                          // "version", omitted when empty
  std::string build;                            // "build", omitted when empty
  std::string host;                             // "host", omitted when empty
  std::optional<clock::Status> clock;           // "clock", omitted when absent
  std::optional<Telnet> telnet;                 // "telnet", omitted when absent
  std::vector<File> files;                      // "files", omitted when empty
  std::optional<Rules> rules;                   // "rules", omitted when absent
  std::optional<std::string> notice;            // "notice", omitted only when absent
  int node = 0;                                 // "node", always written
  std::vector<Tab> nodes;                       // "nodes", omitted when empty
  const node::Status* status = nullptr;         // "status", omitted when none
  std::vector<const node::SpotEvent*> spots;    // "spots", omitted when empty
  std::vector<std::uint64_t> seqs;              // "seqs", omitted when empty
  std::string result;                           // "result", omitted when empty
  std::optional<Validation> check;              // "validation", omitted when absent
  std::int64_t req = 0;                         // "req", omitted when 0
  std::optional<config::Form> form;             // "form", omitted when absent
  std::optional<config::Global> global;         // "global", omitted when absent
  std::vector<std::string> errors;              // "errors", omitted when empty
  std::string text;                             // "text", omitted when empty
};

void Write(base::json::Writer& w, const clock::Status& s);
void Write(base::json::Writer& w, const Telnet& t);
void Write(base::json::Writer& w, const File& f);
void Write(base::json::Writer& w, const Access& a);
void Write(base::json::Writer& w, const Rules& r);
void Write(base::json::Writer& w, const Tab& t);
void Write(base::json::Writer& w, const Validation& v);
void Write(base::json::Writer& w, const config::Form& f);
void Write(base::json::Writer& w, const config::Global& g);
void Write(base::json::Writer& w, const Message& m);
// The message as one JSON text.
std::string Encode(const Message& m);

}  // namespace tallywick::web

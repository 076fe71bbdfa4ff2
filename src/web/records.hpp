// Plain records that the page shows of the whole server, shared by the hub and
// by the parts of the program that report to it (the reference file manager,
// the diagnostics report). Plain values, no sockets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bust/result.hpp"
#include "clock/clock.hpp"
#include "config/config.hpp"
#include "node/records.hpp"
#include "web/join.hpp"

namespace tallywick::web {

// The local telnet server as the page shows it.
struct Telnet {
  int port = 0;        // "port": 0 when the server is off
  int users = 0;       // "users": connected users
  std::string error;   // "error": why the server is not listening, "" when it is

  friend bool operator==(const Telnet&, const Telnet&) = default;
};

// What the page shows of the server's settings.
struct Rules {
  std::string folder;             // "folder": the data folder, absolute
  std::string feed;               // "feed": the local telnet feed, "all" or "sent"
  config::Filters filters;        // "filters": "scp", "bad_calls", "beacons"
  std::optional<Access> access;   // "access", omitted when absent
};

// One reference file row.
struct File {
  std::string name;     // "name"
  std::string state;    // "state": "unchecked", "downloading", "current" or "update"
  std::string date;     // "date": YYYY-MM-DD of our copy, "" when there is none
  int lines = 0;        // "lines"
  std::int64_t size = 0;  // "size": bytes
  std::string note;     // "note"
  std::string error;    // "error"
  std::string skimmer;  // "skimmer": the state of CW Skimmer's copy, omitted when empty

  friend bool operator==(const File&, const File&) = default;
};

// A busted-spot check of a tab: running, or its outcome.
struct Validation {
  bool running = false;                // "running"
  std::string error;                   // "error", omitted when empty
  std::optional<bust::Result> result;  // "result", omitted when absent

  friend bool operator==(const Validation&, const Validation&) = default;
};

// One tab as the diagnostics report sees it.
struct NodeSnapshot {
  std::string spotterID;
  std::vector<std::string> faults;
  std::string stopped;
  std::optional<node::Status> status;
};

// The hub's state for the diagnostics report.
struct Snapshot {
  std::string version;
  std::string build;
  std::string host;
  clock::Status clock;
  Telnet telnet;
  std::vector<File> files;
  std::string folder;
  bool network = false;  // a join code is in force
  std::vector<std::string> addresses;
  std::vector<NodeSnapshot> nodes;
};

}  // namespace tallywick::web

// The station's settings: the files config.json and one own *.config.json in
// the data folder, read, layered, defaulted and checked (Read), turned into
// what a node runs (File::Node), and edited from the page (Open, OpenGlobal,
// Save) without losing anything the user wrote by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "spot/spot.hpp"

namespace tallywick::config {

// The NTP host asked when "clock" "ntp_server" is empty. (The built-in
// configuration, which stands in for a missing config.json, names the
// central server https://spots.qevnet.org and the archive folder
// https://archive.qevnet.org/spots/; both are ordinary settings.)
inline constexpr std::string_view kDefaultNTPServer = "pool.ntp.org";
inline constexpr std::int64_t kDefaultServerPort = 7560;
// The longest software text a UDP input may report upstream, in bytes.
inline constexpr std::size_t kMaxSoftware = 64;
inline constexpr double kMinCalibration = 0.99;
inline constexpr double kMaxCalibration = 1.01;

// --- The files' records. Each member's JSON key is in its comment. -------

struct QEV {
  std::string url;         // "url": the central server's base URL
  std::string archiveURL;  // "archive_url": the daily archive's folder URL; empty: no busted-spot check
};

struct FileFilters {
  bool scp = false;       // "scp": only calls in MASTER.SCP may be sent
  bool badCalls = false;  // "bad_calls": calls on BadCalls.txt are dropped
};

struct Server {
  std::int64_t port = 0;               // "port": the page's TCP port; 0 becomes 7560
  std::string log;                     // "log": "standard" or "debug"
  std::optional<bool> network;         // "network": the page listens on every interface
};

struct Skimmer {
  std::string referenceFolder;  // "reference_folder": "", "none" or a folder
};

// The local user telnet server.
struct LocalTelnet {
  std::optional<bool> enabled;  // "enabled": absent means on
  std::int64_t port = 0;        // "port": 0 means the server's default ports
  std::string feed;             // "feed": "all" or "sent"; empty means "sent"

  bool On() const { return !enabled.has_value() || *enabled; }
  friend bool operator==(const LocalTelnet&, const LocalTelnet&) = default;
};

struct Clock {
  std::string ntpServer;  // "ntp_server"
};

// One CW Skimmer telnet server.
struct Telnet {
  std::string host;         // "host"
  std::int64_t port = 0;    // "port"
  std::string call;         // "call": the call to sign in with
  std::string password;     // "password": may be empty; never logged or shown
  double baseOffset = 0;    // "base_offset_khz"
};

// One UDP port on which WSJT-X (or a program that speaks its protocol) sends.
struct UDP {
  std::int64_t port = 0;    // "port"
  std::string software;     // "software": name and version, reported upstream
  double calibration = 0;   // "calibration_factor": 0 means 1
  double baseOffset = 0;    // "base_offset_khz"
};

struct NodeQEV {
  std::string mode;    // "mode": "legacy", the only upload protocol
  std::string upload;  // "upload": "off", "dry" or "live" (node Upload)
};

struct Inputs {
  std::vector<Telnet> telnet;  // "telnet"
  std::vector<UDP> udp;        // "udp"
};

struct RunLog {
  std::string name;  // "name": empty means the spotter ID
};

// One node: one spotter ID with its inputs.
struct Node {
  NodeQEV qev;                  // "qev"
  std::string spotterID;        // "spotter_id"
  std::string grid;             // "grid"
  std::string name;             // "name": the operator's name
  std::string qth;              // "qth"
  std::optional<bool> showIP;   // "show_ip": absent means true
  Inputs inputs;                // "inputs"
  RunLog runLog;                // "run_log"
  // Set by the checks, never read from nor written to a file. A node with
  // faults is listed but not started.
  std::vector<std::string> faults;
};

// The three filter switches as the page shows and edits them.
struct Filters {
  bool scp = false;
  bool badCalls = false;
  bool beacons = false;
  friend bool operator==(const Filters&, const Filters&) = default;
};

// --- What a node runs. The node engine maps these one to one onto its own
// Config records; offsets are already in hertz. ---------------------------

// One skimmer telnet input.
struct SkimmerInput {
  std::string addr;      // host:port, an IPv6 host in brackets
  std::string call;
  std::string password;  // sent after the call when not empty
  spot::Freq offset = 0;
};

// One WSJT-X UDP input.
struct UdpInput {
  int port = 0;
  std::string software;
  double calibration = 1;
  spot::Freq offset = 0;
};

struct NodeConfig {
  std::string spotterID;
  std::string grid;
  std::string name;
  std::string qth;
  bool showIP = true;
  std::string upload;                // "off", "dry" or "live"
  std::string url;                   // the central server's base URL
  std::vector<SkimmerInput> inputs;  // telnet inputs, in the file's order
  std::vector<UdpInput> udp;         // UDP inputs, in the file's order
  bool noBeacons = false;            // the decision path's NoBeacons
  bool scpOnly = false;              // the decision path's SCPOnly
  std::string runLogName;            // empty means the spotter ID
};

// The whole configuration.
struct File {
  QEV qev;                            // "qev"
  std::optional<bool> beacons;        // "beacons": absent means true
  FileFilters filters;                // "filters"
  Server server;                      // "server"
  Skimmer skimmer;                    // "skimmer"
  LocalTelnet localTelnet;            // "local_telnet"
  Clock clock;                        // "clock"
  std::vector<config::Node> nodes;    // "nodes"

  // What a checked node without faults runs. The node manager adds the
  // lists, the clock, the data folder, the decision log and the watchers.
  NodeConfig Node(const config::Node& n) const;
  // scp, bad_calls and beacons (true when absent).
  Filters TheFilters() const;
  // Sets scp and bad_calls, and makes "beacons" present with its value.
  void SetFilters(const Filters& f);
};

// Reads, layers and checks the configuration of the data folder. Errors
// (the program must not start): a listing or reading error, two own files,
// a JSON error behind the file's full path, or the check errors, one per
// line, behind the own file's name (or "config.json"). Node faults never
// fail it: they are in each node's faults.
base::Result<File> Read(const std::string& dataDir);

// --- Editing from the page. ----------------------------------------------

// One node as the form shows it: only the first telnet and the first UDP
// input; base offsets and further inputs stay in the file untouched.
struct Form {
  std::string spotterID;  // "spotter_id"
  std::string grid;       // "grid"
  std::string name;       // "name"
  std::string qth;        // "qth"
  std::string upload;     // "upload": "off", "dry" or "live"
  std::string host;       // "host"
  std::string port;       // "port": as typed
  std::string call;       // "call"
  std::string password;   // "password", left out when empty; never filled by Open
  std::string udpPort;    // "udp_port": as typed
  std::string software;   // "software"
  std::string calibrate;  // "calibration": as typed
  bool goLive = false;    // "go_live": the user confirmed going live; never stored
  friend bool operator==(const Form&, const Form&) = default;
};

// The server-wide settings as the page shows them. In a save an absent
// member leaves the stored value alone; the local telnet ones always apply.
struct Global {
  bool enabled = false;                // "enabled": local telnet on
  std::string port;                    // "port": local telnet port as typed, "" for the defaults
  std::string feed;                    // "feed": "all" or "sent"
  std::optional<Filters> filters;      // "filters"
  std::optional<std::string> log;      // "log"
  std::optional<bool> network;         // "network"
  std::optional<std::string> folder;   // "skimmer_folder"
  friend bool operator==(const Global&, const Global&) = default;
};

// Called by Save once the server-wide values are accepted and before
// anything is written, with the new local telnet settings and the new filter
// switches (absent when they did not change); its error stops the save.
using Ready = std::function<base::Error(const LocalTelnet&, const std::optional<Filters>&)>;

// What the node manager asks for: add (form with add), edit (form), removal
// (neither form nor global) or server settings (global); a form and global
// settings together do both.
struct Change {
  std::string opened;               // the node's spotter ID when its form was opened
  int at = 0;                       // the node's position in the node list
  std::optional<Form> form;
  bool add = false;                 // the form adds a new node
  std::vector<std::string> taken;   // spotter IDs that running nodes elsewhere use
  std::optional<Global> global;
  config::Ready ready;              // may be empty

  // True when the change concerns a node (a form, or a removal).
  bool node() const { return form.has_value() || !global.has_value(); }
};

inline const base::Error ErrNodeGone = base::Error::Sentinel("the node is no longer in the configuration file");
inline const base::Error ErrLastNode = base::Error::Sentinel("the last node cannot be removed");

// The form of the node the change names (or a new one when adding).
base::Result<Form> Open(const std::string& dataDir, const Change& change);
// The server-wide settings as stored.
base::Result<Global> OpenGlobal(const std::string& dataDir);
// Applies the change to the own file, all or nothing. Faults come back as
// one error, one per line, with nothing written. Returns the saved node after
// its check for an add or an edit, an empty node otherwise.
base::Result<config::Node> Save(const std::string& dataDir, const Change& change);

}  // namespace tallywick::config

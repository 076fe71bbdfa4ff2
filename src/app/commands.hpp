// The console commands start, stop and status. They find a running instance
// only through its own page: a WebSocket to ws://127.0.0.1:<port>/ws, the
// port being the data folder's configured page port, where they speak the
// page protocol as a page on this computer does.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/flags.hpp"
#include "base/error.hpp"
#include "node/records.hpp"
#include "web/messages.hpp"
#include "web/records.hpp"

namespace tallywick::app {

// How long the commands wait; tests shorten them.
struct Timing {
  std::chrono::milliseconds running{3000};   // isRunning's whole exchange
  std::chrono::milliseconds exchange{5000};  // ask's and the stop request's
  std::chrono::milliseconds wait{20000};     // start and stop, for the instance to come or go
  std::chrono::milliseconds step{250};       // between two looks
};

// How the commands run; the defaults are the program's own.
struct Options {
  Timing timing;
  std::string executable;                // what start launches; "" for this program itself
  std::function<void(int pid)> started;  // told the process ID of what start launched
};

// Runs a command: "start", "stop", anything else status. The exit code.
int command(std::string_view word, const std::vector<std::string>& args, std::ostream& out, bool headless = false);
int command(std::string_view word, const std::vector<std::string>& args, std::ostream& out, bool headless,
            const Options& o);

int startCmd(const std::vector<std::string>& args, std::ostream& out, bool headless, const Options& o = {});
int stopCmd(const std::vector<std::string>& args, std::ostream& out, const Options& o = {});
int status(const std::vector<std::string>& args, std::ostream& out, bool headless, const Options& o = {});

// Parses a command's flags: the exit code when the command ends here (0 for
// help, 2 for a bad flag or an argument after the flags), else -1.
int parse(FlagSet& set, const std::vector<std::string>& args, std::ostream& out);

// The data folder of a -data value, and what its configuration says of the page.
struct Place {
  std::string folder;
  int port = 0;
  std::optional<bool> network;  // "server" "network" as configured
  int code = 0;                 // non-zero: the command ends with it (the reason was printed)
};
Place folderAndPort(std::string_view data, std::ostream& out);

// Whether an instance serves folder on port: its page greets within the
// time and names the same directory (the same file system object).
bool isRunning(int port, const std::string& folder);
bool isRunning(int port, const std::string& folder, const Timing& t);

// What the status output shows of a "hello".
struct Hello {
  std::string version;
  std::string build;
  std::string host;
  std::string notice;
  web::Telnet telnet;
  std::string folder;                 // "rules" "folder"
  std::optional<web::Access> access;  // "rules" "access": only its code and addresses
  std::vector<web::Tab> nodes;
};

// What ask gathers: the hello and the last status of each of its tabs (none
// when a "status" message came without one).
struct Asked {
  Hello hello;
  std::map<int, std::optional<node::Status>> status;
};

// The state of the instance that serves folder on port. Error "not running"
// when none does.
base::Result<Asked> ask(int port, const std::string& folder, const Timing& t = {});
// Asks the instance on port to stop; success also when it closes the
// connection or the time runs out before it answers.
base::Error askStop(int port, const Timing& t = {});

// --- Reading the page's messages. ---------------------------------------

// An incoming message as far as the commands need it: its type, and the
// request number of an "answer", the tab key and status of a "status".
struct Incoming {
  std::string type;
  std::int64_t req = 0;
  int node = 0;
  std::optional<node::Status> status;
};
base::Result<Incoming> decodeIncoming(std::string_view bytes);
// Of a "hello", only what tells which instance it is: its version and folder.
base::Result<Hello> decodeGreeting(std::string_view bytes);
// The whole of a "hello".
base::Result<Hello> decodeHello(std::string_view bytes);
// A node status as the page protocol carries it.
base::Result<node::Status> decodeStatus(std::string_view json);

// True when folder exists, other is an absolute path that exists, and both
// name one directory.
bool sameFolder(const std::string& folder, const std::string& other);

// --- The status output. -------------------------------------------------

// The local telnet server: its port, else its error, else "off".
std::string localTelnet(const web::Telnet& t);
// The join code of folder's join_code, or why there is none.
std::string joinCode(const std::string& folder);
// One text per input of a node, or "no skimmer".
std::string skimmers(const std::vector<node::InputStatus>& inputs);
// The node's last ID: accepted (with its UTC time), refused, or not sent yet.
std::string idState(const node::Status& s);
// The rows of cells, each cell but a row's last padded to its column's widest
// cell plus two spaces; one line per row.
std::string table(const std::vector<std::vector<std::string>>& rows);
// One row per tab of the hello, in its order.
std::vector<std::vector<std::string>> rows(const Asked& a);
// The whole output of status for a running instance.
void printAsked(const Asked& a, std::ostream& out);

}  // namespace tallywick::app

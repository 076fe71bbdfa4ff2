// The records of the upload protocol and the tag maker it needs. Plain C++.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/timefmt.hpp"
#include "spot/spot.hpp"

namespace tallywick::qev {

// "no tag for the message: not posted": returned before any traffic.
extern const base::Error ErrNoTag;

// One spot row as sent: nine texts (see row in wire.hpp).
using Row = std::vector<std::string>;

// Makes the fingerprint and the tags of the messages. An empty result means
// there is no tag, and the message is not sent. Called from any task at once.
class Auth {
 public:
  virtual ~Auth() = default;
  virtual std::string Fingerprint(std::string_view spotterID) const = 0;
  virtual std::string IDTag(std::string_view signIn) const = 0;
  // sent: the "tm" number exactly as the log body carries it.
  virtual std::string LogTag(std::string_view spotterID, std::string_view message, base::Time at,
                             double sent) const = 0;
  virtual std::string SpotTag(const std::vector<Row>& rows) const = 0;
};

// A frequency span that a node's inputs cover, with its mode ("CW", "FT8", ...).
struct Span : spot::Range {
  std::string mode;

  // The range's text: "14000.0-14070.0".
  std::string String() const { return spot::Range::String(); }
  friend bool operator==(const Span&, const Span&) = default;
};

// What a node tells the central server about itself.
struct ID {
  std::string spotterID;
  std::string grid;
  std::string name;
  std::string qth;
  std::string software;  // not sent by the legacy protocol
  std::string version;
  std::string signIn;
  std::string skimPort;
  std::string validation;
  bool cqOnly = false;
  std::vector<Span> spans;
  bool scpOnly = false;
  bool showIP = false;
  bool synced = false;
  std::int64_t skew = 0;  // seconds: the server's clock minus ours
};

// One accepted spot as a node batches it.
struct Spot : spot::Spot {
  spot::Type type = spot::Type::Unknown;
  base::Time at{};
  std::uint64_t seq = 0;
  bool baseAdded = false;  // the input adds a frequency offset

  friend bool operator==(const Spot&, const Spot&) = default;
};

// A reference file on offer.
struct File {
  std::string name;  // "bcn.csv", "MASTER.SCP" or "Patt3Ch.lst"
  std::string url;
  std::string md5;  // as the server wrote it
  friend bool operator==(const File&, const File&) = default;
};

// What the answer to an ID sets.
struct Reply {
  std::vector<spot::Window> windows;
  std::int64_t epoch = 0;  // the server's clock, Unix seconds; 0: not given
  // Both as large as the server writes them; the node holds them to what
  // its timers and counters can take.
  std::int64_t interval = 0;          // upload interval, seconds; 0: not given; negative: send no spots
  std::optional<std::int64_t> limit;  // spots allowed per 3 minutes
  std::vector<std::string> messages;
  std::string alternate;  // another server's base URL; empty: none
  std::chrono::nanoseconds alternateFor{0};
  std::vector<File> files;
  friend bool operator==(const Reply&, const Reply&) = default;
};

}  // namespace tallywick::qev

// What a node shows of itself: the spot events and status snapshots its
// watchers receive, and their JSON forms. Plain C++.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/timefmt.hpp"
#include "base/json.hpp"
#include "spot/spot.hpp"

namespace tallywick::node {

namespace json = base::json;

// Outcomes of accepted spots, told through Watcher::Result, and the result of
// a refused spot in its SpotEvent.
inline constexpr std::string_view ResultSent = "sent";
inline constexpr std::string_view ResultWouldSend = "would send";
inline constexpr std::string_view ResultOff = "upload off";
inline constexpr std::string_view ResultOverLimit = "over the limit";
inline constexpr std::string_view ResultPostFailed = "post failed";
inline constexpr std::string_view ResultNoSpots = "QEV wants no spots";
inline constexpr std::string_view ResultHeldBack = "held back";

// A spot as watchers see it.
struct SpotEvent {
  std::uint64_t seq = 0;  // the node's sequence number of the spot
  base::Time at{};        // when the input heard it
  double khz = 0;
  std::string call;
  std::string mode;
  std::int64_t snr = 0;
  std::string speed;
  std::string type;    // "CQ", "DX", "BEACON", "NCDXF B" or "unknown"
  std::string input;   // the address of the input that heard it
  std::string result;  // "held back" when refused; "" when accepted (Result follows)
  std::string reason;  // why it was refused; "" when accepted
  spot::Spot spot;     // the whole spot; not written to JSON
};

// One live WSJT-X instance of a UDP input.
struct InstanceStatus {
  std::string id;
  std::string from;  // the sender's IP address
  std::string mode;
  std::string span;  // range text; "" when it has none
};

// The last span list of one sender to a UDP input.
struct ListStatus {
  std::string from;
  std::vector<std::string> spans;  // "FT8 14074.0-14077.0"
};

struct InputStatus {
  std::string kind = "telnet";  // "telnet" or "wsjtx"
  std::string addr;
  bool up = false;
  std::string skimmer;
  std::string error;
  std::string validation;
  bool cqOnly = false;
  std::int64_t unread = 0;
  std::int64_t odd = 0;
  std::string lastBad;
  std::vector<std::string> spans;
  int port = 0;                           // UDP; left out of JSON when 0
  std::vector<InstanceStatus> instances;  // UDP; left out of JSON when empty
  std::vector<ListStatus> lists;          // UDP; left out of JSON when empty
};

// A node's state, as its watcher receives it once a second.
struct Status {
  std::string spotterID;
  std::string grid;
  std::string name;
  std::string qth;
  std::string upload;
  bool accepted = false;
  std::optional<base::Time> lastID;  // null before the first accepted ID
  std::string lastIDError;
  base::Time nextID{};
  std::int64_t intervalS = 0;
  bool stopped = false;
  std::int64_t count = 0;
  std::int64_t limit = 0;
  std::int64_t duplicates = 0;
  std::optional<base::Time> lastTick;  // null before the first batch
  std::int64_t lastSpots = 0;
  std::int64_t sentHour = 0;
  std::int64_t sentTotal = 0;
  base::Time started{};
  std::vector<std::string> messages;
  std::vector<InputStatus> inputs;
};

// The JSON forms: compact, keys in the order of the fields above.
void Write(json::Writer& w, const SpotEvent& e);
void Write(json::Writer& w, const InputStatus& s);
void Write(json::Writer& w, const Status& s);
std::string JSON(const SpotEvent& e);
std::string JSON(const Status& s);

}  // namespace tallywick::node

// The requests a page sends over its WebSocket, decoded from JSON. Keys match
// without regard to letter case, unknown keys are ignored, a value of the
// wrong kind is an error. Plain C++: the fuzz target links it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "config/config.hpp"

namespace tallywick::web {

// What a page asks to open or save.
struct Change {
  int node = 0;                          // "node": tab key; 0 with "add"
  std::string opened;                    // "opened": the spotter ID when the form was opened
  bool add = false;                      // "add": the form adds a node
  std::optional<config::Form> form;      // "form", or null
  std::optional<config::Global> global;  // "global", or null
};

// One page request: its type and number, with the change's fields beside them.
struct Request {
  std::string type;       // "type"
  std::int64_t req = 0;   // "req": echoed in the answer
  Change change;
};

// One incoming message as a request.
base::Result<Request> decodeRequest(std::string_view bytes);

// The code of a join form body: the first JSON value in it, an object whose
// "code" is a text (or absent). Nothing when the body does not hold one.
std::optional<std::string> decodeJoinBody(std::string_view body);

}  // namespace tallywick::web

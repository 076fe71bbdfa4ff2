// The fingerprint and the tags that travel with every message to the central
// server. An Auth never changes once made; its operations may be called from
// any number of tasks at once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/network_constants.hpp"
#include "base/error.hpp"
#include "base/timefmt.hpp"

namespace tallywick::auth {

// The machine ID is missing or not one ("machine ID: this host has none").
extern const base::Error ErrNoMachineID;

class Auth {
 public:
  // machine must already be cleaned (see clean); New is the usual way in.
  explicit Auth(std::string machine, TagWords words = TagWords{});

  // 32 lower-case hexadecimal digits: the MD5 of the upper-cased spotter ID,
  // "@" and the machine ID. The same for the ID in any letter case on one
  // computer; different on another.
  std::string Fingerprint(std::string_view spotterID) const;
  // 8 lower-case hexadecimal digits for the (cleaned) sign-in; "" when empty.
  std::string IDTag(std::string_view signIn) const;
  // 8 lower-case hexadecimal digits for a log message, given its time and
  // the time as sent (the body's "tm" number); "" when the spotter ID or the
  // message is empty.
  std::string LogTag(std::string_view spotterID, std::string_view message, base::Time at, double sent) const;
  // 8 lower-case hexadecimal digits for the rows of a spot batch (the call is
  // each row's second column); "" when there are no rows or a call is empty
  // or missing.
  std::string SpotTag(const std::vector<std::vector<std::string>>& rows) const;

 private:
  std::string machine_;
  TagWords words_;
};

// Where New reads the machine ID: platform::MachineID, or a stand-in in tests.
using MachineIDReader = std::function<base::Result<std::string>()>;

// Reads and cleans the machine ID. Errors: "machine ID: %w" with the system's
// error when reading fails; "machine ID: this host has none" (ErrNoMachineID)
// when the value is not a machine ID.
base::Result<Auth> New(TagWords words = TagWords{});
base::Result<Auth> New(const MachineIDReader& read, TagWords words = TagWords{});

// The machine ID as the tags use it: white space trimmed, lower-cased, and
// then 32 to 36 characters, each a hexadecimal digit or "-". ok is false for
// anything else.
struct Cleaned {
  std::string id;
  bool ok = false;
};
Cleaned clean(std::string_view raw);

}  // namespace tallywick::auth

// The skimmer input's plain records: its configuration, what the sign-in
// banner says, and the server's settings.
#pragma once

#include <string>
#include <vector>

#include "spot/spot.hpp"

namespace tallywick::skimmer {

// One skimmer input.
struct Config {
  std::string addr;      // host:port to dial, an IPv6 host in brackets
  std::string call;      // sent as the login
  std::string password;  // sent after the call when not empty
  spot::Freq offset = 0; // added to every spot frequency and every span bound

  friend bool operator==(const Config&, const Config&) = default;
};

// What the sign-in banner says.
struct Identity {
  std::string software;  // the product words before the version
  std::string version;   // the last word before " is operated by "
  std::string signIn;    // the whole banner line

  // The version alone when it names the product itself ("Skimmer-1.2"),
  // otherwise the software and the version joined by a space.
  std::string Name() const;
  friend bool operator==(const Identity&, const Identity&) = default;
};

// The server's answer to the settings query. Equal settings have the same
// validation, the same CQ-only flag and the same spans in the same order.
struct Settings {
  std::vector<spot::Range> spans;  // hertz, base offset added
  bool cqOnly = false;             // only stations calling CQ are reported
  std::string validation;          // the validation level as the server writes it

  friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace tallywick::skimmer

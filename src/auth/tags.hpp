// The tag library: the short tags that let the central server tell a message
// made by this program from a forged or damaged one. Pure functions; the
// network's constants come from network_constants.hpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "auth/network_constants.hpp"
#include "base/timefmt.hpp"

namespace tallywick::auth {

// The first 4 bytes of the MD5 digest of bytes, as 8 lower-case hexadecimal
// digits.
std::string hex8(std::string_view bytes);

// The tag of a sign-in: hex8 of words.before + signIn + words.after; "" for
// an empty sign-in.
std::string ShortHash(std::string_view signIn, const TagWords& words = TagWords{});

// The tag of a batch's calls: hex8 of the calls one after another, each
// re-cased by the network's case rule; "" when the list is empty or any call
// is empty.
std::string SpotHash(const std::vector<std::string>& calls);

// The tag of a log message: hex8 of the calendar component of at, the spotter
// ID, the message and sent (the time as sent, in its shortest decimal text);
// "" when the spotter ID or the message is empty.
std::string LogHash(std::string_view spotterID, std::string_view message, base::Time at, double sent);

// The shortest decimal text that reads back as v, never with an exponent
// (1765700000.123, 0.5, 100). NaN and the infinities read NaN, +Inf and -Inf.
std::string shortestDecimal(double v);

// The call after the network's case rule.
std::string spotCase(std::string_view call);

}  // namespace tallywick::auth

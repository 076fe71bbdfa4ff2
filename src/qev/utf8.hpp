// UTF-8 reading and JSON string writing shared by the cleaning and the bodies.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/text.hpp"

namespace tallywick::qev::internal {

using base::Rune;
// The character starting at s[i] (i < s.size()).
inline Rune decode(std::string_view s, std::size_t i) { return base::DecodeRune(s, i); }

// Appends s as a JSON string: standard escapes, "<", ">", "&", U+2028 and
// U+2029 as \u escapes, each invalid UTF-8 byte as \ufffd.
inline void putString(std::string& out, std::string_view s) { base::json::AppendString(out, s); }

}  // namespace tallywick::qev::internal

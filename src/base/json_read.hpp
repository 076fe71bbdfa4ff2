// Typed reading of one JSON value for the program's decoders (page requests,
// the console commands' view of the page's messages): null leaves the target
// as it is, a value of another kind is an error that names its key. Works with
// nlohmann::json and ordered_json alike; the caller includes them.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/text.hpp"

namespace tallywick::base::jsonread {

// "<prefix>"key" is not <kind>".
inline Error WrongKind(std::string_view prefix, std::string_view key, std::string_view kind) {
  return Errorf("{}{} is not {}", prefix, Quote(key), kind);
}

template <typename Json>
Error Text(std::string_view prefix, std::string_view key, const Json& v, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return WrongKind(prefix, key, "a text");
  out = v.template get<std::string>();
  return {};
}

template <typename Json>
Error Bool(std::string_view prefix, std::string_view key, const Json& v, bool& out) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return WrongKind(prefix, key, "true or false");
  out = v.template get<bool>();
  return {};
}

// A whole number that fits Int.
template <typename Json, typename Int>
Error Whole(std::string_view prefix, std::string_view key, const Json& v, Int& out) {
  if (v.is_null()) return {};
  if (v.is_number_unsigned()) {
    auto u = v.template get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
      return WrongKind(prefix, key, "a whole number in range");
    out = static_cast<Int>(u);
    return {};
  }
  if (!v.is_number_integer()) return WrongKind(prefix, key, "a whole number");
  auto i = v.template get<std::int64_t>();
  if (i < std::numeric_limits<Int>::min() || i > std::numeric_limits<Int>::max())
    return WrongKind(prefix, key, "a whole number in range");
  out = static_cast<Int>(i);
  return {};
}

}  // namespace tallywick::base::jsonread

// A small JSON reader and writer for the settings files. Unlike a general
// JSON library it keeps each value's raw text (so numbers and strings that a
// save does not touch are written back exactly as the user wrote them) and
// each key's spelling. Plain C++: the fuzz target links it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tallywick::config::json {

// The settings nest five levels deep; anything far deeper is not ours and
// must not exhaust the stack.
inline constexpr int kMaxDepth = 64;

// What a value is, known from its first byte.
enum class Kind { Object, Array, String, Number, True, False, Null, Invalid };
// The kind of a raw value (white space before it allowed).
Kind KindOf(std::string_view raw);
// "an object", "a list", "a text", "a number", "true", "false", "null".
std::string_view KindName(Kind k);

// Checks that text holds exactly one JSON value, with only white space
// around it, and returns the value's raw text. Errors:
//   "syntax error at line L, column C: ..." for malformed values,
//   "no settings: the text is empty" for white space alone,
//   ErrMore when anything follows the value.
base::Result<std::string_view> One(std::string_view text);

inline const base::Error ErrMore = base::Error::Sentinel("more after the end of the settings");

// The members of a raw object that One accepted, in order: f gets each key
// (decoded) and its raw value. Stops at f's first error and returns it.
base::Error EachMember(std::string_view object,
                       const std::function<base::Error(std::string key, std::string_view value)>& f);
// The elements of a raw list that One accepted, in order.
base::Error EachElement(std::string_view array, const std::function<base::Error(std::string_view value)>& f);

// The text of a raw string value (with its quotes) that One accepted. Bytes
// that are not UTF-8 and lone surrogates become U+FFFD, as in any lenient
// reader; the raw text itself is never changed.
std::string Unquote(std::string_view raw);
// Appends s as a JSON string: quotes, the escapes JSON needs, other UTF-8 as
// it is, bytes that are not UTF-8 as U+FFFD.
void AppendQuoted(std::string& out, std::string_view s);
std::string Quoted(std::string_view s);

// Lays out valid JSON text with two spaces per level, a space after each
// colon, no white space elsewhere outside strings, and {} and [] for empty
// ones. Strings and numbers are copied byte for byte.
std::string Indent(std::string_view valid);

}  // namespace tallywick::config::json

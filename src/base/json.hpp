// A small writer of compact JSON with keys in the order they are written, as
// the program writes every JSON text it sends: strings with "<", ">" and "&"
// escaped as \u003c, \u003e and \u0026, numbers in their shortest exact form,
// times as RFC 3339 texts in UTC. Plain C++.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/timefmt.hpp"

namespace tallywick::base::json {

// Appends s as a JSON string: standard escapes (\" \\ \n \r \t \b \f, other
// control characters as \u00XX), "<", ">", "&", U+2028 and U+2029 as \u
// escapes, each byte that is not valid UTF-8 as \ufffd.
void AppendString(std::string& out, std::string_view s);

// Appends v in the shortest form that reads back as the same number: plain
// decimal for 1e-6 <= |v| < 1e21 (14025.1, 14025, 0.000001), else the
// exponent form (1e-7, 1e+21). NaN and the infinities, which JSON cannot
// hold, are written as null.
void AppendFloat(std::string& out, double v);

// Builds one JSON text; commas go where they belong.
class Writer {
 public:
  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  // The key of the next member of an object.
  Writer& Key(std::string_view k);

  Writer& String(std::string_view s);
  Writer& Bool(bool b);
  Writer& Int(std::int64_t v);
  Writer& Uint(std::uint64_t v);
  Writer& Float(double v);
  Writer& Null();
  // An RFC 3339 text with nanoseconds, trailing zeros dropped, "Z".
  Writer& Time(base::Time t);
  // A value that is JSON text already.
  Writer& Raw(std::string_view json);

  const std::string& Text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void value();

  std::string out_;
  bool comma_ = false;  // a value ended: the next key or element needs a comma
};

}  // namespace tallywick::base::json

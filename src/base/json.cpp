/*
 * Writes JSON by appending straight into a string. AppendString and AppendFloat each format a
 * single value. Writer chains calls and tracks only whether a comma is due before the next item.
 * Writer checks neither nesting nor keys, so calls must come in a valid order: Key before each
 * member's value, and each Begin matched by its End.
 */
#include "base/json.hpp"

#include <charconv>
#include <cmath>

#include "base/text.hpp"

namespace tallywick::base::json {

void AppendString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run not yet copied
  // Plain characters are not copied one at a time; before each escape, the pending run from plain
  // up to i is appended.
  auto copy = [&](std::size_t upto) { out.append(s.data() + plain, upto - plain); };
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Printable ASCII, apart from the quote, the backslash and the three HTML characters, stays in
    // the run.
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      ++i;
      continue;
    }
    if (c < 0x80) {
      copy(i);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
      }
      plain = ++i;
      continue;
    }
    // Bytes from 0x80 up are read as UTF-8; a length of 0 marks a byte that does not start a valid
    // sequence.
    Rune r = DecodeRune(s, i);
    if (r.len == 0) {
      copy(i);
      out += "\\ufffd";
      plain = ++i;
    } else if (r.cp == 0x2028 || r.cp == 0x2029) {
      copy(i);
      out += r.cp == 0x2028 ? "\\u2028" : "\\u2029";
      plain = i += r.len;
    } else {
      // A valid multibyte sequence stays in the run and is copied unchanged.
      i += r.len;
    }
  }
  copy(s.size());
  out += '"';
}

void AppendFloat(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[400];  // the longest fixed form below 1e21 is far shorter
  double a = std::fabs(v);
  // Zero takes the fixed form and prints "0".
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  // Given no precision, to_chars writes the shortest digits that read back as the same double.
  auto r = std::to_chars(buf, buf + sizeof buf, v, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf, r.ptr - buf);
  if (exp) {
    // 1e-07 becomes 1e-7: no leading zeros in the exponent.
    auto e = text.find('e');
    // e + 2 keeps the mantissa, the "e" and the exponent's sign, which to_chars always writes:
    // from "1e-07", "1e-" is kept and "07" loses its leading zero.
    out.append(text.substr(0, e + 2));
    auto digits = text.substr(e + 2);
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    out.append(digits);
    return;
  }
  out.append(text);
}

// Every value and key starts here; BeginObject, BeginArray and Key then clear comma_, so their
// first item, or the value after the colon, gets no comma.
void Writer::value() {
  if (comma_) out_ += ',';
  comma_ = true;
}

Writer& Writer::BeginObject() {
  value();
  out_ += '{';
  comma_ = false;
  return *this;
}

Writer& Writer::EndObject() {
  // Setting comma_ gives a following sibling its comma; an empty object comes out as "{}" because
  // BeginObject cleared the flag.
  out_ += '}';
  comma_ = true;
  return *this;
}

Writer& Writer::BeginArray() {
  value();
  out_ += '[';
  comma_ = false;
  return *this;
}

Writer& Writer::EndArray() {
  out_ += ']';
  comma_ = true;
  return *this;
}

Writer& Writer::Key(std::string_view k) {
  value();
  AppendString(out_, k);
  out_ += ':';
  comma_ = false;
  return *this;
}

Writer& Writer::String(std::string_view s) {
  value();
  AppendString(out_, s);
  return *this;
}

Writer& Writer::Bool(bool b) {
  value();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::Int(std::int64_t v) {
  value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

Writer& Writer::Uint(std::uint64_t v) {
  value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

Writer& Writer::Float(double v) {
  value();
  AppendFloat(out_, v);
  return *this;
}

Writer& Writer::Null() {
  value();
  out_ += "null";
  return *this;
}

Writer& Writer::Time(base::Time t) {
  value();
  AppendString(out_, base::FormatRFC3339Nano(t));
  return *this;
}

// The text is appended as it is, with no check that it is JSON.
Writer& Writer::Raw(std::string_view json) {
  value();
  out_ += json;
  return *this;
}

}  // namespace tallywick::base::json

/*
 * Builds JSON text by appending to a std::string. AppendString quotes text, checking UTF-8 with
 * utf8 and escaping what JSON and HTML embedding need, and AppendFloat writes the shortest
 * round-trip number, or null for a non-finite value. Writer's calls each append one token, and its
 * comma_ flag decides whether a separator goes first, so callers must give each Key exactly one
 * value and close each Begin with its End.
 */
#include "node/json.hpp"

#include <charconv>
#include <cmath>

namespace tallywick::node::json {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], 0 when none starts
// there; cp gets its code point.
std::size_t utf8(std::string_view s, std::size_t i, char32_t& cp) {
  // Callers pass i < s.size(); only the continuation bytes are bounds-checked, by cont.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < s.size() && b(k) >= lo && b(k) <= hi;
  };
  unsigned char c = b(i);
  // C0 and C1 are left out because they could only start overlong forms. For C3 A9, cp = 0x03 << 6
  // | 0x29 = 0xE9.
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(i + 1)) return 0;
    cp = static_cast<char32_t>((c & 0x1F) << 6 | (b(i + 1) & 0x3F));
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    // The narrowed second-byte ranges reject overlong forms after E0 and surrogates after ED;
    // below, F0 and F4 do the same for overlong forms and for anything past U+10FFFF.
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    if (!cont(i + 1, lo, hi) || !cont(i + 2)) return 0;
    cp = static_cast<char32_t>((c & 0x0F) << 12 | (b(i + 1) & 0x3F) << 6 | (b(i + 2) & 0x3F));
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (!cont(i + 1, lo, hi) || !cont(i + 2) || !cont(i + 3)) return 0;
    cp = static_cast<char32_t>((c & 0x07) << 18 | (b(i + 1) & 0x3F) << 12 | (b(i + 2) & 0x3F) << 6 |
                               (b(i + 3) & 0x3F));
    return 4;
  }
  return 0;
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run not yet copied
  auto copy = [&](std::size_t upto) { out.append(s.data() + plain, upto - plain); };
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Printable ASCII other than these five bytes stays in the pending run, which is appended in
    // one piece later.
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
    char32_t cp = 0;
    std::size_t n = utf8(s, i, cp);
    if (n == 0) {
      copy(i);
      // Each byte that starts no valid sequence becomes one U+FFFD, and scanning resumes at the
      // next byte.
      out += "\\ufffd";
      plain = ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      copy(i);
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      plain = i += n;
    } else {
      i += n;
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
  // Zero stays fixed and prints as 0; to_chars without a precision gives the shortest text that
  // reads back to v.
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, v, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf, r.ptr - buf);
  if (exp) {
    // 1e-07 becomes 1e-7: no leading zeros in the exponent.
    auto e = text.find('e');
    // Keeps the mantissa, the e and the exponent's sign, then drops leading zeros but leaves one
    // digit: 1e+21 stays, and 1e-07 becomes 1e-7.
    out.append(text.substr(0, e + 2));
    auto digits = text.substr(e + 2);
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    out.append(digits);
    return;
  }
  out.append(text);
}

void Writer::value() {
  // comma_ is false right after a Begin or a Key, so a container's first element and a key's value
  // get no comma.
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
  out_ += '}';
  // A closed container is itself a value, so its next sibling gets a comma.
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

Writer& Writer::Raw(std::string_view json) {
  value();
  out_ += json;
  return *this;
}

}  // namespace tallywick::node::json

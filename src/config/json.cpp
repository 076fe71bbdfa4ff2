/*
 * Checks, walks, decodes and lays out JSON text without building a tree. Scanner is a
 * recursive-descent checker that only moves an index over a string_view and reports line and
 * column. One runs Scanner once over a whole text to find the raw span of its single value.
 * EachMember and EachElement run it again piece by piece to hand out raw slices of a value already
 * accepted. Unquote and AppendQuoted convert between raw string values and text, using decodeUTF8
 * so that malformed bytes become U+FFFD. Indent reformats in one pass over characters and relies
 * on its input being valid.
 */
#include "config/json.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace tallywick::config::json {

namespace {

// Only the four JSON white-space bytes count; a form feed or vertical tab outside a string fails
// as a value.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Walks one text; every read checks the length first.
class Scanner {
 public:
  // Holds a view only, so the text must outlive the Scanner and every slice taken from its
  // positions.
  explicit Scanner(std::string_view s) : s_(s) {}

  std::size_t pos() const { return i_; }
  bool atEnd() const { return i_ >= s_.size(); }
  // Returns '\0' past the end so callers can compare without a bound check. A real NUL byte reads
  // the same way but matches no expected character, so it still fails.
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void advance() { ++i_; }
  void space() {
    while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
  }

  // One value from here; white space before it is skipped.
  base::Error value(int depth) {
    space();
    if (atEnd()) return fail("the text ends where a value belongs");
    // The first byte settles the kind. 't', 'f' and 'n' commit to a literal, so "tru" fails inside
    // literal with "a value was expected".
    switch (s_[i_]) {
      case '{':
        // Containers get depth + 1 and check it against kMaxDepth, so the nesting bound also
        // bounds the recursion.
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        if (s_[i_] == '-' || isDigit(s_[i_])) return number();
        return fail("a value was expected");
    }
  }

  // Enters with i_ on the opening quote and leaves just past the closing one. Escapes are only
  // checked here; Unquote does the decoding.
  base::Error string() {
    ++i_;  // the opening quote
    while (i_ < s_.size()) {
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return {};
      }
      // Raw bytes below 0x20, NUL included, are rejected. Bytes of 0x80 and above pass unchecked
      // and are dealt with when decoded.
      if (c < 0x20) return fail("a control character inside a text (write it as an escape)");
      if (c != '\\') {
        ++i_;
        continue;
      }
      // A backslash as the last byte breaks out of the loop to the error that the text ends inside
      // a text value.
      if (i_ + 1 >= s_.size()) break;
      char e = s_[i_ + 1];
      if (e == 'u') {
        if (i_ + 6 > s_.size()) break;
        for (std::size_t k = 2; k < 6; ++k)
          if (hexValue(s_[i_ + k]) < 0) {
            i_ += k;
            return fail("\\u needs four hexadecimal digits");
          }
        i_ += 6;
        continue;
      }
      if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
        // i_ moves onto the unknown escape letter so that the column names it, not the backslash.
        ++i_;
        return fail("an unknown escape inside a text");
      }
      i_ += 2;
    }
    // Setting i_ to the end makes the reported column the one just past the last byte.
    i_ = s_.size();
    return fail("the text ends inside a text value");
  }

  base::Error fail(std::string_view what) const {
    std::size_t line = 1, col = 1;
    for (std::size_t k = 0; k < i_ && k < s_.size(); ++k) {
      if (s_[k] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    return base::Errorf("syntax error at line {}, column {}: {}", line, col, what);
  }

 private:
  // The depth check comes before the brace is consumed, so the error column is that of the first
  // brace that is too deep.
  base::Error object(int depth) {
    if (depth > kMaxDepth) return fail(fmt::format("nested more than {} levels deep", kMaxDepth));
    ++i_;
    space();
    if (peek() == '}') {
      ++i_;
      return {};
    }
    for (;;) {
      space();
      if (atEnd()) return fail("the text ends inside an object");
      if (peek() != '"') return fail("a key in double quotes was expected");
      if (auto err = string()) return err;
      space();
      // Tells the end of the text apart from a wrong byte, because peek's '\0' at the end would
      // otherwise read as a missing colon.
      if (peek() != ':') return atEnd() ? fail("the text ends inside an object") : fail("a colon was expected");
      ++i_;
      // The member's value gets the object's own depth; only a nested container adds one.
      if (auto err = value(depth)) return err;
      space();
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() == '}') {
        ++i_;
        return {};
      }
      return atEnd() ? fail("the text ends inside an object") : fail("a comma or } was expected");
    }
  }

  base::Error array(int depth) {
    if (depth > kMaxDepth) return fail(fmt::format("nested more than {} levels deep", kMaxDepth));
    ++i_;
    space();
    if (peek() == ']') {
      ++i_;
      return {};
    }
    for (;;) {
      if (auto err = value(depth)) return err;
      space();
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() == ']') {
        ++i_;
        return {};
      }
      return atEnd() ? fail("the text ends inside a list") : fail("a comma or ] was expected");
    }
  }

  // Follows the JSON number grammar without converting anything or checking range. A leading 0 is
  // taken alone, so in "01" the scan stops after the 0 and the caller reports the 1 as a misplaced
  // byte.
  base::Error number() {
    if (peek() == '-') ++i_;
    if (peek() == '0') {
      ++i_;
    } else if (isDigit(peek())) {
      while (isDigit(peek())) ++i_;
    } else {
      return fail("a digit was expected");
    }
    if (peek() == '.') {
      ++i_;
      if (!isDigit(peek())) return fail("a digit was expected after the decimal point");
      while (isDigit(peek())) ++i_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!isDigit(peek())) return fail("a digit was expected in the exponent");
      while (isDigit(peek())) ++i_;
    }
    return {};
  }

  // Fails at the first byte that differs. In "truex" the word itself matches, and the x is then
  // rejected by the caller.
  base::Error literal(std::string_view word) {
    for (char c : word) {
      if (peek() != c) return fail("a value was expected");
      ++i_;
    }
    return {};
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// Decodes one UTF-8 sequence at s[i]; n is 0 for a byte that starts no valid
// sequence (overlong forms, surrogates and values past U+10FFFF included).
struct Rune {
  char32_t r;
  std::size_t n;
};
// Expects i < s.size(), because b(i) is read without a check. Lead bytes start at 0xC2, so the
// overlong leads 0xC0 and 0xC1 fail, as do stray continuation bytes. The r checks reject overlong
// three- and four-byte forms, surrogates and anything past U+10FFFF. The callers step one byte on
// n = 0, so the encoded surrogate ED A0 80 yields three replacements.
Rune decodeUTF8(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  // cont checks the bound, so a sequence cut off by the end of s gives n = 0 instead of reading
  // past it.
  auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(i + 1)) return {0, 0};
    return {static_cast<char32_t>(((c & 0x1F) << 6) | (b(i + 1) & 0x3F)), 2};
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return {0, 0};
    char32_t r = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return {0, 0};
    return {r, 3};
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return {0, 0};
    char32_t r = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
    if (r < 0x10000 || r > 0x10FFFF) return {0, 0};
    return {r, 4};
  }
  return {0, 0};
}

// Expects a code point no greater than 0x10FFFF. Unquote's calls keep to that: escapes give at
// most 0xFFFF and surrogate pairs at most 0x10FFFF.
void appendUTF8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// Four hexadecimal digits at s[i]; -1 when they are not there.
long hex4(std::string_view s, std::size_t i) {
  // "00e9" gives 233. A short or non-hex run gives -1, which lets Unquote tell failure apart from
  // a valid 0.
  if (i + 4 > s.size()) return -1;
  long v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    int h = hexValue(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

}  // namespace

// Looks only at the first byte after white space, so it is reliable only on text that One
// accepted: "tx" still reads as True. Empty or all-space text is Invalid.
Kind KindOf(std::string_view raw) {
  std::size_t i = 0;
  while (i < raw.size() && isSpace(raw[i])) ++i;
  if (i >= raw.size()) return Kind::Invalid;
  switch (raw[i]) {
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case '"':
      return Kind::String;
    case 't':
      return Kind::True;
    case 'f':
      return Kind::False;
    case 'n':
      return Kind::Null;
    default:
      return raw[i] == '-' || isDigit(raw[i]) ? Kind::Number : Kind::Invalid;
  }
}

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::Object:
      return "an object";
    case Kind::Array:
      return "a list";
    case Kind::String:
      return "a text";
    case Kind::Number:
      return "a number";
    case Kind::True:
      return "true";
    case Kind::False:
      return "false";
    case Kind::Null:
      return "null";
    case Kind::Invalid:
      break;
  }
  return "something that is not JSON";
}

// Skips leading space, notes where the value begins, scans exactly one value and then allows only
// white space after it. With ErrMore the raw value is still returned, so "{} {}" yields "{}"
// together with ErrMore.
base::Result<std::string_view> One(std::string_view text) {
  Scanner sc(text);
  sc.space();
  if (sc.atEnd()) return {{}, base::Error("no settings: the text is empty")};
  std::size_t begin = sc.pos();
  // The BOM bytes are not white space, so a file starting with one fails at byte 0, and only that
  // case gets the BOM message.
  if (auto err = sc.value(0)) {
    // Notepad used to start UTF-8 files with a byte order mark; say so plainly.
    if (begin == 0 && text.substr(0, 3) == "\xEF\xBB\xBF")
      return {{}, base::Error("the text starts with a byte order mark: save the file as UTF-8 without BOM")};
    return {{}, err};
  }
  // raw excludes the surrounding white space, so it can go straight to EachMember, EachElement or
  // Unquote.
  std::string_view raw = text.substr(begin, sc.pos() - begin);
  sc.space();
  if (!sc.atEnd()) return {raw, ErrMore};
  return {raw, {}};
}

// Each key reaches f decoded, and each value as a raw slice of object that stays valid as long as
// the caller's text. Values are scanned from depth 0, so each gets a fresh nesting budget.
base::Error EachMember(std::string_view object,
                       const std::function<base::Error(std::string key, std::string_view value)>& f) {
  // The syntax was checked by One; the walk still checks every step so that
  // a wrong caller gets an error, not a wrong read.
  Scanner w(object);
  w.space();
  if (w.peek() != '{') return w.fail("an object was expected");
  w.advance();
  w.space();
  // An empty object calls f zero times.
  if (w.peek() == '}') return {};
  for (;;) {
    w.space();
    if (w.peek() != '"') return w.fail("a key in double quotes was expected");
    std::size_t kb = w.pos();
    if (auto err = w.string()) return err;
    std::string key = Unquote(object.substr(kb, w.pos() - kb));
    w.space();
    if (w.peek() != ':') return w.fail("a colon was expected");
    w.advance();
    w.space();
    std::size_t vb = w.pos();
    if (auto err = w.value(0)) return err;
    // f is called only after its value has been fully scanned. An error from f stops the walk
    // before any later member is read.
    if (auto err = f(std::move(key), object.substr(vb, w.pos() - vb))) return err;
    w.space();
    // Nothing after the closing brace is looked at, so trailing bytes are not an error here.
    if (w.peek() == '}') return {};
    if (w.peek() != ',') return w.fail("a comma or } was expected");
    w.advance();
  }
}

// Has the same shape as EachMember but with no keys. Values are raw slices, and f's first error
// stops the walk.
base::Error EachElement(std::string_view array, const std::function<base::Error(std::string_view value)>& f) {
  Scanner w(array);
  w.space();
  if (w.peek() != '[') return w.fail("a list was expected");
  w.advance();
  w.space();
  if (w.peek() == ']') return {};
  for (;;) {
    w.space();
    std::size_t vb = w.pos();
    if (auto err = w.value(0)) return err;
    if (auto err = f(array.substr(vb, w.pos() - vb))) return err;
    w.space();
    if (w.peek() == ']') return {};
    if (w.peek() != ',') return w.fail("a comma or ] was expected");
    w.advance();
  }
}

// Any input not wrapped in quotes gives "", the same as an empty string value. Plain bytes are
// copied as whole UTF-8 sequences, each invalid byte becomes one U+FFFD, and escapes are decoded.
std::string Unquote(std::string_view raw) {
  std::string out;
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return out;
  std::string_view s = raw.substr(1, raw.size() - 2);
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c != '\\') {
      Rune r = decodeUTF8(s, i);
      if (r.n == 0) {
        appendUTF8(out, kReplacement);
        ++i;
      } else {
        out.append(s.substr(i, r.n));
        i += r.n;
      }
      continue;
    }
    // A backslash as the last byte inside the quotes ends the loop and is dropped.
    if (i + 1 >= s.size()) break;
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        long u = hex4(s, i);
        // Bad digits give one U+FFFD, and because i is not advanced they are then copied as plain
        // text.
        if (u < 0) {
          appendUTF8(out, kReplacement);
          break;
        }
        i += 4;
        auto r = static_cast<char32_t>(u);
        if (r >= 0xD800 && r < 0xDC00) {
          // A high surrogate counts only with a low one right behind it.
          long lo = (i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') ? hex4(s, i + 2) : -1;
          if (lo >= 0xDC00 && lo < 0xE000) {
            i += 6;
            r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
          } else {
            // Without a following low surrogate, the high one becomes U+FFFD and whatever follows
            // is read on its own.
            r = kReplacement;
          }
        } else if (r >= 0xDC00 && r < 0xE000) {
          r = kReplacement;
        }
        appendUTF8(out, r);
        break;
      }
      // For text that One accepted, only '"', '\\' and '/' can reach this case.
      default:  // " \ /
        out.push_back(e);
    }
  }
  return out;
}

void AppendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // A valid multi-byte sequence is copied as it is, with no escaping.
    Rune r = decodeUTF8(s, i);
    if (r.n == 0) {
      out += "\\ufffd";
      ++i;
    } else {
      out.append(s.substr(i, r.n));
      i += r.n;
    }
  }
  out.push_back('"');
}

std::string Quoted(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

// Makes one pass and keeps a nesting level, trusting its input to be valid. Strings are copied
// whole, and empty containers collapse even with space inside. Each opener and comma starts a new
// line at the current level, and all other white space outside strings is dropped. As a result,
// Indent of its own output gives the same text.
std::string Indent(std::string_view valid) {
  std::string out;
  out.reserve(valid.size() + valid.size() / 2);
  int level = 0;
  // A negative level is treated as 0, so a stray closer never asks for a negative count of spaces.
  auto newline = [&](int lv) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(lv > 0 ? lv : 0) * 2, ' ');
  };
  for (std::size_t i = 0; i < valid.size(); ++i) {
    char c = valid[i];
    switch (c) {
      case '"': {
        std::size_t j = i + 1;
        while (j < valid.size() && valid[j] != '"') j += valid[j] == '\\' ? 2 : 1;
        // An unterminated string is copied up to the last byte, never past it.
        if (j >= valid.size()) j = valid.size() - 1;
        out.append(valid.substr(i, j - i + 1));
        i = j;
        break;
      }
      case '{':
      case '[': {
        char close = c == '{' ? '}' : ']';
        std::size_t j = i + 1;
        while (j < valid.size() && isSpace(valid[j])) ++j;
        // "[ ]" collapses to "[]", and i jumps to the closer so that it is not handled a second
        // time.
        if (j < valid.size() && valid[j] == close) {
          out.push_back(c);
          out.push_back(close);
          i = j;
        } else {
          out.push_back(c);
          newline(++level);
        }
        break;
      }
      case '}':
      case ']':
        // The level drops before the newline, so each closer lines up with its opener's line.
        newline(--level);
        out.push_back(c);
        break;
      case ',':
        out.push_back(',');
        newline(level);
        break;
      case ':':
        out += ": ";
        break;
      default:
        if (!isSpace(c)) out.push_back(c);
    }
  }
  return out;
}

}  // namespace tallywick::config::json

#include "bust/csv.hpp"

#include <bit>
#include <cstring>

namespace tallywick::bust {

base::Error CSV::tooLong() {
  return base::Errorf("line {} is longer than {} KB", line_ + 1, max_ >> 10);
}

CSV::Got CSV::next(std::string_view s, std::size_t& pos, bool final) {
  const char* p = s.data() + pos;
  const char* end = s.data() + s.size();
  const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
  if (!nl && !final) return Got::more;
  const char* stop = nl ? nl : end;
  // The limit holds for a record whatever the pieces it came in.
  if (static_cast<std::size_t>((nl ? nl + 1 : end) - p) > max_) {
    err_ = tooLong();
    return Got::error;
  }
  if (std::memchr(p, '"', static_cast<std::size_t>(stop - p))) return slow(s, pos, final);

  // The usual line: no quotes, so the fields are the pieces between commas.
  ++line_;
  pos = nl ? static_cast<std::size_t>(nl - s.data()) + 1 : s.size();
  if (stop > p && stop[-1] == '\r') --stop;
  if (stop == p) return Got::skip;
  fields_.clear();
  // Fields are short, so rather than a library search per field, eight bytes
  // at a time: the high bit of each comma byte, exactly (no carries between
  // bytes), lowest address first.
  const char* f = p;
  const char* c = p;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full, commas = 0x2C2C2C2C2C2C2C2Cull;
    for (; stop - c >= 8; c += 8) {
      std::uint64_t w;
      std::memcpy(&w, c, 8);
      const std::uint64_t x = w ^ commas;
      std::uint64_t m = ~(((x & low7) + low7) | x | low7);
      for (; m != 0; m &= m - 1) {
        const char* comma = c + (std::countr_zero(m) >> 3);
        fields_.emplace_back(f, static_cast<std::size_t>(comma - f));
        f = comma + 1;
      }
    }
  }
  for (; c != stop; ++c) {
    if (*c == ',') {
      fields_.emplace_back(f, static_cast<std::size_t>(c - f));
      f = c + 1;
    }
  }
  fields_.emplace_back(f, static_cast<std::size_t>(stop - f));
  return Got::record;
}

// A record with quotes, read character by character into scratch_.
CSV::Got CSV::slow(std::string_view s, std::size_t& pos, bool final) {
  scratch_.clear();
  bounds_.clear();
  std::size_t i = pos;
  const std::size_t n = s.size();
  std::int64_t lines = 1;
  // at: how far the reading got, which decides between the two errors as
  // it would for the same record cut into other pieces.
  auto fail = [&](std::string_view what, std::size_t at) {
    err_ = at - pos > max_ ? tooLong() : base::Errorf("line {}: {}", line_ + lines, what);
    return Got::error;
  };
  for (;;) {
    // One field; at its end i is on the comma, the line end or the end of s.
    if (i < n && s[i] == '"') {
      ++i;
      for (;;) {
        auto q = s.find('"', i);
        if (q == std::string_view::npos) {
          if (!final) return Got::more;
          return fail("extraneous or missing \" in a quoted field", n);
        }
        for (std::size_t k = i; k < q; ++k) lines += s[k] == '\n';
        scratch_.append(s.substr(i, q - i));
        i = q + 1;
        if (i < n && s[i] == '"') {
          scratch_.push_back('"');
          ++i;
          continue;
        }
        break;
      }
      if (i + 1 == n && s[i] == '\r' && !final) return Got::more;
      if (i < n && s[i] == '\r' && (i + 1 == n || s[i + 1] == '\n')) ++i;
      if (i == n && !final) return Got::more;
      if (i < n && s[i] != ',' && s[i] != '\n') return fail("extraneous or missing \" in a quoted field", i + 1);
    } else {
      std::size_t j = i;
      while (j < n && s[j] != ',' && s[j] != '\n') ++j;
      if (j == n && !final) return Got::more;
      std::string_view text = s.substr(i, j - i);
      if ((j == n || s[j] == '\n') && !text.empty() && text.back() == '\r') text.remove_suffix(1);
      if (text.find('"') != std::string_view::npos) return fail("bare \" in a field without quotes", j < n ? j + 1 : j);
      scratch_.append(text);
      i = j;
    }
    bounds_.push_back(scratch_.size());
    if (i < n && s[i] == ',') {
      ++i;
      continue;
    }
    if (i < n) ++i;  // the line end
    break;
  }
  if (i - pos > max_) {
    err_ = tooLong();
    return Got::error;
  }
  line_ += lines;
  pos = i;
  fields_.clear();
  std::size_t from = 0;
  for (std::size_t to : bounds_) {
    fields_.emplace_back(scratch_.data() + from, to - from);
    from = to;
  }
  return Got::record;
}

}  // namespace tallywick::bust

// The recent-sightings file: Path::Recent and Path::SetRecent.
#include <nlohmann/json.hpp>

#include <limits>
#include <vector>

#include "base/text.hpp"
#include "spot/path.hpp"

namespace tallywick::spot {

namespace {

using json = nlohmann::json;

// Deeper nesting than this (possible only inside keys we do not read) is refused.
constexpr int kMaxDepth = 64;

// The years whose times fit in nanoseconds since 1970 as a signed 64-bit
// number with a day to spare for a time zone offset.
constexpr int kFirstYear = 1678, kLastYear = 2261;

// Returns nanoseconds since the epoch for an RFC 3339 text. The leading year is checked before
// parsing, so a year like 9999 gets the range message. If the first four characters are not all
// digits, the parser reports the error instead.
base::Result<std::int64_t> readTime(std::string_view text) {
  int y = 0;
  bool digits = text.size() >= 4;
  for (std::size_t i = 0; digits && i < 4; ++i) {
    digits = text[i] >= '0' && text[i] <= '9';
    y = y * 10 + (text[i] - '0');
  }
  if (digits && (y < kFirstYear || y > kLastYear))
    return {0, base::Errorf("{} is outside the years {} to {}", base::Quote(text, 40), kFirstYear, kLastYear)};
  auto [t, err] = base::ParseRFC3339(text);
  if (err) return {0, err};
  // A time zone offset can carry the time over a year's end; what is kept
  // must be a UTC time of those years, so that it reads back once written.
  using namespace std::chrono;
  // Example: 1678-01-01T00:30:00+01:00 passes the year check but is 1677-12-31T23:30Z, before
  // first, so it is refused.
  constexpr auto first = sys_days(std::chrono::year(kFirstYear) / January / 1);
  constexpr auto after = sys_days(std::chrono::year(kLastYear + 1) / January / 1);
  if (t < first || t >= after)
    return {0, base::Errorf("{} is outside the years {} to {}", base::Quote(text, 40), kFirstYear, kLastYear)};
  return {t.time_since_epoch().count(), base::Error()};
}

// Reads the array straight into sightings without building a document, so
// neither size nor nesting of foreign input can exhaust the stack.
class Reader : public json::json_sax_t {
 public:
  // Completed sightings in input order; isNull is set only when the whole input is a top-level
  // null.
  std::vector<Sighting> got;
  bool isNull = false;
  base::Error err;

  bool null() override { return scalar(Kind::Null); }
  bool boolean(bool) override { return scalar(Kind::Other); }
  bool number_integer(number_integer_t v) override {
    number_ = v;
    return scalar(Kind::Integer);
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return scalar(Kind::Big);
    number_ = static_cast<std::int64_t>(v);
    return scalar(Kind::Integer);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other); }
  bool string(string_t& v) override {
    text_ = &v;
    return scalar(Kind::String);
  }
  bool binary(binary_t&) override { return scalar(Kind::Other); }

  // At depth 0 only an array is accepted. At depth 1 each object starts a new sighting. At depth 2
  // an object may only be the value of an unknown key.
  bool start_object(std::size_t) override {
    if (depth_ == 0) return fail("not a list of sightings");
    if (depth_ == 1) {
      current_ = Sighting{};
      seen_ = 0;
      field_ = Field::None;
      return enter();
    }
    if (depth_ == 2 && field_ != Field::Other) return wrongType();
    return enter();
  }
  // When a sighting closes, call, hz and at must all have been seen (bits 1, 2, 4). Sightings are
  // numbered from 1 in messages.
  bool end_object() override {
    --depth_;
    if (depth_ == 1) {
      for (auto [bit, name] : {std::pair{1, "call"}, std::pair{2, "hz"}, std::pair{4, "at"}})
        if (!(seen_ & bit)) return fail(fmt::format("sighting {}: no \"{}\"", got.size() + 1, name));
      got.push_back(std::move(current_));
    }
    return true;
  }
  // The top-level array is what moves the reader to depth 1; an array as an element is refused.
  bool start_array(std::size_t) override {
    if (depth_ == 1) return fail(fmt::format("sighting {}: not an object", got.size() + 1));
    if (depth_ == 2 && field_ != Field::Other) return wrongType();
    return enter();
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  // Only keys of a sighting object are read; keys deeper down never change field_.
  bool key(string_t& k) override {
    if (depth_ != 2) return true;
    if (base::EqualFold(k, "call")) field_ = Field::Call;
    else if (base::EqualFold(k, "hz")) field_ = Field::Hz;
    else if (base::EqualFold(k, "at")) field_ = Field::At;
    else field_ = Field::Other;
    return true;
  }
  // An error already set by a callback is kept, since returning false from that callback can also
  // lead here.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    if (!err) err = base::Errorf("invalid JSON at byte {}", position);
    return false;
  }

 private:
  enum class Kind { Null, Integer, Big, String, Other };
  enum class Field { None, Call, Hz, At, Other };

  // Every open container counts toward the depth, including those inside unknown keys, so nesting
  // past 64 levels stops the parse.
  bool enter() {
    if (++depth_ > kMaxDepth) return fail("JSON nested too deeply");
    return true;
  }
  bool fail(std::string text) {
    err = base::Error(std::move(text));
    return false;
  }
  bool wrongType() {
    const char* want = field_ == Field::Call ? "a text" : field_ == Field::Hz ? "an integer" : "an RFC 3339 time";
    return fail(fmt::format("sighting {}: \"{}\" is not {}", got.size() + 1, fieldName(), want));
  }
  const char* fieldName() const { return field_ == Field::Call ? "call" : field_ == Field::Hz ? "hz" : "at"; }

  // At depth 0 only null is allowed, and any bare scalar element of the list is refused. Values
  // under unknown keys or deeper are ignored.
  bool scalar(Kind kind) {
    if (depth_ == 0) {
      if (kind == Kind::Null) {
        isNull = true;
        return true;
      }
      return fail("not a list of sightings");
    }
    if (depth_ == 1) return fail(fmt::format("sighting {}: not an object", got.size() + 1));
    if (depth_ > 2 || field_ == Field::Other || field_ == Field::None) return true;
    switch (field_) {
      case Field::Call:
        if (kind != Kind::String) return wrongType();
        current_.call = *text_;
        break;
      case Field::Hz:
        // Big comes from an unsigned number above the largest int64, so 9223372036854775808 is out
        // of range rather than of the wrong type.
        if (kind == Kind::Big) return fail(fmt::format("sighting {}: \"hz\" is out of range", got.size() + 1));
        if (kind != Kind::Integer) return wrongType();
        current_.hz = number_;
        break;
      case Field::At: {
        if (kind != Kind::String) return wrongType();
        auto [at, terr] = readTime(*text_);
        if (terr) return fail(fmt::format("sighting {}: \"at\": {}", got.size() + 1, terr.Text()));
        current_.at = at;
        break;
      }
      default: break;
    }
    // A repeated key overwrites the earlier value and sets the same bit.
    seen_ |= bit();
    return true;
  }
  int bit() const { return field_ == Field::Call ? 1 : field_ == Field::Hz ? 2 : 4; }

  int depth_ = 0;
  Field field_ = Field::None;
  int seen_ = 0;
  Sighting current_;
  std::int64_t number_ = 0;
  // This points at the parser's string and is read only within the same callback.
  string_t* text_ = nullptr;
};

}  // namespace

// Until a list has been held, the output is null. ForEach gives the sightings in the order they
// were added.
base::Result<std::string> Path::Recent() const {
  if (!held_) return {"null", {}};
  try {
    std::string out = "[";
    bool first = true;
    recent_.ForEach([&](const Sighting& s) {
      if (!first) out += ',';
      first = false;
      out += "{\"call\":";
      // Bytes that are not UTF-8 become U+FFFD, so the file is always valid JSON.
      out += json(s.call).dump(-1, ' ', false, json::error_handler_t::replace);
      out += ",\"hz\":";
      out += std::to_string(s.hz);
      out += ",\"at\":\"";
      out += base::FormatRFC3339Nano(base::Time(std::chrono::nanoseconds(s.at)));
      out += "\"}";
    });
    out += ']';
    return {std::move(out), base::Error()};
  } catch (const std::exception& e) {
    return {"", base::Errorf("recent sightings: {}", e.what())};
  }
}

// Clearing first means that any error leaves no sightings and Recent returning null.
base::Error Path::SetRecent(std::string_view bytes) {
  recent_.Clear();
  held_ = false;
  Reader r;
  bool ok = false;
  try {
    // Exceptions from the parser or from the reader become an error text, unless the reader
    // already recorded one.
    ok = json::sax_parse(bytes.data(), bytes.data() + bytes.size(), &r);
  } catch (const std::exception& e) {
    if (!r.err) r.err = base::Errorf("recent sightings: {}", e.what());
  }
  // A failed parse with no recorded reason gets the generic text.
  if (!ok || r.err) return r.err ? r.err : base::Error("invalid JSON");
  held_ = !r.isNull;
  // Sightings are re-added in file order, so Recent writes them back in that same order.
  for (const Sighting& s : r.got) recent_.Add(s.call, Sightings::Hash(s.call), s.hz, s.at);
  return {};
}

}  // namespace tallywick::spot

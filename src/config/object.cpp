/*
 * Holds a JSON object the way a save needs it: an ordered list of each key as spelt and the raw
 * text of its value, so that untouched values go back out byte for byte. parse splits the members
 * with the json helpers and drops earlier exact repeats of a key. name resolves a key without
 * regard to case, and get, setRaw and remove all look keys up through it. Each typed setter turns
 * its value into JSON text and hands it to setRaw. encode writes the members sorted by key and
 * keeps only the last of keys that differ in case. null_ marks a null object until any set clears
 * it.
 */
#include "config/object.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/text.hpp"
#include "config/json.hpp"
#include "config/internal.hpp"

namespace tallywick::config {

base::Result<object> object::parse(std::string_view raw) {
  object o;
  switch (json::KindOf(raw)) {
    // A null stays distinguishable from {} so that it can encode back as "null".
    case json::Kind::Null:
      o.null_ = true;
      return {std::move(o), {}};
    case json::Kind::Object:
      break;
    default:
      // Any other kind is an error naming it, e.g. "[1]" gives "expected an object, found a list".
      return {object(), base::Errorf("expected an object, found {}", json::KindName(json::KindOf(raw)))};
  }
  std::vector<std::pair<std::string, std::string>> all;
  // All members are collected first, because which repeat counts is known only once the whole
  // object has been seen.
  auto err = json::EachMember(raw, [&](std::string key, std::string_view value) -> base::Error {
    all.emplace_back(std::move(key), std::string(value));
    return {};
  });
  if (err) return {object(), err};
  // An exact repeat of a key: the later value counts, as when read.
  std::unordered_set<std::string_view> seen;
  std::vector<bool> keep(all.size());
  // Walking from the end, keep is true only for the last occurrence of each exact key. For
  // {"grid":A, "Grid":B, "grid":C}, index 0 is dropped, while "Grid", a case variant, stays. The
  // string_views point into all, which does not change size during the loop.
  for (std::size_t i = all.size(); i-- > 0;) keep[i] = seen.insert(all[i].first).second;
  // Moving the kept members in forward order preserves file order.
  for (std::size_t i = 0; i < all.size(); ++i)
    if (keep[i]) o.members_.push_back(std::move(all[i]));
  return {std::move(o), {}};
}

std::string object::name(std::string_view key) const {
  // The search runs from the end so the last case-insensitive match wins, the one a read counts:
  // in {"GRID","grid"}, name("Grid") is "grid".
  for (auto it = members_.rbegin(); it != members_.rend(); ++it)
    if (base::EqualFold(it->first, key)) return it->first;
  return std::string(key);
}

bool object::has(std::string_view key) const {
  return std::any_of(members_.begin(), members_.end(), [&](const auto& m) { return base::EqualFold(m.first, key); });
}

// Since parse removed exact repeats, at most one member matches k. An absent key leaves out as it
// was and returns no error.
base::Error object::get(std::string_view key, object& out) const {
  std::string k = name(key);
  for (const auto& m : members_)
    if (m.first == k) {
      auto [o, err] = parse(m.second);
      if (err) return base::Wrap(k, err);
      out = std::move(o);
      out.null_ = false;  // read as a target, a null is an empty object
      return {};
    }
  return {};
}

// out is replaced only after every element has parsed, so a failure leaves it unchanged. A null
// element stays a null object; only the whole list being null clears out.
base::Error object::get(std::string_view key, std::vector<object>& out) const {
  std::string k = name(key);
  for (const auto& m : members_) {
    if (m.first != k) continue;
    std::vector<object> list;
    json::Kind kind = json::KindOf(m.second);
    if (kind == json::Kind::Null) {
      out.clear();
      return {};
    }
    if (kind != json::Kind::Array)
      return base::Errorf("{}: expected a list, found {}", k, json::KindName(kind));
    auto err = json::EachElement(m.second, [&](std::string_view v) -> base::Error {
      auto [o, perr] = parse(v);
      if (perr) return perr;
      list.push_back(std::move(o));
      return {};
    });
    if (err) return base::Wrap(k, err);
    out = std::move(list);
    return {};
  }
  return {};
}

// The single exact match is overwritten where it stands, and every other spelling that differs
// only in case is erased. A new key goes to the end. For {"grid":A, "GRID":B}, setRaw("grid")
// resolves to "GRID", writes there and erases "grid".
void object::setRaw(std::string_view key, std::string raw) {
  // Clearing null_ lets a null list element that gets a key encode as an object.
  null_ = false;
  std::string k = name(key);
  bool placed = false;
  for (auto it = members_.begin(); it != members_.end();) {
    if (it->first == k && !placed) {
      it->second = std::move(raw);
      placed = true;
      ++it;
    } else if (base::EqualFold(it->first, k)) {
      it = members_.erase(it);
    } else {
      ++it;
    }
  }
  if (!placed) members_.emplace_back(std::move(k), std::move(raw));
}

void object::setText(std::string_view key, std::string_view value) { setRaw(key, json::Quoted(value)); }

void object::setInt(std::string_view key, std::int64_t value) { setRaw(key, std::to_string(value)); }

base::Error object::setFloat(std::string_view key, double value) {
  if (!std::isfinite(value)) return base::Errorf("{}: {} cannot be written in JSON", key, base::FormatG(value));
  // Plain decimals where they stay short, as a person writes them.
  double a = std::fabs(value);
  // Plain form for 0 and for 1e-6 ≤ |v| < 1e21, otherwise FormatG: 1.02 gives "1.02", 1e-9 gives
  // "1e-09" and 2e22 gives "2e+22".
  setRaw(key, a == 0 || (a >= 1e-6 && a < 1e21) ? plainDecimal(value) : base::FormatG(value));
  return {};
}

void object::setBool(std::string_view key, bool value) { setRaw(key, value ? "true" : "false"); }

void object::setObject(std::string_view key, const object& value) { setRaw(key, value.encode()); }

void object::setList(std::string_view key, const std::vector<object>& value) { setRaw(key, encode(value)); }

// Every spelling of the key goes, not just name(key).
void object::remove(std::string_view key) {
  members_.erase(std::remove_if(members_.begin(), members_.end(),
                                [&](const auto& m) { return base::EqualFold(m.first, key); }),
                 members_.end());
}

std::string object::encode() const {
  if (null_) return "null";
  // The last of each group of keys equal without regard to case.
  std::vector<const std::pair<std::string, std::string>*> kept;
  std::unordered_set<std::string> seen;
  // Walking backward with lower-cased keys keeps the last of each case group, the same one name
  // would pick.
  for (std::size_t i = members_.size(); i-- > 0;)
    if (seen.insert(base::ToLower(members_[i].first)).second) kept.push_back(&members_[i]);
  // Comparison is bytewise, so capitalised keys sort before lower-case ones: "Spotter_ID" comes
  // before "big".
  std::stable_sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out = "{";
  for (const auto* m : kept) {
    // out holds only "{" until the first member is written, so no comma goes before it.
    if (out.size() > 1) out.push_back(',');
    json::AppendQuoted(out, m->first);
    out.push_back(':');
    out += m->second;
  }
  out.push_back('}');
  return out;
}

std::string object::encode(const std::vector<object>& list) {
  std::string out = "[";
  for (const auto& o : list) {
    if (out.size() > 1) out.push_back(',');
    // Each element encodes on its own, so a null element writes "null".
    out += o.encode();
  }
  out.push_back(']');
  return out;
}

}  // namespace tallywick::config

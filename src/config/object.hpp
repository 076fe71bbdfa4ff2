// A JSON object as a save handles it: each key as the user spelt it, with
// the raw text of its value exactly as read. A save changes only the keys it
// sets or removes; everything else goes back out as it came in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tallywick::config {

class object {
 public:
  // An object text, or null (an empty object that encodes as null until a
  // key is set).
  static base::Result<object> parse(std::string_view raw);

  // The key to use for key: the present key that equals it without regard
  // to case (the last one, which is the one that counts when read), or key.
  std::string name(std::string_view key) const;
  bool has(std::string_view key) const;
  bool empty() const { return members_.empty(); }
  bool null() const { return null_; }

  // Decode the value under name(key); nothing happens when it is absent, and
  // a null leaves the target empty.
  base::Error get(std::string_view key, object& out) const;
  base::Error get(std::string_view key, std::vector<object>& out) const;

  // Store a value under name(key): replacing the old raw text in its place,
  // or adding the key at the end. Other spellings of the key, which a read
  // would let it override, go.
  void setText(std::string_view key, std::string_view value);
  void setInt(std::string_view key, std::int64_t value);
  base::Error setFloat(std::string_view key, double value);  // error for NaN and infinities
  void setBool(std::string_view key, bool value);
  void setObject(std::string_view key, const object& value);
  void setList(std::string_view key, const std::vector<object>& value);
  void remove(std::string_view key);

  // Compact JSON with the members in ascending key order (a table's order);
  // the raw values keep their own text and member order. Of keys that differ
  // only in letter case only the last is written: a read would ignore the
  // others, and sorting must not change which one counts.
  std::string encode() const;
  static std::string encode(const std::vector<object>& list);

  // The members in file order (for tests and the raw view).
  const std::vector<std::pair<std::string, std::string>>& members() const { return members_; }

 private:
  void setRaw(std::string_view key, std::string raw);

  std::vector<std::pair<std::string, std::string>> members_;
  bool null_ = false;
};

}  // namespace tallywick::config

// Internals of the archive reader shared by its source files and tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.hpp"
#include "base/timefmt.hpp"
#include "bust/bust.hpp"
#include "bust/csv.hpp"

namespace tallywick::bust::internal {

// A UTC date as the archive writes it, to test rows without a time parse.
struct DayKey {
  char text[10] = {};  // YYYY-MM-DD
  base::Time midnight{};
  bool none = true;  // matches no row

  static DayKey Of(base::Time day);
};

// A usable row's fields as they stand in the record (valid while it is).
struct RowView {
  std::string_view spotter;  // not yet trimmed or upper-cased
  double khz = 0;
  std::string_view band;
  std::string_view call;     // not yet reduced to its base call
  base::Time at{};
};

// row's tests, without making a Spot.
bool rowView(Record record, const DayKey& day, RowView& out);
// row, with the date already in text form.
bool rowInto(Record record, const DayKey& day, Spot& out);
// Base of a call that needs no work (upper-case letters and digits only)
// is the call itself; otherwise it is made in scratch.
std::string_view baseCall(std::string_view call, std::string& scratch);

// Reads the archive's one CSV file through a limit of limit + 1 bytes,
// inflating on a thread of its own while this thread parses, and checks the
// header row; visit gets every later record. each's errors.
base::Error scan(const std::filesystem::path& path, std::uint64_t limit,
                 const std::function<base::Error(Record)>& visit);

// check with another unpacked size limit (tests).
base::Error check(const std::filesystem::path& path, std::uint64_t limit);

// The whole kHz of a frequency, toward zero; absurd values are held to a
// range where the buckets around them cannot overflow.
std::int64_t wholeKHz(double khz);

// Shell-style match of a file name: "*" any run of characters, "?" one.
bool matchName(std::string_view pattern, std::string_view name);

}  // namespace tallywick::bust::internal

// The reference lists: reading bcn.csv, MASTER.SCP and BadCalls.txt, and
// loading them from the data folder as the filter switches ask.
#pragma once

#include <filesystem>
#include <istream>
#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "base/log.hpp"
#include "spot/spot.hpp"

namespace tallywick::spot {

// The file is not there (also when wrapped).
inline const base::Error ErrNotExist = base::Error::Sentinel("file does not exist");

// A line longer than this (its line ending not counted) stops a reader.
inline constexpr std::size_t kMaxLine = 64 * 1024;

// bcn.csv: "kHz,CALL" per line. Lines without a comma or without a whole
// number before it are skipped. Returns what was read so far with the error
// when reading stops early.
base::Result<Beacons> ReadBeacons(std::istream& in);
// MASTER.SCP, BadCalls.txt: one call per line, trimmed and upper-cased;
// empty lines skipped. Returns what was read so far with the error.
base::Result<Calls> ReadCalls(std::istream& in);

// The three filter switches of the configuration.
struct Filters {
  bool scp = false;       // only calls in MASTER.SCP
  bool badCalls = false;  // drop calls in BadCalls.txt
  bool beacons = true;    // beacon spots may be sent
  friend bool operator==(const Filters&, const Filters&) = default;
};

// The lists loaded for all nodes. Null is an empty list. Never changed once
// handed out: a new reading makes new maps.
struct lists {
  std::shared_ptr<const Beacons> beacons;  // bcn.csv
  std::shared_ptr<const Calls> scp;        // MASTER.SCP, when the scp switch is on
  std::shared_ptr<const Calls> bad;        // BadCalls.txt, when the bad-call switch is on

  // Loads MASTER.SCP and BadCalls.txt as the switches ask, after clearing both.
  base::Error readFilters(const std::filesystem::path& folder, const Filters& filters);
};

template <typename T>
using ListReader = base::Result<T> (*)(std::istream&);

// Reads folder/name with reader into destination, also when the reader
// stops with an error (what it read so far). A file that cannot be opened
// gives the open error, which carries ErrNotExist when the file is missing.
// Made for Beacons and Calls.
template <typename T>
base::Error readList(const std::filesystem::path& folder, std::string_view name, ListReader<T> reader,
                     std::shared_ptr<const T>& destination);

// Loads bcn.csv; a missing one is a warning and no listed beacons.
base::Result<lists> readLists(const std::filesystem::path& folder, const base::Logger& log);

}  // namespace tallywick::spot

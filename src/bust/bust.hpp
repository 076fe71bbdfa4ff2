// The busted-spot check: reading the network's daily archive and a dry node's
// run logs, and scoring a node's own CQ spots of one day against what the
// network's other skimmers heard. Plain C++: the node manager runs it on a
// worker thread. Downloading the archive is archive.hpp's job.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/timefmt.hpp"
#include "bust/result.hpp"

namespace tallywick::bust {

// The first 13 columns of the archive's CSV file, in this order.
inline constexpr std::array<std::string_view, 13> Columns = {
    "callsign", "de_pfx", "de_cont", "freq", "band", "dx", "dx_pfx",
    "dx_cont", "mode", "db", "date", "speed", "tx_mode"};

// The most bytes a download may have and the CSV file may unpack to.
inline constexpr std::uint64_t maxDownload = 50ull << 20;
inline constexpr std::uint64_t maxUnpacked = 500ull << 20;

// One usable row of the archive or of a run log.
struct Spot {
  std::string spotter;  // the skimmer that spotted: upper case, trimmed
  double khz = 0;
  std::string band;  // as in the row ("20m")
  std::string call;  // the spotted call, reduced to its base call
  base::Time at{};   // UTC, whole seconds

  friend bool operator==(const Spot&, const Spot&) = default;
};

// One CSV record as texts.
using Record = std::span<const std::string_view>;

// The row's spot when the row is usable for day (a CQ spot, not FT8 or FT4,
// of that UTC date, with a readable frequency).
std::pair<Spot, bool> row(Record record, base::Time day);
// Same calendar date in UTC.
bool sameDay(base::Time a, base::Time b);

// Calls f for every usable row of day in the archive at path.
base::Error each(const std::filesystem::path& path, base::Time day, const std::function<void(const Spot&)>& f);
// Whether the file at path is a usable archive: one CSV file of QEV's columns
// that reads to its end.
base::Error check(const std::filesystem::path& path);

// The node's own spots of day from its run logs in the data folder; an empty
// list (not an error) when there are none.
base::Result<std::vector<Spot>> RunLogs(const std::filesystem::path& dataDir, std::string_view spotter,
                                        base::Time day);
// Appends the usable spot lines of one run log of the spotter to list; a
// file of another spotter, or not a run log, is skipped.
base::Error runLog(const std::filesystem::path& path, std::string_view spotter, base::Time day,
                   std::vector<Spot>& list);

// What scoring needs of a day's archive: other skimmers' spots close to some
// own spot, and for each call the first three skimmers that heard it.
class Index {
 public:
  Index();
  ~Index();
  Index(Index&&) noexcept;
  Index& operator=(Index&&) noexcept;

  // The node's own spotter ID as a base call.
  const std::string& own() const;
  // Other skimmers' spots within 10 minutes and 1 kHz of s, by frequency
  // bucket, then by time.
  std::vector<Spot> window(const Spot& s) const;
  // The spots of window(s) with s's call.
  std::vector<Spot> heard(const Spot& s) const;
  // How many distinct skimmers (at most 3) heard call on band ("": any
  // band). Calls on a given band are counted for the own spots' calls only,
  // the only ones scoring asks about.
  int spotters(std::string_view call, std::string_view band) const;

  struct Data;

 private:
  friend struct Builder;
  std::unique_ptr<Data> d_;
};

struct Loaded {
  std::vector<Spot> own;
  Index index;
};

// Streams the archive: when own is none (a live node) once for the node's own
// spots, then once for the index. The spotter ID is matched in upper case.
base::Result<Loaded> Read(const std::filesystem::path& path, std::string_view spotter, base::Time day,
                          std::optional<std::vector<Spot>> own);

// The middle value, or the mean of the two middle values; values is not empty.
double median(std::vector<double> values);

// Scores the own spots against the index.
Result Score(base::Time day, std::string_view source, const std::vector<Spot>& own, const Index& index);

}  // namespace tallywick::bust

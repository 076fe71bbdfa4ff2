// Run logs of dry runs: what a node would have sent, in the layout of the
// network's daily archive rows, with the node's ID and cover changes between.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/timefmt.hpp"
#include "qev/records.hpp"
#include "spot/spot.hpp"

namespace tallywick::runlog {

// Receives the log's lines, one Write per line.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual base::Error Write(std::string_view bytes) = 0;
  // Closes what the writer holds; writers that hold nothing close as a no-op.
  virtual base::Error Close() { return {}; }
};

// A file opened for writing that the writer owns and closes.
std::unique_ptr<Writer> FileWriter(std::FILE* f);

// Waits between attempts to find a free file name; tests replace it.
using Pause = std::function<void(std::chrono::milliseconds)>;

// Returned by TryOpen when the attempt's file name is taken.
extern const base::Error ErrNameTaken;

// Opening takes up to this many attempts: the minute's name, then the
// second's name at once, then twice more a pause later.
inline constexpr int kOpenAttempts = 4;
// Whether attempt number n (from 0) comes after a pause.
inline constexpr bool PausesBefore(int attempt) { return attempt >= 2; }
inline constexpr std::chrono::seconds kOpenPause{1};

class Log {
 public:
  Log() = default;
  Log(Log&&) = default;
  Log& operator=(Log&&) = default;

  // One attempt of Open: attempt 0 tries the minute's name, the others the
  // second's name of their time. ErrNameTaken (wrapped with the path) when
  // that file exists; the caller pauses as PausesBefore says and tries the
  // next attempt. Never waits itself.
  static base::Result<Log> TryOpen(const std::filesystem::path& folder, std::string_view name,
                                   std::string spotter, int attempt, base::Clock clock = base::SystemClock(),
                                   std::string host = Host());
  // Creates <folder>/<name>_YYYYMMDD_hhmmZ.log ("/" and "\" in name made
  // "_"), with the seconds added when that exists, and writes the header.
  // Pauses with pause (a blocking sleep when empty), so it has no place on
  // the network thread, which makes its own attempts with TryOpen.
  static base::Result<Log> Open(const std::filesystem::path& folder, std::string_view name, std::string spotter,
                                base::Clock clock = base::SystemClock(), Pause pause = {},
                                std::string host = Host());
  // Starts a run log on any writer and writes the header.
  static base::Result<Log> New(std::unique_ptr<Writer> w, std::string spotter,
                               base::Clock clock = base::SystemClock(), std::string host = Host());

  base::Error Spots(const std::vector<qev::Spot>& spots);
  base::Error Spans(const std::vector<qev::Span>& spans);
  base::Error Down();
  base::Error Up();
  base::Error Alive();
  // Writes "stopped" and closes the writer; the write error wins.
  base::Error Close();

  bool IsOpen() const { return w_ != nullptr; }
  // The file's path when the log was made by Open.
  const std::filesystem::path& FilePath() const { return path_; }

  // This computer's host name without white space or unprintable
  // characters; "" when the system cannot tell.
  static std::string Host();
  // name with every character that is white space or not printable removed.
  static std::string CleanHost(std::string_view name);

 private:
  base::Error line(std::string_view text);
  std::string stamp(base::Time t) const;

  std::unique_ptr<Writer> w_;
  std::string spotter_;
  base::Clock clock_;
  std::filesystem::path path_;
};

// The band of a frequency ("20m"), or "" outside every band.
std::string_view band(spot::Freq f);

}  // namespace tallywick::runlog

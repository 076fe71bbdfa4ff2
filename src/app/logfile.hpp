// The program log: "tallywick7.log" in the data folder, moved aside to
// "tallywick7.old.log" when it would pass its size limit, written together
// with standard error by one structured logger whose level the configuration
// sets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/log.hpp"
#include "platform/append_file.hpp"

namespace tallywick::app {

inline constexpr std::string_view kLogName = "tallywick7.log";
inline constexpr std::string_view kOldLogName = "tallywick7.old.log";
inline constexpr std::int64_t kLogLimit = 10 * 1024 * 1024;  // 10 MiB

// Writes of a closed log file fail with this.
extern const base::Error ErrClosed;  // "file already closed"

// The rotating log file. Any thread may write; records are never split.
class LogFile {
 public:
  LogFile(std::string dir, std::int64_t max) : dir_(std::move(dir)), max_(max) {}
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens the log for appending, made with permission 0600 when missing.
  base::Error open();
  // Appends data, first moving a full log aside when data would take it past
  // the limit (never when the log is empty, however long data is). Returns
  // the count written.
  base::Result<std::size_t> Write(std::string_view data);
  // Closes the file; later writes fail with ErrClosed. Closing twice is harmless.
  void Close();

  std::string path() const;
  std::string oldPath() const;

 private:
  base::Error rotate();  // under mu_
  base::Error reopen();  // under mu_

  const std::string dir_;
  const std::int64_t max_;
  std::mutex mu_;
  std::unique_ptr<platform::AppendFile> f_;  // guarded by mu_
  std::int64_t size_ = 0;                    // guarded by mu_
  bool closed_ = false;                      // guarded by mu_: Close was called
};

// One destination of the log's bytes.
using Writer = std::function<base::Error(std::string_view)>;

// Writes the same bytes to every writer in order, also when one fails; the
// errors of those that failed come back joined.
class Both {
 public:
  explicit Both(std::vector<Writer> writers) : writers_(std::move(writers)) {}
  base::Result<std::size_t> Write(std::string_view data) const;

 private:
  std::vector<Writer> writers_;
};

// A writer that appends to the log file.
Writer fileWriter(std::shared_ptr<LogFile> f);
// A writer to standard error.
Writer stderrWriter();

// The log file of the data folder, open, with the 10 MiB limit.
base::Result<std::shared_ptr<LogFile>> openLog(const std::string& dir);

// The structured logger that writes each record through out (the log file,
// then standard error), dropping records below level.
base::Logger newLogger(Both out, std::shared_ptr<base::LevelVar> level, base::Clock clock = base::SystemClock());
// The same for the program: the log file, then standard error.
base::Logger newLogger(std::shared_ptr<LogFile> f, std::shared_ptr<base::LevelVar> level);

// The configuration's "server" "log" setting as the level: DEBUG for "debug",
// INFO for anything else.
void setLogLevel(base::LevelVar& level, std::string_view setting);

}  // namespace tallywick::app

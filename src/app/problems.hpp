// The recent problems of the program log: its distinct warnings and errors,
// each with how often and when it was last seen, for the diagnostics report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tallywick::app {

// The longest log line read; longer lines are skipped.
inline constexpr std::size_t kMaxLogLine = 1024 * 1024;
// How many problems the report shows.
inline constexpr int kProblems = 20;

// One distinct warning or error.
struct Problem {
  int times = 0;          // how often it was seen
  std::string last;       // the time text of its latest occurrence
  std::int64_t place = 0;  // the sequence number of its latest occurrence
};

// The distinct warnings and errors of one log, by key (level, a space and the
// record without its time and "msg=").
struct ProblemLog {
  std::unordered_map<std::string, Problem> seen;
  std::int64_t n = 0;  // the warning and error lines read so far

  // One more occurrence of key at time.
  void note(const std::string& key, const std::string& time);
  // Reads the warning and error lines of a log, line by line.
  void read(std::istream& in);
  // Reads a log file; one that cannot be opened adds nothing.
  void readFile(const std::string& path);
};

// The rest of a log line without the "msg=" key: a quoted message loses its
// quotes, so that "msg=\"a b\" err=x" reads "a b err=x".
std::string plain(std::string_view rest);

// The last n distinct problems of the log in dir (and of the old log when the
// current one holds fewer than n), the one seen longest ago first, each as
// "2026-12-15 03:55:08Z WARN skimmer lost err=..." with " (×3)" behind it
// when it was seen more than once.
std::vector<std::string> lastProblems(const std::string& dir, int n = kProblems);

}  // namespace tallywick::app

/*
 * Collects the warnings and errors of the program log for the diagnostics report. Each line is
 * matched against the log layout, its time is rewritten in UTC where it parses, and the line is
 * keyed by level and message without "msg=", then counted in a ProblemLog together with its latest
 * time and a sequence number. read streams a log in fixed blocks and skips lines over kMaxLogLine.
 * lastProblems reads the current log, and when that log holds fewer than n distinct problems it
 * replays them on top of the old log. It then returns the n problems seen most recently, the
 * oldest of them first.
 */
#include "app/problems.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/logfile.hpp"
#include "base/timefmt.hpp"

namespace tallywick::app {

namespace {

// The log's own layout (see base/log.hpp). Latin-1, so that a line that is
// not UTF-8 is still matched byte for byte.
const RE2& warningPattern() {
  // Anchored at both ends. It captures the time text, the level (WARN or ERROR only) and the rest
  // of the record. Pattern errors are not logged.
  static const RE2 re("^time=(\\S+) level=(WARN|ERROR) (.*)$", [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_log_errors(false);
    return o;
  }());
  return re;
}

void noteLine(ProblemLog& log, std::string_view line) {
  std::string time, level, rest;
  // Lines that don't match are dropped without being counted: INFO and DEBUG lines, and lines with
  // no leading "time=".
  if (!RE2::FullMatch(re2::StringPiece(line.data(), line.size()), warningPattern(), &time, &level, &rest)) return;
  // A parsable time is rewritten in UTC, so "2026-12-15T05:55:10+02:00" becomes "2026-12-15
  // 03:55:10Z". A time that does not parse, such as "yesterday", is kept as it is.
  if (auto [t, err] = base::ParseRFC3339(time); !err) time = base::FormatUTC(t, "%Y-%m-%d %H:%M:%SZ");
  // The key joins the level and plain(rest), so the same message at both levels gives two
  // problems.
  log.note(level + " " + plain(rest), time);
}

}  // namespace

void ProblemLog::note(const std::string& key, const std::string& time) {
  // n counts every occurrence, so place records when this key was last seen relative to all the
  // others. times adds up, and last is overwritten by the latest time.
  ++n;
  auto& p = seen[key];
  ++p.times;
  p.last = time;
  p.place = n;
}

void ProblemLog::read(std::istream& in) {
  // Read in blocks so that a line far over the limit is skipped without ever
  // being held whole.
  std::string line;
  // Set once the current line has passed the limit; its remaining pieces are thrown away until the
  // next newline.
  bool skipping = false;
  char buf[64 * 1024];
  // Notes the finished line, with one trailing CR removed, unless it was being skipped. Either way
  // it resets the state for the next line.
  auto finish = [&] {
    if (!skipping) {
      std::string_view l(line);
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      noteLine(*this, l);
    }
    line.clear();
    skipping = false;
  };
  while (in) {
    // On the last block, read sets the stream's failure flag but gcount still holds the bytes
    // read, so they are processed before the loop ends.
    in.read(buf, sizeof buf);
    std::string_view chunk(buf, static_cast<std::size_t>(in.gcount()));
    while (!chunk.empty()) {
      auto nl = chunk.find('\n');
      auto part = chunk.substr(0, nl);
      if (!skipping) {
        // The check counts bytes without the newline, so a line of exactly kMaxLogLine bytes is
        // kept. One byte more clears what was gathered and starts skipping.
        if (line.size() + part.size() > kMaxLogLine) {
          skipping = true;
          line.clear();
        } else {
          line.append(part);
        }
      }
      // No newline is left in this block, so the line goes on into the next one.
      if (nl == std::string_view::npos) break;
      finish();
      chunk.remove_prefix(nl + 1);
    }
  }
  // Handles a last line that has no newline. A skipped final line only resets the state.
  if (!line.empty() || skipping) finish();
}

void ProblemLog::readFile(const std::string& path) {
  // Opened in binary mode, so a CR stays in the text and finish removes it. A file that can't be
  // opened is read as empty.
  std::ifstream in(path, std::ios::binary);
  if (in) read(in);
}

std::string plain(std::string_view rest) {
  constexpr std::string_view quoted = "msg=\"";
  // For a quoted message, the text up to the first quote that is followed by a space becomes the
  // message. For example, `a b" err=x` gives "a b" plus " err=x", so the space is kept.
  if (rest.substr(0, quoted.size()) == quoted) {
    auto s = rest.substr(quoted.size());
    if (auto i = s.find("\" "); i != std::string_view::npos) {
      return std::string(s.substr(0, i)) + std::string(s.substr(i + 1));
    }
    // With no closing quote followed by a space, a single quote at the very end is dropped, and
    // the rest is kept as is.
    if (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return std::string(s);
  }
  // An unquoted message only loses the "msg=" key; text that does not start with "msg=" is
  // returned unchanged.
  if (rest.substr(0, 4) == "msg=") return std::string(rest.substr(4));
  return std::string(rest);
}

std::vector<std::string> lastProblems(const std::string& dir, int n) {
  namespace fs = std::filesystem;
  ProblemLog current;
  current.readFile((fs::path(dir) / kLogName).string());
  // The old log is read only when the current one has fewer distinct problems than n. With n = 1,
  // any current problem is enough and the old log is never opened.
  if (current.seen.size() < static_cast<std::size_t>(n)) {
    // Starts from the old log, then replays the current problems in order of their places. Each
    // one gets a place after every old one, its counts are added, and its latest time is taken
    // from the current log.
    ProblemLog merged;
    merged.readFile((fs::path(dir) / kOldLogName).string());
    std::vector<const std::pair<const std::string, Problem>*> newer;
    newer.reserve(current.seen.size());
    for (const auto& kv : current.seen) newer.push_back(&kv);
    std::sort(newer.begin(), newer.end(), [](auto* a, auto* b) { return a->second.place < b->second.place; });
    for (const auto* kv : newer) {
      ++merged.n;
      auto& p = merged.seen[kv->first];
      p.times += kv->second.times;
      p.last = kv->second.last;
      p.place = merged.n;
    }
    current = std::move(merged);
  }

  std::vector<const std::pair<const std::string, Problem>*> order;
  order.reserve(current.seen.size());
  for (const auto& kv : current.seen) order.push_back(&kv);
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->second.place < b->second.place; });
  // n of zero or less keeps nothing; otherwise at most as many as there are distinct problems.
  std::size_t keep = n > 0 ? std::min(order.size(), static_cast<std::size_t>(n)) : 0;
  std::vector<std::string> lines;
  lines.reserve(keep);
  // Takes the last keep entries in order of place, so the list ends with the problem seen most
  // recently.
  for (auto it = order.end() - static_cast<std::ptrdiff_t>(keep); it != order.end(); ++it) {
    const auto& [key, p] = **it;
    std::string line = p.last + " " + key;
    // The count is shown only for problems seen more than once.
    if (p.times > 1) line += " (×" + std::to_string(p.times) + ")";
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace tallywick::app

/*
 * Keeps published lines in a deque of fixed 96-byte records, numbered front_ plus their index, so
 * a line keeps its number as older ones are dropped. Add prunes by age and then by count before it
 * appends. Start walks back from the newest line to find where sh/dx begins, and Copy copies the
 * texts of a numbered range, clamped to what is still kept. Times are nanoseconds since the epoch,
 * and before() stops a subtraction from wrapping below the lowest int64.
 */
#include "localtelnet/history.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tallywick::localtelnet {
namespace {

std::int64_t nanos(base::Time t) { return t.time_since_epoch().count(); }

// t - d without passing the lowest time: nothing is older than that.
std::int64_t before(std::int64_t t, std::int64_t d) {
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  // For example, t = lowest + 5 and d = 10 gives lowest instead of wrapping. Both callers pass d
  // clamped to zero or more.
  return d > 0 && t < lowest + d ? lowest : t - d;
}

}  // namespace

bool History::Line::is(std::string_view mode) const {
  if (mode.empty()) return true;
  // A marked mode matches only the empty mode, which was handled just above.
  if (modeLen == kLongMode) return false;
  return std::string_view(bytes + textLen, modeLen) == mode;
}

History::History(std::chrono::nanoseconds keep, std::size_t limit)
    : keep_(std::max<std::int64_t>(keep.count(), 0)), limit_(std::max<std::size_t>(limit, 1)) {}

void History::Prune(base::Time now) {
  auto oldest = before(nanos(now), keep_);
  while (!lines_.empty() && lines_.front().at < oldest) {
    lines_.pop_front();
    // front_ counts every dropped line, so the numbers of the lines still kept do not shift.
    ++front_;
  }
}

void History::Add(base::Time now, std::string_view mode, std::string_view text) {
  static_assert(sizeof(Line) == 96, "a line is meant to fill 96 bytes");
  Prune(now);
  if (lines_.size() >= limit_) {
    lines_.pop_front();
    ++front_;
  }
  Line& l = lines_.emplace_back();
  l.at = nanos(now);
  text = text.substr(0, kRoom);
  l.textLen = static_cast<std::uint8_t>(text.size());
  std::memcpy(l.bytes, text.data(), text.size());
  // text is at most kRoom here, so the subtraction cannot wrap. An 84-byte text leaves 2 bytes:
  // "CW" fits beside it, and "RTTY" is marked long.
  if (mode.size() <= kRoom - text.size()) {
    l.modeLen = static_cast<std::uint8_t>(mode.size());
    std::memcpy(l.bytes + text.size(), mode.data(), mode.size());
  } else {
    l.modeLen = kLongMode;
  }
}

std::uint64_t History::Start(base::Time now, std::int64_t n, std::chrono::minutes d, std::string_view mode) const {
  std::size_t i = lines_.size();
  if (n >= 0) {
    for (std::int64_t found = 0; i > 0 && found < n; --i) {
      if (lines_[i - 1].is(mode)) ++found;
    }
  } else {
    // Counts below most can be multiplied by 60e9 nanoseconds without overflow. Larger counts use
    // the int64 maximum, and before() then gives the lowest time.
    constexpr auto most = std::numeric_limits<std::int64_t>::max() / 60'000'000'000;
    std::int64_t dn = d.count() >= most ? std::numeric_limits<std::int64_t>::max()
                                         : std::max<std::int64_t>(d.count(), 0) * 60'000'000'000;
    auto oldest = before(nanos(now), dn);
    while (i > 0 && lines_[i - 1].at >= oldest) --i;
  }
  // The result is a line number, not an index into lines_.
  return front_ + i;
}

std::uint64_t History::Copy(std::uint64_t from, std::uint64_t to, std::string_view mode, std::string& out,
                            std::size_t limit) const {
  // A from below front_ skips lines already dropped, and a to past Next stops at the newest line.
  from = std::max(from, front_);
  to = std::min(to, Next());
  bool first = true;
  for (; from < to; ++from) {
    const Line& l = lines_[from - front_];
    if (!l.is(mode)) continue;
    // The first line is always taken, even when it alone passes limit, so each call makes
    // progress. On a break, from is the first line not copied, so the caller resumes there.
    if (!first && out.size() + l.textLen > limit) break;
    out += l.text();
    first = false;
  }
  return from;
}

}  // namespace tallywick::localtelnet

// The lines published in the last hour, for sh/dx and as the users' queues:
// each user's queue is the run of lines from its position to the newest, so
// a line is kept once however many users wait for it. Lines are numbered in
// the order published; a number stays with its line. Plain C++, not locked:
// the server guards it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "base/timefmt.hpp"

namespace tallywick::localtelnet {

class History {
 public:
  // Lines older than keep are dropped, and the oldest when limit are kept.
  History(std::chrono::nanoseconds keep, std::size_t limit);

  // Drops lines from the front while the oldest was published more than keep
  // before now.
  void Prune(base::Time now);
  // Prunes at now, then appends the line of this mode published now.
  void Add(base::Time now, std::string_view mode, std::string_view text);

  // The number the next line will take.
  std::uint64_t Next() const { return front_ + lines_.size(); }
  // The number of the oldest line kept.
  std::uint64_t Front() const { return front_; }
  std::size_t Size() const { return lines_.size(); }

  // Where sh/dx starts: walking back from the newest line, over lines of mode
  // (every line when mode is empty), it stops after n of them when n >= 0,
  // or when n < 0 at the first line published more than d before now.
  std::uint64_t Start(base::Time now, std::int64_t n, std::chrono::minutes d, std::string_view mode) const;

  // Appends the texts of the lines of mode numbered from `from` up to `to`
  // to out, oldest first, stopping before out would pass limit bytes (but
  // taking at least one line). Returns the number to go on from. Lines no
  // longer kept are passed over.
  std::uint64_t Copy(std::uint64_t from, std::uint64_t to, std::string_view mode, std::string& out,
                     std::size_t limit) const;

  // The bytes one line can hold, text and mode together. A DX line has at
  // most 81; a longer text is cut.
  static constexpr std::size_t kRoom = 86;

 private:
  // One line in 96 bytes: the time, then text and mode side by side. A mode
  // that does not fit beside its text is marked, and matches no mode asked
  // for; sh/dx asks only for CW and RTTY, which always fit.
  struct Line {
    std::int64_t at;  // nanoseconds since the epoch
    std::uint8_t textLen;
    std::uint8_t modeLen;
    char bytes[kRoom];

    std::string_view text() const { return {bytes, textLen}; }
    bool is(std::string_view mode) const;
  };
  static constexpr std::uint8_t kLongMode = 255;

  std::int64_t keep_;
  std::size_t limit_;
  std::uint64_t front_ = 0;
  std::deque<Line> lines_;
};

}  // namespace tallywick::localtelnet

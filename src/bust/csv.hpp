// A streaming CSV reader: standard quoting ("" inside a quoted field is one
// quote; a quoted field may hold commas and line ends), rows of any length,
// empty lines skipped, "\r\n" read as "\n". The data arrives in pieces of any
// size; a record is handed on as views that stay valid during the call only.
// Memory is bounded by the longest record allowed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tallywick::bust {

class CSV {
 public:
  using Record = std::span<const std::string_view>;

  // maxRecord: the most bytes one record may take.
  explicit CSV(std::size_t maxRecord = 1 << 20) : max_(maxRecord) {}

  // Reads the records that piece completes. emit(Record) returns an Error
  // that stops the reading; the first error of the data or of emit is returned.
  template <typename F>
  base::Error Feed(std::string_view piece, F&& emit) {
    if (!carry_.empty()) {
      // A record begun in an earlier piece: the next line end nearly always
      // completes it; a quoted line end may need the whole piece.
      std::size_t take = lineEnd(piece);
      carry_.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (auto err = drain(false, emit)) return err;
      if (!carry_.empty() && !piece.empty()) {
        carry_.append(piece);
        piece = {};
        if (auto err = drain(false, emit)) return err;
      }
      if (carry_.size() > max_) return tooLong();
      if (!carry_.empty()) return {};
    }
    std::size_t pos = 0;
    while (pos < piece.size()) {
      switch (next(piece, pos, false)) {
        case Got::record:
          if (auto err = emit(Record(fields_))) return err;
          break;
        case Got::skip:
          break;
        case Got::more:
          carry_.assign(piece.substr(pos));
          if (carry_.size() > max_) return tooLong();
          return {};
        case Got::error:
          return err_;
      }
    }
    return {};
  }

  // Reads the last record, which needs no line end.
  template <typename F>
  base::Error Finish(F&& emit) {
    return drain(true, emit);
  }

  // Lines read so far (a record with quoted line ends spans several).
  std::int64_t Lines() const { return line_; }

 private:
  enum class Got { record, skip, more, error };

  static std::size_t lineEnd(std::string_view s) {
    auto nl = s.find('\n');
    return nl == std::string_view::npos ? s.size() : nl + 1;
  }

  template <typename F>
  base::Error drain(bool final, F& emit) {
    std::size_t pos = 0;
    while (pos < carry_.size()) {
      switch (next(carry_, pos, final)) {
        case Got::record:
          if (auto err = emit(Record(fields_))) return err;
          break;
        case Got::skip:
          break;
        case Got::more:
          carry_.erase(0, pos);
          return {};
        case Got::error:
          return err_;
      }
    }
    carry_.clear();
    return {};
  }

  // Reads one record of s from pos; on record or skip, pos moves past it.
  Got next(std::string_view s, std::size_t& pos, bool final);
  Got slow(std::string_view s, std::size_t& pos, bool final);
  base::Error tooLong();

  std::size_t max_;
  std::int64_t line_ = 0;
  std::string carry_;
  std::string scratch_;                 // unquoted field texts of the slow path
  std::vector<std::size_t> bounds_;     // field ends in scratch_
  std::vector<std::string_view> fields_;
  base::Error err_;
};

}  // namespace tallywick::bust

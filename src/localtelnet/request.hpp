// A user's input, byte by byte: printable characters make up a line, CR or LF
// ends it, Ctrl-D ends the session, and telnet negotiation is read and
// ignored (the server agrees to nothing and never sends a telnet command).
// Plain C++; the connection feeds it whatever the socket gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tallywick::localtelnet {

class Request {
 public:
  // Characters of a line beyond this many are dropped.
  static constexpr std::size_t kMaxLine = 200;

  enum class Got {
    More,  // all of the input was taken; no line yet
    Line,  // a line is complete: Text
    End,   // Ctrl-D: the user ends the session
  };

  // Takes bytes from in up to the end of the next line or Ctrl-D; used tells
  // how many. Empty lines (white space only) are skipped, so CR LF, LF alone
  // and blank lines all work.
  Got Read(std::string_view in, std::size_t& used);

  // The last line, trimmed of white space, valid until the next Read.
  std::string_view Text() const { return text_; }

 private:
  enum class State : std::uint8_t { Text, Command, Option, Sub, SubCommand };
  // One byte after IAC; the state tells where in the sequence it is.
  void negotiation(unsigned char b);

  State state_ = State::Text;
  bool done_ = false;  // text_ holds a line already returned
  std::string text_;
};

}  // namespace tallywick::localtelnet

#include "localtelnet/request.hpp"

namespace tallywick::localtelnet {
namespace {

constexpr unsigned char kCtrlD = 4, kIAC = 255, kSB = 250, kSE = 240, kWill = 251, kDont = 254;

}  // namespace

Request::Got Request::Read(std::string_view in, std::size_t& used) {
  if (done_) {
    text_.clear();
    done_ = false;
  }
  for (std::size_t i = 0; i < in.size(); ++i) {
    auto b = static_cast<unsigned char>(in[i]);
    if (state_ != State::Text) {
      negotiation(b);
      continue;
    }
    if (b == kCtrlD) {
      used = i + 1;
      return Got::End;
    }
    if (b == '\r' || b == '\n') {
      // Only printable characters are kept, so spaces are the only white space.
      auto first = text_.find_first_not_of(' ');
      if (first == std::string::npos) {
        text_.clear();
        continue;
      }
      text_.erase(text_.find_last_not_of(' ') + 1);
      text_.erase(0, first);
      done_ = true;
      used = i + 1;
      return Got::Line;
    }
    if (b >= 32 && b <= 126) {
      if (text_.size() < kMaxLine) text_ += static_cast<char>(b);
    } else if (b == kIAC) {
      state_ = State::Command;
    }
    // Backspace, DEL and every other byte are ignored.
  }
  used = in.size();
  return Got::More;
}

void Request::negotiation(unsigned char b) {
  switch (state_) {
    case State::Command:
      if (b >= kWill && b <= kDont) {
        state_ = State::Option;
      } else if (b == kSB) {
        state_ = State::Sub;
      } else {
        state_ = State::Text;  // any other command stands alone, a second IAC included
      }
      break;
    case State::Option:
      state_ = State::Text;
      break;
    case State::Sub:
      if (b == kIAC) state_ = State::SubCommand;
      break;
    case State::SubCommand:
      // IAC SE ends the subnegotiation; IAC IAC is a data byte inside it.
      state_ = b == kSE ? State::Text : State::Sub;
      break;
    case State::Text:
      break;
  }
}

}  // namespace tallywick::localtelnet

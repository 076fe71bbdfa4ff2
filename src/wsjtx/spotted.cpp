#include "base/text.hpp"
#include "wsjtx/decode.hpp"

namespace tallywick::wsjtx {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool inRange(char c, char lo, char hi) { return c >= lo && c <= hi; }

// ^[A-Za-z]+$
bool letters(std::string_view w) {
  if (w.empty()) return false;
  for (char c : w) {
    if (!isLetter(c)) return false;
  }
  return true;
}

// ^[0-9]+$
bool digits(std::string_view w) {
  if (w.empty()) return false;
  for (char c : w) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// ^[A-R]{2}[0-9]{2}([A-X]{2})?$
bool grid(std::string_view w) {
  if (w.size() != 4 && w.size() != 6) return false;
  if (!inRange(w[0], 'A', 'R') || !inRange(w[1], 'A', 'R')) return false;
  if (!isDigit(w[2]) || !isDigit(w[3])) return false;
  return w.size() == 4 || (inRange(w[4], 'A', 'X') && inRange(w[5], 'A', 'X'));
}

// ^R[+-][0-9]{1,2}$
bool report(std::string_view w) {
  if (w.size() != 3 && w.size() != 4) return false;
  if (w[0] != 'R' || (w[1] != '+' && w[1] != '-')) return false;
  return isDigit(w[2]) && (w.size() == 3 || isDigit(w[3]));
}

// ^<\.+>$
bool unsolved(std::string_view w) {
  if (w.size() < 3 || w.front() != '<' || w.back() != '>') return false;
  for (char c : w.substr(1, w.size() - 2)) {
    if (c != '.') return false;
  }
  return true;
}

// The words of a text between runs of white space, one at a time, so that a
// long text costs no list.
class words {
 public:
  explicit words(std::string_view s) : s_(s) {}
  bool next(std::string_view& w) {
    while (i_ < s_.size() && base::IsSpace(s_[i_])) ++i_;
    if (i_ == s_.size()) return false;
    std::size_t start = i_;
    while (i_ < s_.size() && !base::IsSpace(s_[i_])) ++i_;
    w = s_.substr(start, i_ - start);
    return true;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

Spotted spotted(std::string_view text) {
  words ws(text);
  std::string_view first, second, third, w;
  std::size_t n = 0;
  if (ws.next(first)) n = 1;
  if (n == 1 && ws.next(second)) n = 2;

  std::string_view call, grid4;
  if (n == 2 && base::StartsWith(first, "CQ")) {
    // The call is the first word after CQ that is neither a directed-CQ word
    // (DX, NA, POTA) nor a number; the grid is the last word.
    std::string_view last = second;
    w = second;
    do {
      if (call.empty() && w.size() > 2 && !letters(w) && !digits(w)) call = w;
      last = w;
    } while (ws.next(w));
    if (grid(last)) grid4 = last.substr(0, 4);
  } else if (n == 2 && ws.next(third)) {
    if (first.size() > 2 && second.size() > 2 && report(third)) call = second;
  }

  if (call.empty() || unsolved(call)) return {};
  if (call.size() >= 2 && call.front() == '<' && call.back() == '>') call = call.substr(1, call.size() - 2);
  return {base::ToUpper(call), std::string(grid4), true};
}

}  // namespace tallywick::wsjtx

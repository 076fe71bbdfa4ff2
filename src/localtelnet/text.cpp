/*
 * Builds the lines the local telnet service sends and parses sh/dx. format lays a spot into fixed
 * columns, using the frequency text and helpers that count, cut and pad by character, so a
 * multi-byte call keeps later columns in place. command lowercases and splits a line, takes an
 * optional trailing mode word, then reads a count or a number of minutes.
 */
#include "localtelnet/text.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "base/text.hpp"

namespace tallywick::localtelnet {
namespace {

// Widths and cuts count characters, as the programs that read these lines
// do: a UTF-8 character is one, and so is each byte that is not valid UTF-8.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  // A byte for which DecodeRune gives length 0 still advances by one, so the loop always ends and
  // counts that byte as a character.
  for (std::size_t i = 0; i < s.size(); ++n) {
    auto r = base::DecodeRune(s, i);
    i += r.len ? r.len : 1;
  }
  return n;
}

// The first max characters of s.
std::string_view cut(std::string_view s, std::size_t max) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max && i < s.size(); ++n) {
    auto r = base::DecodeRune(s, i);
    i += r.len ? r.len : 1;
  }
  return s.substr(0, i);
}

void left(std::string& out, std::string_view s, std::size_t width) {
  // Pads but never truncates: a wider s shifts every later column.
  out += s;
  if (auto n = chars(s); n < width) out.append(width - n, ' ');
}

void right(std::string& out, std::string_view s, std::size_t width) {
  if (auto n = chars(s); n < width) out.append(width - n, ' ');
  out += s;
}

}  // namespace

std::string frequency(spot::Freq hz) {
  // Integer arithmetic: the decimals shown are exactly the hertz, at any size.
  std::uint64_t u = hz < 0 ? 0 - static_cast<std::uint64_t>(hz) : static_cast<std::uint64_t>(hz);
  std::uint64_t frac = u % 1000;
  std::string s = hz < 0 ? "-" : "";
  // E.g. 14025120 gives frac 120, a multiple of 10 but not of 100, so the result is 14025.12.
  if (hz % 10 != 0) {
    s += fmt::format("{}.{:03}", u / 1000, frac);
  } else if (hz % 100 != 0) {
    s += fmt::format("{}.{:02}", u / 1000, frac / 10);
  } else {
    s += fmt::format("{}.{}", u / 1000, frac / 100);
  }
  return s;
}

std::string format(std::string_view spotter, const spot::Spot& p, base::Time t) {
  std::string_view unit = p.mode, speed = p.speed;
  if (p.mode == "CW") {
    unit = "WPM";
  } else if (p.mode == "RTTY") {
    unit = "BPS";
  } else if (p.mode == "PSK31" || p.mode == "PSK63" || p.mode == "PSK125") {
    unit = "BPSK";
    speed = std::string_view(p.mode).substr(3);
  }

  std::string comment;
  right(comment, fmt::format("{}", p.snr), 4);
  comment += " dB ";
  right(comment, speed, 3);
  comment += ' ';
  left(comment, unit, 4);
  comment += ' ';
  left(comment, p.cq ? "CQ" : "", 2);
  if (p.mode == "FT8" || p.mode == "FT4") {
    // The SNR column narrows to 3 to make room for the grid and audio offset.
    std::string ft;
    // cut(comment, 1).size() is the byte length of the comment's first character. After dropping
    // it, the text is padded to 19, then grid, gap and offset add 4 + 2 + 4 for 29 in all.
    left(ft, std::string_view(comment).substr(cut(comment, 1).size()), 19);
    left(ft, cut(p.grid, 4), 4);
    ft += "  ";
    left(ft, cut(p.delta, 4), 4);
    comment = std::move(ft);
  }

  std::string f = frequency(p.freq);
  // The spotter keeps 16 minus the frequency's length, so part is at most 19 characters and the
  // call still gets a space. E.g. 14070.123 (9) keeps 7 characters, giving "Q1ABCDE-#:14070.123";
  // a frequency of 16 or more characters drops the spotter entirely.
  std::string part(cut(spotter, f.size() < 16 ? 16 - f.size() : 0));
  part += "-#:";
  if (auto n = chars(part) + f.size(); n < 18) part.append(18 - n, ' ');
  part += f;

  using namespace std::chrono;
  auto secs = floor<seconds>(t).time_since_epoch().count();
  // Seconds into the UTC day, kept in 0..86399 for times before the epoch too. E.g. 12:34:56 is
  // 45296, shown as 1234Z.
  auto day = ((secs % 86400) + 86400) % 86400;

  std::string line = "DX de ";
  line.reserve(80);
  left(line, part, 20);
  left(line, cut(p.call, 13), 13);
  left(line, cut(comment, 31), 31);
  line += fmt::format("{:02}{:02}Z\r\n", day / 3600, day % 3600 / 60);
  return line;
}

std::string greeting(std::uint64_t number) {
  return fmt::format("Welcome to Tallywick. You are client #{}.\r\nPlease enter your callsign:\r\n", number);
}

std::string prompt(std::string_view callsign) { return base::ToUpper(callsign) + " de SKIMMER via Tallywick >\r\n"; }

const std::string_view help =
    "I don't recognize that command.\r\n"
    "Valid commands are:\r\n"
    "     sh/dx         shows the last 10 spots\r\n"
    "     sh/dx XX      shows the last XX spots\r\n"
    "     sh/dx XXm     shows spots from the last XX minutes\r\n"
    "     bye or Ctrl-D disconnect\r\n"
    "You can add \"CW\" or \"RTTY\" to each sh/dx command to restrict which spots are displayed\r\n";

Command command(std::string_view line) {
  std::string lower = base::ToLower(line);
  auto words = base::Fields(lower);
  Command c;
  if (words.empty() || words[0] != "sh/dx") return c;
  // The mode counts only as the last of two or more words, so "sh/dx cw 5" is rejected below.
  if (words.size() >= 2 && (words.back() == "cw" || words.back() == "rtty")) {
    c.mode = base::ToUpper(words.back());
    words.pop_back();
  }
  if (words.size() == 1) {
    c.n = 10;
    c.ok = true;
    return c;
  }
  if (words.size() != 2) return {};
  std::string_view w = words[1];
  bool minutes = base::EndsWith(w, "m");
  if (minutes) w.remove_suffix(1);
  if (w.empty()) return {};
  std::int64_t v = 0;
  for (char ch : w) {
    if (ch < '0' || ch > '9') return {};
    v = v * 10 + (ch - '0');
    // Checked after each digit, so v cannot overflow however long the input is; "007" reads as 7.
    if (v > 2147483647) return {};
  }
  if (minutes) {
    c.n = -1;
    c.d = std::chrono::minutes(v);
  } else {
    c.n = v;
  }
  c.ok = true;
  return c;
}

}  // namespace tallywick::localtelnet

/*
 * Checks the telnet texts and the two readers they serve. A table of spots pins each DX line byte
 * for byte and at 77 bytes, with cases for cuts, units, FT8/FT4 columns and multi-byte calls.
 * frequency, the fixed texts and command are checked against expected values. Request is fed the
 * same bytes whole, one byte at a time and in 7-byte pieces. History is filled with timed lines
 * and queried by count, minutes and mode, before and after pruning and past its line limit.
 */
#include "localtelnet/text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "localtelnet/history.hpp"
#include "localtelnet/request.hpp"

namespace tallywick::localtelnet {
namespace {

using namespace std::chrono_literals;

base::Time at(int h, int m, int s) {
  // 2026-12-15 in UTC.
  return base::Time(std::chrono::seconds(1797292800) + std::chrono::hours(h) + std::chrono::minutes(m) +
                    std::chrono::seconds(s));
}

// Fields go in Spot's aggregate order: call, frequency, SNR, speed, mode, CQ, grid, offset.
spot::Spot make(std::string call, spot::Freq hz, std::int64_t snr, std::string speed, std::string mode, bool cq,
                std::string grid = "", std::string delta = "") {
  return spot::Spot{std::move(call), hz, snr, std::move(speed), std::move(mode), cq, std::move(grid),
                    std::move(delta)};
}

TEST(Format, Lines) {
  struct Case {
    const char* name;
    std::string spotter;
    spot::Spot spot;
    base::Time t;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"cw on a whole kilohertz", "Q1ABC", make("K1XYZ", 14025000, 12, "22", "CW", true), at(12, 34, 56),
       "DX de Q1ABC-#:   14025.0  K1XYZ          12 dB  22 WPM  CQ            1234Z\r\n"},
      {"rtty, two decimals, not CQ", "Q1ABC", make("DL1AB", 7045120, -3, "45", "RTTY", false), at(0, 0, 0),
       "DX de Q1ABC-#:   7045.12  DL1AB          -3 dB  45 BPS                0000Z\r\n"},
      {"psk speed from the mode; spotter cut to fit three decimals", "Q1ABCDEFGH",
       make("JA1ZZ", 14070123, 5, "", "PSK63", false), at(23, 59, 59),
       "DX de Q1ABCDE-#:14070.123 JA1ZZ           5 dB  63 BPSK               2359Z\r\n"},
      {"ft8 with grid and audio offset", "Q1ABC", make("K1ABC", 14074000, -12, "6", "FT8", true, "FN42", "1234"),
       at(8, 5, 0), "DX de Q1ABC-#:   14074.0  K1ABC        -12 dB   6 FT8  CQ FN42  1234  0805Z\r\n"},
      {"ft4 without grid, long grid and offset cut", "Q1ABC",
       make("K1ABC", 7047500, 3, "6", "FT4", false, "", "56789"), at(8, 5, 0),
       "DX de Q1ABC-#:    7047.5  K1ABC          3 dB   6 FT4           5678  0805Z\r\n"},
      {"ft8 grid cut to four", "Q1ABC", make("K1ABC", 7074000, 0, "6", "FT8", true, "FN42AB", "50"), at(8, 5, 0),
       "DX de Q1ABC-#:    7074.0  K1ABC          0 dB   6 FT8  CQ FN42  50    0805Z\r\n"},
      {"long call cut to 13", "Q1ABC", make("VERYLONGCALLSIGN/P", 3525000, 30, "18", "CW", false), at(1, 2, 3),
       "DX de Q1ABC-#:    3525.0  VERYLONGCALLS  30 dB  18 WPM                0102Z\r\n"},
      {"long spotter ID cut", "Q1ABCDEFGHIJKLMNOP", make("K1XYZ", 14025000, 12, "22", "CW", false), at(1, 2, 3),
       "DX de Q1ABCDEFG-#:14025.0 K1XYZ          12 dB  22 WPM                0102Z\r\n"},
      {"another mode is its own unit", "Q1ABC", make("K1XYZ", 14230000, 10, "", "SSTV", false), at(1, 2, 3),
       "DX de Q1ABC-#:   14230.0  K1XYZ          10 dB     SSTV               0102Z\r\n"},
      {"wide fields are not cut", "Q1ABC", make("K1XYZ", 1836600, -1234, "1200", "CW", true), at(1, 2, 3),
       "DX de Q1ABC-#:    1836.6  K1XYZ        -1234 dB 1200 WPM  CQ          0102Z\r\n"},
  };
  for (const auto& c : cases) {
    auto got = format(c.spotter, c.spot, c.t);
    EXPECT_EQ(got, c.want) << c.name;
    // The total is 6 + 20 + 13 + 31 + 7. Every case here fits its columns, so the length never
    // changes.
    EXPECT_EQ(got.size(), 77u) << c.name;
  }
}

TEST(Format, ColumnsCountCharacters) {
  // A two-byte character counts once: the comment still starts at column 40.
  auto line = format("Q1ABC", make("\xC3\x84" "B1CDEFGHIJKLMNOP", 14025000, 12, "22", "CW", false), at(1, 2, 3));
  // Fourteen bytes hold the 13-character call column because the first character takes two bytes.
  // The comment therefore starts at byte 40, not 39.
  EXPECT_EQ(line.substr(26, 14), "\xC3\x84" "B1CDEFGHIJKL");
  EXPECT_EQ(line.substr(40), "  12 dB  22 WPM                0102Z\r\n");
  // A frequency too long for the spotter: the ID goes, the line grows.
  line = format("Q1ABC", make("K1XYZ", std::numeric_limits<spot::Freq>::max(), 1, "", "CW", false), at(1, 2, 3));
  // The 20-character frequency leaves no room for the spotter. "-#:" plus the frequency is 23
  // characters, three past the column, so the line is 80 bytes.
  EXPECT_EQ(line.substr(0, 34), "DX de -#:9223372036854775.807K1XYZ");
  EXPECT_EQ(line.size(), 80u);
}

TEST(Frequency, Decimals) {
  struct Case {
    spot::Freq hz;
    const char* want;
  };
  // The minimum Freq checks the unsigned negation. 999999999999 shows three decimals because it is
  // not a multiple of 10.
  const Case cases[] = {
      {14025000, "14025.0"},   {14025100, "14025.1"}, {14025120, "14025.12"},  {14025123, "14025.123"},
      {0, "0.0"},              {5, "0.005"},          {50, "0.05"},            {-5, "-0.005"},
      {-14025000, "-14025.0"}, {1800, "1.8"},         {999999999999, "999999999.999"},
      {std::numeric_limits<spot::Freq>::min(), "-9223372036854775.808"},
  };
  for (const auto& c : cases) EXPECT_EQ(frequency(c.hz), c.want) << c.hz;
}

TEST(Texts, GreetingPromptHelp) {
  EXPECT_EQ(greeting(1), "Welcome to Tallywick. You are client #1.\r\nPlease enter your callsign:\r\n");
  EXPECT_EQ(prompt("k1abc/p"), "K1ABC/P de SKIMMER via Tallywick >\r\n");
  EXPECT_EQ(std::string(help),
            "I don't recognize that command.\r\n"
            "Valid commands are:\r\n"
            "     sh/dx         shows the last 10 spots\r\n"
            "     sh/dx XX      shows the last XX spots\r\n"
            "     sh/dx XXm     shows spots from the last XX minutes\r\n"
            "     bye or Ctrl-D disconnect\r\n"
            "You can add \"CW\" or \"RTTY\" to each sh/dx command to restrict which spots are displayed\r\n");
}

TEST(Command, Forms) {
  struct Case {
    const char* line;
    Command want;
  };
  // A default Command, with ok false, is what every rejected line returns. The table gives n, d,
  // mode and ok in field order.
  const Command no{};
  // "sh/dx 2147483647" is the largest accepted value, and one more is rejected. "sh/dx5" fails
  // because it is a single word that is not sh/dx.
  const Case cases[] = {
      {"sh/dx", {10, 0min, "", true}},
      {"SH/DX", {10, 0min, "", true}},
      {"  sh/dx   7  ", {7, 0min, "", true}},
      {"sh/dx 5", {5, 0min, "", true}},
      {"sh/dx 007", {7, 0min, "", true}},
      {"sh/dx 0", {0, 0min, "", true}},
      {"sh/dx 5 cw", {5, 0min, "CW", true}},
      {"sh/dx cw", {10, 0min, "CW", true}},
      {"sh/dx RTTY", {10, 0min, "RTTY", true}},
      {"sh/dx 30m", {-1, 30min, "", true}},
      {"sh/dx 30M rtty", {-1, 30min, "RTTY", true}},
      {"sh/dx 2147483647", {2147483647, 0min, "", true}},
      {"sh/dx 2147483647m", {-1, 2147483647min, "", true}},
      {"sh/dx\t5", {5, 0min, "", true}},
      {"sh/dx cw 5", no},
      {"sh/dx m", no},
      {"sh/dx -5", no},
      {"sh/dx +5", no},
      {"sh/dx 5mm", no},
      {"sh/dx 0x10", no},
      {"sh/dx 2147483648", no},
      {"sh/dx 99999999999999999999999", no},
      {"sh/dx 5 6", no},
      {"sh/dx cw cw", no},
      {"sh/dx5", no},
      {"show/dx", no},
      {"", no},
      {"bye", no},
  };
  for (const auto& c : cases) EXPECT_EQ(command(c.line), c.want) << c.line;
}

// What feed saw: each completed line in order, and whether Request reported the end.
struct Read {
  std::vector<std::string> lines;
  bool ended = false;
  friend bool operator==(const Read&, const Read&) = default;
};

// Feeds in through a Request in pieces of chunk bytes.
Read feed(std::string_view in, std::size_t chunk) {
  Request r;
  Read out;
  for (std::size_t i = 0; i < in.size() && !out.ended; i += chunk) {
    auto piece = in.substr(i, chunk);
    // Read reports how many bytes it used. The rest of the piece is offered again, so one piece
    // can yield several lines.
    while (!piece.empty()) {
      std::size_t used = 0;
      auto got = r.Read(piece, used);
      piece.remove_prefix(used);
      if (got == Request::Got::Line) out.lines.emplace_back(r.Text());
      if (got == Request::Got::End) {
        out.ended = true;
        // Bytes after the end are never fed, so in "Ctrl-D ends" neither "one" nor "two" becomes a
        // line.
        break;
      }
    }
  }
  return out;
}

TEST(Request, Bytes) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string in;
    Read want;
  };
  // "endless subnegotiation" expects neither a line nor the end: nothing after it is taken as
  // data. "300 characters arrive as 200" shows a long line kept to 200 characters, with the next
  // line unharmed.
  const std::vector<Case> cases = {
      {"CR LF", "K1ABC\r\n", {{"K1ABC"}}},
      {"LF alone", "K1ABC\n", {{"K1ABC"}}},
      {"CR alone", "K1ABC\rsh/dx\r", {{"K1ABC", "sh/dx"}}},
      {"empty lines and spaces", "\r\n\r\n  a b  \r\n\n", {{"a b"}}},
      {"backspace, DEL, tab, NUL", "ab\x08" "c\x7f\t\0d\r\n"s, {{"abcd"}}},
      {"bytes above 126", "ab\xc3\xa9" "cd\r\n", {{"abcd"}}},
      {"IAC DO ECHO", "\xff\xfd\x01" "call\r\n", {{"call"}}},
      {"IAC WILL SGA", "\xff\xfb\x03" "x\r\n", {{"x"}}},
      {"IAC WONT and DONT", "\xff\xfc\x01" "a\xff\xfe\x03" "b\r\n", {{"ab"}}},
      {"subnegotiation", "\xff\xfa\x18\0VT100\xff\xf0" "hi\r\n"s, {{"hi"}}},
      {"IAC IAC inside a subnegotiation is data", "\xff\xfa" "a\xff\xff\xf0" "b\r\n\xff\xf0" "ok\r\n", {{"ok"}}},
      {"a second IAC stands alone", "\xff\xff" "x\r\n", {{"x"}}},
      {"IAC NOP", "\xff\xf1" "y\r\n", {{"y"}}},
      {"an option byte 4 is not Ctrl-D", "\xff\xfb\x04" "z\r\n", {{"z"}}},
      {"Ctrl-D ends", "one\x04two\r\n", {{}, true}},
      {"Ctrl-D after a line", "one\r\n\x04", {{"one"}, true}},
      {"endless subnegotiation", "\xff\xfa" + std::string(10000, 'a') + "\r\n\x04", {{}, false}},
      {"300 characters arrive as 200", std::string(300, 'a') + "\r\nb\r\n", {{std::string(200, 'a'), "b"}}},
  };
  // Each case runs whole, byte by byte and in 7-byte pieces. Equal results show that Request
  // carries a half-read telnet command or a partial line across reads.
  for (const auto& c : cases) {
    EXPECT_EQ(feed(c.in, c.in.size()), c.want) << c.name;
    EXPECT_EQ(feed(c.in, 1), c.want) << c.name << " (byte by byte)";
    EXPECT_EQ(feed(c.in, 7), c.want) << c.name << " (in pieces of 7)";
  }
}

// --- the history ----------------------------------------------------------

std::string line(int i, std::string_view mode) { return std::string(mode) + " " + std::to_string(i) + "\r\n"; }

// Start picks the first index for the count or minutes and the mode. Copy then takes everything up
// to Next with no size limit.
std::string all(const History& h, base::Time now, std::int64_t n, std::chrono::minutes d, std::string_view mode) {
  std::string out;
  h.Copy(h.Start(now, n, d, mode), h.Next(), mode, out, SIZE_MAX);
  return out;
}

TEST(History, LastByCountMinutesAndMode) {
  // The second argument caps the number of lines kept; LimitAndPieces keeps 4 of 6. Here it is
  // large enough not to matter, so only the one-hour age prunes.
  History h(1h, 100000);
  auto t0 = at(10, 0, 0);
  // Lines at minutes 0..9, CW on even minutes, RTTY on odd ones.
  for (int i = 0; i < 10; ++i) h.Add(t0 + std::chrono::minutes(i), i % 2 ? "RTTY" : "CW", line(i, i % 2 ? "RTTY" : "CW"));
  auto now = t0 + 10min;
  EXPECT_EQ(all(h, now, 2, 0min, ""), line(8, "CW") + line(9, "RTTY"));
  EXPECT_EQ(all(h, now, 2, 0min, "CW"), line(6, "CW") + line(8, "CW"));
  EXPECT_EQ(all(h, now, 0, 0min, ""), "");
  EXPECT_EQ(all(h, now, 100, 0min, "RTTY"), line(1, "RTTY") + line(3, "RTTY") + line(5, "RTTY") + line(7, "RTTY") +
                                              line(9, "RTTY"));
  // The last 3 minutes: published at minutes 7, 8 and 9 (exactly 3 minutes before counts).
  EXPECT_EQ(all(h, now, -1, 3min, ""), line(7, "RTTY") + line(8, "CW") + line(9, "RTTY"));
  EXPECT_EQ(all(h, now, -1, 3min, "CW"), line(8, "CW"));
  // The largest minutes value returns all ten lines, the same as asking for 10.
  EXPECT_EQ(all(h, now, -1, 2147483647min, ""), all(h, now, 10, 0min, ""));
  // The mode is compared exactly.
  EXPECT_EQ(all(h, now, 10, 0min, "C"), "");

  // An hour later only what was published in the last hour stays.
  h.Prune(t0 + 65min);
  // At 65 minutes, lines from minutes 0 to 4 are older than an hour and go. Minute 5 is exactly an
  // hour old and stays, so the front index is 5.
  EXPECT_EQ(h.Front(), 5u);
  EXPECT_EQ(all(h, t0 + 65min, 100, 0min, ""), line(5, "RTTY") + line(6, "CW") + line(7, "RTTY") + line(8, "CW") +
                                                 line(9, "RTTY"));
}

TEST(History, LimitAndPieces) {
  History h(1h, 4);
  auto t = at(10, 0, 0);
  for (int i = 0; i < 6; ++i) h.Add(t, "CW", line(i, "CW"));
  EXPECT_EQ(h.Size(), 4u);
  // Indices keep counting across drops: six adds give Next 6, and with 4 kept the oldest index is
  // 2.
  EXPECT_EQ(h.Front(), 2u);
  EXPECT_EQ(h.Next(), 6u);
  // A copy from a line no longer kept starts at the oldest kept; pieces stop
  // before the limit but always take one line.
  std::string out;
  // The limit here is exactly two 6-byte lines, and both are taken. Copy returns 4, the index to
  // continue from.
  auto next = h.Copy(0, h.Next(), "", out, 2 * line(0, "CW").size());
  EXPECT_EQ(out, line(2, "CW") + line(3, "CW"));
  EXPECT_EQ(next, 4u);
  out.assign(100, 'x');
  next = h.Copy(next, h.Next(), "", out, 10);
  EXPECT_EQ(out.substr(100), line(4, "CW"));
  EXPECT_EQ(next, 5u);
  // A mode that does not fit beside its text matches no mode asked for.
  h.Add(t, std::string(60, 'M'), std::string(81, 'x'));
  EXPECT_EQ(all(h, t, 1, 0min, ""), std::string(81, 'x'));
  EXPECT_EQ(all(h, t, 1, 0min, std::string(60, 'M')), "");
}

TEST(History, ClockGoingBackDropsNothing) {
  History h(1h, 10);
  h.Add(at(10, 0, 0), "CW", "a\r\n");
  h.Add(at(9, 0, 0), "CW", "b\r\n");
  EXPECT_EQ(h.Size(), 2u);
  // The line added with an earlier time stays. A 10-minute query at 9:00 returns both lines,
  // including the one stamped 10:00.
  EXPECT_EQ(all(h, at(9, 0, 0), -1, 10min, ""), "a\r\nb\r\n");
}

}  // namespace
}  // namespace tallywick::localtelnet

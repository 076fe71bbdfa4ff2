// Text cleaning and mode codes.
#include <array>
#include <unordered_map>

#include "qev/utf8.hpp"
#include "qev/wire.hpp"

namespace tallywick::qev {

namespace {

// Replaces every character that keep() refuses by one space.
template <typename Keep>
std::string clean(std::string_view s, Keep keep) {
  std::string out;
  out.reserve(s.size());
  // ASCII bytes are kept or turned into one space, and a multi-byte sequence becomes a single
  // space, so the result is never longer than s: "K1/é" cleaned as a call gives "K1/ ".
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += keep(c) ? static_cast<char>(c) : ' ';
      ++i;
      continue;
    }
    auto r = internal::decode(s, i);
    out += ' ';
    // A zero length from decode still advances one byte, so a bad byte cannot stall the loop.
    i += r.len ? r.len : 1;
  }
  return out;
}

bool alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string text(std::string_view s) {
  // Keeps letters, digits, '.' and ','; any other byte turns into a space.
  return clean(s, [](unsigned char c) { return alnum(c) || c == '.' || c == ','; });
}

std::string call(std::string_view s) {
  // Keeps letters, digits, '-' and '/', as in "K1ABC/P"; any other byte turns into a space.
  return clean(s, [](unsigned char c) { return alnum(c) || c == '-' || c == '/'; });
}

std::string_view modeCode(std::string_view mode) {
  // Built once, on the first call; its views point at string literals, which last for the whole
  // program.
  static const std::unordered_map<std::string_view, std::string_view> modeCodes = {
      {"CW", "1"},        {"PHONE", "2"},     {"PSK31", "10"},    {"RTTY", "11"},   {"BPSK", "12"},
      {"GMSK", "13"},     {"FSK", "14"},      {"SSTV", "15"},     {"MFSK", "16"},   {"QPSK", "17"},
      {"JT65", "21"},     {"HELL", "22"},     {"DOMINOEX", "23"}, {"MT63", "24"},   {"RTTYM", "25"},
      {"THOR", "26"},     {"THROB", "27"},    {"OLIVIA", "28"},   {"CONTESTI", "29"}, {"PSK63", "30"},
      {"PSK125", "31"},   {"JT9", "32"},      {"OPERA", "33"},    {"FT8", "34"},    {"SIM31", "35"},
      {"PSK32", "36"},    {"ROS", "37"},      {"MSK144", "38"},   {"FSK441", "39"}, {"PSK", "40"},
      {"QPSK31", "41"},   {"T10", "42"},      {"SIM63", "43"},    {"FT4", "45"},
  };
  // Every key is short: a longer mode is no key, and needs no copy.
  std::array<char, 16> up;
  // Empty text, text over 16 bytes, or a mode not in the table gives "18".
  if (mode.empty() || mode.size() > up.size()) return "18";
  for (std::size_t i = 0; i < mode.size(); ++i) {
    char c = mode[i];
    // Upper-cases ASCII only, so "ft8" finds "FT8" and gives "34".
    up[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  auto it = modeCodes.find(std::string_view(up.data(), mode.size()));
  return it == modeCodes.end() ? "18" : it->second;
}

}  // namespace tallywick::qev

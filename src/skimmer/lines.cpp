/*
 * Parses the two lines a skimmer server sends about itself. parseBanner finds the first " is
 * operated by ", requires "skimmer" in any letter case before it, and splits what precedes it at
 * the last space into software and version. Identity::Name uses namesProduct to decide whether the
 * version alone names the product. parseSett reads a validation level, an optional CQ flag and
 * comma-separated kilohertz spans into Settings, and on any error returns empty Settings.
 */
#include "skimmer/lines.hpp"

#include <string>

#include "base/text.hpp"

namespace tallywick::skimmer {
namespace {

constexpr std::string_view operatedBy = " is operated by ";

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ^[A-Za-z][A-Za-z0-9]*-[0-9], anchored at the start only.
bool namesProduct(std::string_view v) {
  if (v.empty() || !isLetter(v[0])) return false;
  std::size_t i = 1;
  while (i < v.size() && (isLetter(v[i]) || isDigit(v[i]))) ++i;
  // i stops at the first byte that is neither a letter nor a digit; that byte must be '-' with a
  // digit after it, so "Skimmer-1.5" stops at 7 and checks the '1' at 8.
  return i + 1 < v.size() && v[i] == '-' && isDigit(v[i + 1]);
}

}  // namespace

std::string Identity::Name() const {
  if (namesProduct(version)) return version;
  return software + " " + version;
}

std::pair<Identity, bool> parseBanner(std::string_view line) {
  auto at = line.find(operatedBy);
  if (at == std::string_view::npos) return {{}, false};
  auto head = line.substr(0, at);
  auto space = head.rfind(' ');
  if (space == std::string_view::npos) return {{}, false};
  // The check covers the version word too, so "RTTY Skimmer-1.5" is a banner only because of its
  // version.
  if (!base::Contains(base::ToLower(head), "skimmer")) return {{}, false};
  return {Identity{std::string(head.substr(0, space)), std::string(head.substr(space + 1)), std::string(line)},
          true};
}

base::Result<Settings> parseSett(std::string_view line) {
  constexpr std::string_view prefix = "SETT: ";
  if (base::StartsWith(line, prefix)) line.remove_prefix(prefix.size());
  auto words = base::Fields(line);
  // The level is whatever follows "vl", possibly nothing, and it must be the first word, so "CQ
  // vl1" fails.
  if (words.empty() || !base::StartsWith(words[0], "vl")) {
    return {{}, base::Error("SETT reply with no validation level")};
  }
  Settings s;
  s.validation = std::string(words[0].substr(2));
  std::size_t next = 1;
  // Only the exact word "CQ" sets the flag; "cq" is joined into the spans and fails there.
  if (next < words.size() && words[next] == "CQ") {
    s.cqOnly = true;
    ++next;
  }
  // Words joined without spaces, so "7000-7040, 14000-14070" reads like
  // "7000-7040,14000-14070".
  std::string spans;
  for (; next < words.size(); ++next) spans += words[next];
  std::string_view rest = spans;
  for (;;) {
    auto comma = rest.find(',');
    auto piece = rest.substr(0, comma);
    // Empty pieces (from ",," or a trailing comma) and pieces that start with '-' are skipped
    // without error.
    if (!piece.empty() && piece[0] != '-') {
      auto dash = piece.find('-');
      bool good = dash != std::string_view::npos;
      double lo = 0, hi = 0;
      if (good) {
        auto [l, lerr] = base::ParseFloat(piece.substr(0, dash));
        // The first dash splits the piece, so "7000-7040-7050" leaves "7040-7050" as the high
        // bound, which fails to parse.
        auto [h, herr] = base::ParseFloat(piece.substr(dash + 1));
        good = !lerr && !herr;
        lo = l;
        hi = h;
      }
      if (!good) return {{}, base::Errorf("SETT reply with span {}", base::Quote(piece, 30))};
      // Bounds are read as kilohertz: 10100.5 becomes 10100500 Hz.
      s.spans.push_back({spot::FromKHz(lo), spot::FromKHz(hi)});
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return {std::move(s), {}};
}

}  // namespace tallywick::skimmer

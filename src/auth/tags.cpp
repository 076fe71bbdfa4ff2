/*
 * Builds the network tags as plain strings: each public hash joins its parts into one text and
 * passes it to hex8, which keeps the first four MD5 bytes as eight hex digits.
 */
#include "auth/tags.hpp"

#include <charconv>
#include <cmath>

#include "base/crypto.hpp"

namespace tallywick::auth {

std::string hex8(std::string_view bytes) {
  std::string digest = base::MD5(bytes);
  if (digest.size() < 4) return {};  // the crypto library failed: no tag
  return base::HexLower(std::string_view(digest).substr(0, 4));
}

std::string ShortHash(std::string_view signIn, const TagWords& words) {
  if (signIn.empty()) return {};
  std::string text;
  text.reserve(words.before.size() + signIn.size() + words.after.size());
  text.append(words.before).append(signIn).append(words.after);
  return hex8(text);
}

std::string spotCase(std::string_view call) {
  std::string out(call);
  std::size_t n = 0;  // the character's place in the call
  for (char& c : out) {
    auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) == 0x80) continue;  // inside a UTF-8 sequence: same character
    // The rule cycles over places, not bytes: for "K1ABC/P" places 0 to 6 take U, L, L, U, L, L,
    // U, giving "K1aBc/P".
    char rule = kSpotTagCase[n % kSpotTagCase.size()];
    ++n;
    if (rule == 'U' && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (rule == 'L' && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

std::string SpotHash(const std::vector<std::string>& calls) {
  if (calls.empty()) return {};
  std::string text;
  for (const auto& call : calls) {
    // Any empty call empties the whole tag, even after earlier calls were already joined.
    if (call.empty()) return {};
    text += spotCase(call);
  }
  return hex8(text);
}

std::string shortestDecimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[400];  // the longest fixed form of a double is about 330 characters
  // Fixed format with no precision gives the shortest text that reads back exactly, so
  // 1797292800.0 becomes "1797292800" with no decimal point.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return {};
  return std::string(buf, r.ptr);
}

std::string LogHash(std::string_view spotterID, std::string_view message, base::Time at, double sent) {
  if (spotterID.empty() || message.empty()) return {};
  std::string text = logTagCalendar(at);
  // Parts are joined with no separators, in the order calendar, spotter ID, message, sent.
  text.append(spotterID).append(message).append(shortestDecimal(sent));
  return hex8(text);
}

}  // namespace tallywick::auth

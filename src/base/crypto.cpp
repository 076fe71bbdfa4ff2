/*
 * Wraps libcrypto for MD5, HMAC-SHA256 and random bytes, returning an empty digest when a library
 * call fails or reports an unexpected length, and implements base64 itself. Encoding and decoding
 * share a pair of helpers that take the alphabet as a parameter. Base64Decode checks the length
 * and the padding, then hands the unpadded body to decode, while Base64URLDecode passes its text
 * straight through. Each decode error names the byte offset where reading stopped.
 */
#include "base/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <cstdint>

namespace tallywick::base {

namespace {

const unsigned char* bytesOf(std::string_view s) {
  // OpenSSL reads a null key pointer as "keep the previous key"; an empty
  // text still gets a valid pointer.
  static const unsigned char none = 0;
  // Every empty input points at the one static zero byte; the length passed with it stays zero, so
  // the byte's value is never read.
  return s.empty() ? &none : reinterpret_cast<const unsigned char*>(s.data());
}

constexpr std::string_view stdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view urlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view in, std::string_view alphabet, bool pad) {
  std::string out;
  // Reserves room for the padded form: 5 bytes give (5+2)/3*4 = 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each full group of three bytes packs into 24 bits, which split into four 6-bit indexes,
  // highest first.
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = std::uint32_t(std::uint8_t(in[i])) << 16 | std::uint32_t(std::uint8_t(in[i + 1])) << 8 |
                      std::uint8_t(in[i + 2]);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  // One leftover byte yields two characters plus "==", two leftover bytes yield three plus "=".
  // For "f" (0x66), v = 0x660000 gives indexes 25 and 32, so "Zg" and then "==".
  std::size_t rest = in.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t(std::uint8_t(in[i])) << 16;
    if (rest == 2) v |= std::uint32_t(std::uint8_t(in[i + 1])) << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (rest == 2) out += alphabet[v >> 6 & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

Error badAt(std::size_t pos) { return Errorf("bad base64 at byte {}", pos); }

// Decodes groups of up to four characters; padding has been checked and
// stripped by the caller, so a final group of 2 or 3 characters is complete.
Result<std::string> decode(std::string_view in, std::string_view alphabet) {
  // This is the reverse lookup from byte to 6-bit value; -1 marks every byte outside the alphabet,
  // "=" included, so stray padding is reported at its own position.
  std::array<int, 256> value;
  value.fill(-1);
  for (std::size_t k = 0; k < alphabet.size(); ++k) value[std::uint8_t(alphabet[k])] = int(k);

  std::string out;
  out.reserve(in.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int have = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    int v = value[std::uint8_t(in[i])];
    if (v < 0) return {std::string(), badAt(i)};
    // acc gathers up to 24 bits; every fourth character emits three bytes and starts a new group.
    acc = acc << 6 | std::uint32_t(v);
    if (++have == 4) {
      out += char(acc >> 16 & 0xFF);
      out += char(acc >> 8 & 0xFF);
      out += char(acc & 0xFF);
      acc = 0;
      have = 0;
    }
  }
  // A single leftover character carries only 6 bits, less than one byte, so the error points at
  // the end of the text.
  if (have == 1) return {std::string(), badAt(in.size())};
  // Two characters hold 12 bits: the top 8 make the byte and the low 4 are discarded. Three
  // characters hold 18 bits: two bytes, with 2 bits discarded.
  if (have == 2) out += char(acc >> 4 & 0xFF);
  if (have == 3) {
    out += char(acc >> 10 & 0xFF);
    out += char(acc >> 2 & 0xFF);
  }
  return {std::move(out), Error()};
}

}  // namespace

std::string MD5(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // Any failure, or a length other than 16, gives an empty string, which callers read as no
  // digest.
  if (EVP_Digest(data.data(), data.size(), md, &n, EVP_md5(), nullptr) != 1 || n != 16) return {};
  return std::string(reinterpret_cast<const char*>(md), n);
}

std::string MD5Hex(std::string_view data) { return HexLower(MD5(data)); }

std::string HMACSHA256(std::string_view key, std::string_view data) {
  // HMAC takes the key length as an int, so a longer key is refused rather than cut short.
  if (key.size() > INT_MAX) return {};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // Both key and data go through bytesOf, so an empty key is never passed as a null pointer.
  if (!HMAC(EVP_sha256(), bytesOf(key), int(key.size()), bytesOf(data), data.size(), md, &n) || n != 32) return {};
  return std::string(reinterpret_cast<const char*>(md), n);
}

Result<std::string> RandomBytes(std::size_t n) {
  // RAND_bytes takes its count as an int, hence the same limit as the HMAC key.
  if (n > INT_MAX) return {std::string(), Errorf("{} random bytes are too many at once", n)};
  std::string out(n, '\0');
  // For n == 0, RAND_bytes is not called, and an empty string comes back with no error.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1) {
    return {std::string(), Error("the system's secure random source failed")};
  }
  return {std::move(out), Error()};
}

std::string HexLower(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // The high nibble comes first: byte 0xA5 becomes "a5".
    out += digits[std::uint8_t(c) >> 4];
    out += digits[std::uint8_t(c) & 15];
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) { return encode(bytes, stdAlphabet, true); }

Result<std::string> Base64Decode(std::string_view text) {
  // A length that is not a multiple of 4 reports the start of the incomplete last group: "Zg=" has
  // length 3, which gives byte 0.
  if (text.size() % 4 != 0) return {std::string(), badAt(text.size() / 4 * 4)};
  std::size_t body = text.size();
  // A second "=" is stripped only when the first one was, which the test body == text.size() - 1
  // ensures.
  if (body > 0 && text[body - 1] == '=') --body;
  if (body > 0 && text[body - 1] == '=' && body == text.size() - 1) --body;
  // Only the last group may be padded, and only with one or two "=".
  if (text.size() - body > 0 && body % 4 < 2) return {std::string(), badAt(body)};
  // Any "=" still left inside the body is outside the alphabet and is reported by decode: for
  // "Z===", two are stripped, and the third sits at byte 1.
  return decode(text.substr(0, body), stdAlphabet);
}

std::string Base64URLEncode(std::string_view bytes) { return encode(bytes, urlAlphabet, false); }

// The URL form has no padding step, so any "=" is an error from decode: "Zg==" fails at byte 2.
Result<std::string> Base64URLDecode(std::string_view text) { return decode(text, urlAlphabet); }

}  // namespace tallywick::base

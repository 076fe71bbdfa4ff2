/*
 * Checks the crypto functions against fixed test vectors and exact error texts. MD5 and
 * HMAC-SHA256 digests are compared as hex. Random bytes are checked for their length and for two
 * draws that differ. Base64 is encoded and decoded both ways in each alphabet. Each bad input is
 * checked for its error text, byte offset included, and for an empty value.
 */
#include "base/crypto.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tallywick::base {
namespace {

// Turns pairs of hex digits back into bytes, ignoring a trailing odd digit, so the raw MD5 can be
// compared with the hex expectation.
std::string unhex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

// RFC 1321, appendix A.5.
TEST(Crypto, MD5TestSuite) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MD5Hex(c.in), c.want) << c.in;
    // Checking the raw digest as well as its hex form tests MD5 and HexLower separately.
    EXPECT_EQ(MD5(c.in), unhex(c.want)) << c.in;
  }
  // Bytes that are not text, NUL included.
  EXPECT_EQ(MD5(std::string("\0\xff", 2)).size(), 16u);
}

// RFC 4231, test cases 1 to 4, 6 and 7 (case 5 is a truncated output).
TEST(Crypto, HMACSHA256Vectors) {
  std::string key4;
  // key4 holds the 25 bytes 0x01 through 0x19 in order.
  for (int b = 1; b <= 25; ++b) key4 += char(b);
  struct Case {
    std::string key, data, want;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key4, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  // Digests are compared as hex, so a failure prints readable text.
  for (const auto& c : cases) EXPECT_EQ(HexLower(HMACSHA256(c.key, c.data)), c.want) << c.data;
  // An empty key and empty data are valid inputs, not "reuse the last key".
  EXPECT_EQ(HexLower(HMACSHA256("", "")), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Crypto, RandomBytes) {
  auto [a, err] = RandomBytes(32);
  ASSERT_FALSE(err) << err.Text();
  auto [b, err2] = RandomBytes(32);
  ASSERT_FALSE(err2);
  EXPECT_EQ(a.size(), 32u);
  // Two independent 32-byte draws match only with negligible chance, so equal values point to a
  // broken source.
  EXPECT_NE(a, b);
  // A zero count gives an empty string.
  EXPECT_EQ(RandomBytes(0).first, "");
}

// RFC 4648, section 10, both ways, for both alphabets.
TEST(Crypto, Base64Vectors) {
  struct Case {
    std::string in, std, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      // The two alphabets differ only in the last two characters.
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {std::string("\0\xfb\xff", 3), "APv/", "APv_"},
  };
  // Each case checks both encoders, and that each result reads back to the input through its own
  // decoder.
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.in), c.std);
    EXPECT_EQ(Base64URLEncode(c.in), c.url);
    auto [s, err] = Base64Decode(c.std);
    EXPECT_FALSE(err) << c.std << ": " << err.Text();
    EXPECT_EQ(s, c.in);
    auto [u, uerr] = Base64URLDecode(c.url);
    EXPECT_FALSE(uerr) << c.url << ": " << uerr.Text();
    EXPECT_EQ(u, c.in);
  }
  // A 32-byte key takes 43 characters without padding.
  EXPECT_EQ(Base64URLEncode(std::string(32, 'k')).size(), 43u);
}

TEST(Crypto, Base64BadInput) {
  struct Case {
    std::string in, err;
  } badStd[] = {
      {"Zg", "bad base64 at byte 0"},        // padding missing
      {"Zg=", "bad base64 at byte 0"},       // length not a multiple of 4
      {"Z===", "bad base64 at byte 1"},      // three "="
      {"====", "bad base64 at byte 0"},
      {"Zg==Zg==", "bad base64 at byte 2"},  // padding before the end
      {"Zm9-", "bad base64 at byte 3"},      // URL-safe character
      {"Zm9v\n", "bad base64 at byte 4"},    // white space
      {"Zm 9", "bad base64 at byte 2"},
      {"Z\xffg=", "bad base64 at byte 1"},
  };
  // The offsets come either from Base64Decode's length check (the start of the last group) or from
  // decode (the first byte outside the alphabet after padding is stripped).
  for (const auto& c : badStd) {
    auto [s, err] = Base64Decode(c.in);
    EXPECT_EQ(err.Text(), c.err) << c.in;
    // A failed decode returns an empty string rather than the part read so far.
    EXPECT_EQ(s, "");
  }
  // The URL decoder has no length or padding check, so every error here comes from decode: a stray
  // character at its own index, or a lone last character at the end of the text.
  Case badURL[] = {
      {"Zg==", "bad base64 at byte 2"},  // no padding in this form
      {"Z", "bad base64 at byte 1"},     // one character is no byte
      {"Zm9vY", "bad base64 at byte 5"},
      {"Zm9+", "bad base64 at byte 3"},  // standard character
      {"Zm/v", "bad base64 at byte 2"},
  };
  for (const auto& c : badURL) {
    auto [s, err] = Base64URLDecode(c.in);
    EXPECT_EQ(err.Text(), c.err) << c.in;
    EXPECT_EQ(s, "");
  }
}

}  // namespace
}  // namespace tallywick::base

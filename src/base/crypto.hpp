// Hashes, message authentication, secure random bytes and base64.
//
// These are the only cryptographic operations the program uses. Here they come
// from OpenSSL's libcrypto (only crypto.cpp includes it), so that a Windows
// build can put the system's own facilities behind the same functions.
//
// Bytes are held in std::string. A digest comes back empty only when the
// crypto library itself fails (it cannot with its default provider); every
// caller treats an empty digest as "no digest", so such a failure fails closed
// (no tag, a hash that matches nothing).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tallywick::base {

// The 16-byte MD5 digest of data.
std::string MD5(std::string_view data);
// The MD5 digest of data as 32 lower-case hexadecimal digits.
std::string MD5Hex(std::string_view data);
// The 32-byte HMAC-SHA256 of data keyed with key.
std::string HMACSHA256(std::string_view key, std::string_view data);

// n bytes from the system's cryptographically secure random source.
Result<std::string> RandomBytes(std::size_t n);

// Two lower-case hexadecimal digits per byte, high nibble first.
std::string HexLower(std::string_view bytes);

// Standard base64 (RFC 4648 section 4) with "=" padding.
std::string Base64Encode(std::string_view bytes);
// Reads standard padded base64. Anything else (a character outside the
// alphabet, white space, missing or misplaced padding) is an error:
// "bad base64 at byte %d".
Result<std::string> Base64Decode(std::string_view text);

// URL-safe base64 (RFC 4648 section 5: "-" and "_") without padding.
std::string Base64URLEncode(std::string_view bytes);
// Reads URL-safe base64 without padding; errors as Base64Decode.
Result<std::string> Base64URLDecode(std::string_view text);

}  // namespace tallywick::base

// Hashing, signing and randomness for the development backend. Needs OpenSSL's libcrypto.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// Cryptographically strong random bytes; throws std::runtime_error when the system has none.
std::string random_bytes(std::size_t count);

// A random token of `byte_count` bytes, base64url without padding.
std::string random_token(std::size_t byte_count);

// A random (version 4) UUID in its lower-case text form.
std::string new_uuid();

// Raw 32-byte digests.
std::string sha256(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);

// Lower-case hexadecimal of the raw bytes.
std::string to_hex(std::string_view bytes);

// Base64url without padding; decode refuses characters outside the alphabet, padding, and a
// text that is not the one encoding of its bytes (spare bits of the last character set).
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

// Compares in time that depends only on the lengths, so a stored hash leaks nothing by timing.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace korvane

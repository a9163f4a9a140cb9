#include "jwt.h"

#include <gtest/gtest.h>

#include "crypto.h"

namespace korvane {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

std::string replace_part(const std::string& token, int index, const std::string& part) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = token.find('.', start)) != std::string::npos; start = dot + 1) {
    parts.push_back(token.substr(start, dot - start));
  }
  parts.push_back(token.substr(start));
  parts[static_cast<std::size_t>(index)] = part;
  return parts[0] + "." + parts[1] + "." + parts[2];
}

TEST(JwtTest, ATokenSignedHereIsValidUntilItsExpiry) {
  const JwtSigner signer("secret-secret-secret-secret-secret");
  const auto token = signer.sign({{"sub", "u1"}, {"exp", kNow + 60}});
  const auto check = signer.verify(token, kNow);
  EXPECT_EQ(check.status, JwtStatus::kValid);
  EXPECT_EQ(check.claims["sub"], "u1");
  EXPECT_EQ(signer.verify(token, kNow + 60).status, JwtStatus::kExpired);
}

TEST(JwtTest, TokensThatCannotBeTrustedAreTold) {
  const JwtSigner signer("secret-secret-secret-secret-secret");
  const JwtSigner other("another-secret-another-secret-xx");
  const auto token = signer.sign({{"sub", "u1"}, {"exp", kNow + 60}});
  const std::string forged_claims = base64url_encode(R"({"sub":"admin","exp":9999999999})");
  const std::string none_header = base64url_encode(R"({"alg":"none","typ":"JWT"})");
  const struct {
    const char* what;
    std::string token;
    JwtStatus status;
  } cases[] = {
      {"two parts", "abc.def", JwtStatus::kMalformed},
      {"empty", "", JwtStatus::kMalformed},
      {"not base64", "a*b.c*d.e*f", JwtStatus::kMalformed},
      {"another secret", other.sign({{"sub", "u1"}, {"exp", kNow + 60}}), JwtStatus::kBadSignature},
      {"claims changed", replace_part(token, 1, forged_claims), JwtStatus::kBadSignature},
      {"alg none, no signature", replace_part(replace_part(token, 0, none_header), 2, ""),
       JwtStatus::kBadSignature},
      {"no expiry", signer.sign({{"sub", "u1"}}), JwtStatus::kMalformed},
      {"alg a number", replace_part(token, 0, base64url_encode(R"({"alg":256})")),
       JwtStatus::kBadSignature},
      {"alg an array", replace_part(token, 0, base64url_encode(R"({"alg":["HS256"]})")),
       JwtStatus::kBadSignature},
      {"alg null", replace_part(token, 0, base64url_encode(R"({"alg":null})")),
       JwtStatus::kBadSignature},
      {"no alg", replace_part(token, 0, base64url_encode(R"({"typ":"JWT"})")),
       JwtStatus::kBadSignature},
  };
  for (const auto& c : cases) EXPECT_EQ(signer.verify(c.token, kNow).status, c.status) << c.what;
  EXPECT_EQ(signer.verify("abc.def", kNow).message, "Expected 3 parts in JWT; got 2");
}

// The signature's 32 bytes leave two spare bits in its last character; the three other
// characters that differ only there decode to the same bytes and must not pass.
TEST(JwtTest, ASignatureSpelledAnyOtherWayIsRefused) {
  const JwtSigner signer("secret-secret-secret-secret-secret");
  const auto token = signer.sign({{"sub", "u1"}, {"exp", kNow + 60}});
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const auto last = alphabet.find(token.back());
  ASSERT_EQ(last % 4, 0U) << "a signer's own encoding leaves the spare bits zero";
  for (std::size_t spare = 1; spare < 4; ++spare) {
    std::string sibling = token;
    sibling.back() = alphabet[last + spare];
    EXPECT_EQ(signer.verify(sibling, kNow).status, JwtStatus::kMalformed) << sibling.back();
  }
  EXPECT_EQ(signer.verify(token, kNow).status, JwtStatus::kValid);
}

TEST(CryptoTest, Base64UrlRoundTripsEveryLengthAndRefusesStrayCharacters) {
  for (std::size_t length = 0; length < 8; ++length) {
    const std::string bytes = random_bytes(length);
    EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes) << length;
  }
  const struct {
    const char* text;
    bool canonical;
  } spellings[] = {
      {"ab=c", false},
      {"abcde", false},
      // One byte in two characters: the second keeps four spare bits.
      {"QQ", true},
      {"QR", false},
      {"QT", false},
      // Two bytes in three characters: two spare bits.
      {"QUE", true},
      {"QUF", false},
      {"QUH", false},
  };
  for (const auto& s : spellings)
    EXPECT_EQ(base64url_decode(s.text).has_value(), s.canonical) << s.text;
}

}  // namespace
}  // namespace korvane

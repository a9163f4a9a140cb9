#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace korvane {

// Why an access token was not accepted. The REST layer answers each kind differently, the way
// the hosted service does: a token that cannot be checked is not the same as one that ran out.
enum class JwtStatus { kValid, kMalformed, kBadSignature, kExpired };

struct JwtCheck {
  JwtStatus status = JwtStatus::kMalformed;
  nlohmann::json claims;  // set when kValid or kExpired
  std::string message;    // the refusal in the words the client is used to
};

// HS256 access tokens. The secret never leaves this object.
class JwtSigner {
 public:
  explicit JwtSigner(std::string secret) : secret_(std::move(secret)) {}

  std::string sign(const nlohmann::json& claims) const;

  // `now_s` is the server's clock in seconds; a token whose `exp` is not later is expired.
  JwtCheck verify(std::string_view token, std::int64_t now_s) const;

 private:
  std::string secret_;
};

}  // namespace korvane

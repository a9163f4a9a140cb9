#include "jwt.h"

#include <vector>

#include "crypto.h"

namespace korvane {
namespace {

std::vector<std::string_view> split_parts(std::string_view token) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = token.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(token.substr(start));
      return parts;
    }
    parts.push_back(token.substr(start, dot - start));
    start = dot + 1;
  }
}

JwtCheck refuse(JwtStatus status, std::string message) {
  JwtCheck check;
  check.status = status;
  check.message = std::move(message);
  return check;
}

std::optional<nlohmann::json> decode_object(std::string_view part) {
  const auto raw = base64url_decode(part);
  if (!raw) return std::nullopt;
  auto value = nlohmann::json::parse(*raw, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

}  // namespace

std::string JwtSigner::sign(const nlohmann::json& claims) const {
  const nlohmann::json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  const std::string signing_input =
      base64url_encode(header.dump()) + "." + base64url_encode(claims.dump());
  return signing_input + "." + base64url_encode(hmac_sha256(secret_, signing_input));
}

JwtCheck JwtSigner::verify(std::string_view token, std::int64_t now_s) const {
  const auto parts = split_parts(token);
  if (parts.size() != 3) {
    return refuse(JwtStatus::kMalformed,
                  "Expected 3 parts in JWT; got " + std::to_string(parts.size()));
  }
  const auto header = decode_object(parts[0]);
  const auto claims = decode_object(parts[1]);
  const auto signature = base64url_decode(parts[2]);
  if (!header || !claims || !signature) {
    return refuse(JwtStatus::kMalformed, "JWT cryptographic operation failed");
  }
  // Only the one algorithm is ever accepted, whatever the token claims ("none" included).
  // A non-string alg is just another wrong one, not a fault of the server.
  const auto alg = header->find("alg");
  if (alg == header->end() || !alg->is_string() || alg->get<std::string>() != "HS256") {
    return refuse(JwtStatus::kBadSignature, "Wrong or unsupported encoding algorithm");
  }
  const std::string signing_input = std::string(parts[0]) + "." + std::string(parts[1]);
  if (!constant_time_equal(hmac_sha256(secret_, signing_input), *signature)) {
    return refuse(JwtStatus::kBadSignature, "JWSError JWSInvalidSignature");
  }
  const auto exp = claims->find("exp");
  if (exp == claims->end() || !exp->is_number()) {
    return refuse(JwtStatus::kMalformed, "JWT has no expiry");
  }
  JwtCheck check;
  check.claims = *claims;
  if (exp->get<double>() <= static_cast<double>(now_s)) {
    check.status = JwtStatus::kExpired;
    check.message = "JWT expired";
    return check;
  }
  check.status = JwtStatus::kValid;
  return check;
}

}  // namespace korvane

#include "site/framing.h"

#include <algorithm>
#include <cstring>

#include "toolkit/text.h"

namespace korvane {
namespace {

constexpr std::size_t kLengthBytes = sizeof(std::uint32_t);

}  // namespace

std::string_view frame_error_text(FrameError error) {
  switch (error) {
    case FrameError::kTooLong:
      return "message longer than 64 KiB";
    case FrameError::kCutShort:
      return "message cut short";
    case FrameError::kBadUtf8:
      return "message is not valid UTF-8";
    case FrameError::kBadJson:
      return "message is not JSON";
    case FrameError::kNotAnObject:
      return "message is not a JSON object";
  }
  return "bad message";
}

std::optional<std::string> encode_frame(std::string_view body) {
  if (body.size() > kMaxFrameBytes) return std::nullopt;
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string frame(kLengthBytes, '\0');
  std::memcpy(frame.data(), &length, kLengthBytes);
  frame.append(body);
  return frame;
}

std::optional<std::string> encode_message_frame(const nlohmann::json& message) {
  const std::string body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return encode_frame(std::string_view(body));
}

void FrameReader::feed(std::string_view bytes) {
  if (skipping_ > 0) {
    const auto dropped = std::min(skipping_, bytes.size());
    skipping_ -= dropped;
    bytes.remove_prefix(dropped);
  }
  buffer_.append(bytes);
}

FrameReader::Item FrameReader::next() {
  if (skipping_ > 0 || buffer_.size() < kLengthBytes) return NeedMore{};
  std::uint32_t length = 0;
  std::memcpy(&length, buffer_.data(), kLengthBytes);
  if (length > kMaxFrameBytes) {
    const std::size_t available = buffer_.size() - kLengthBytes;
    if (available >= length) {
      buffer_.erase(0, kLengthBytes + length);
    } else {
      skipping_ = length - available;
      buffer_.clear();
    }
    return FrameError::kTooLong;
  }
  if (buffer_.size() - kLengthBytes < length) return NeedMore{};
  std::string body = buffer_.substr(kLengthBytes, length);
  buffer_.erase(0, kLengthBytes + length);
  return body;
}

std::optional<FrameError> FrameReader::finish() const {
  if (skipping_ > 0 || !buffer_.empty()) return FrameError::kCutShort;
  return std::nullopt;
}

std::variant<nlohmann::json, FrameError> parse_frame_body(std::string_view body) {
  if (!is_valid_utf8(body)) return FrameError::kBadUtf8;
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return FrameError::kBadJson;
  if (!parsed.is_object()) return FrameError::kNotAnObject;
  return parsed;
}

FrameReader::Message FrameReader::next_message() {
  auto item = next();
  if (std::holds_alternative<NeedMore>(item)) return NeedMore{};
  if (const auto* error = std::get_if<FrameError>(&item)) return *error;
  auto parsed = parse_frame_body(std::get<std::string>(item));
  if (const auto* error = std::get_if<FrameError>(&parsed)) return *error;
  return std::move(std::get<nlohmann::json>(parsed));
}

}  // namespace korvane

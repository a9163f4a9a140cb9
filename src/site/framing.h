#pragma once

// The framing browsers use with the program they start for an extension (the site bridge), and
// the same framing on the companion's local channel: a 32-bit length in the machine's own byte
// order, then that many bytes of UTF-8 JSON. Pure byte handling; the reading and writing of file
// descriptors is the caller's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace korvane {

// Larger frames are refused, in both directions. A site report is a few hundred bytes.
inline constexpr std::size_t kMaxFrameBytes = 64 * 1024;

enum class FrameError {
  kTooLong,      // the announced length is over kMaxFrameBytes; its bytes are skipped
  kCutShort,     // the input ended inside a length or a body
  kBadUtf8,      // the body is not valid UTF-8
  kBadJson,      // the body is not JSON
  kNotAnObject,  // JSON, but not an object
};

// A short English sentence for the error, for the extension and standard error.
std::string_view frame_error_text(FrameError error);

// The frame for one message; nullopt when the body would be over kMaxFrameBytes.
std::optional<std::string> encode_frame(std::string_view body);
std::optional<std::string> encode_message_frame(const nlohmann::json& message);

// Cuts a byte stream into frame bodies. Bytes may arrive in any pieces. A frame over the limit
// is reported once and its body skipped as it arrives, so the stream stays in step and the
// frames after it are read as usual.
class FrameReader {
 public:
  struct NeedMore {};
  using Item = std::variant<NeedMore, std::string, FrameError>;

  void feed(std::string_view bytes);
  // The next whole body, kTooLong for a refused frame, or NeedMore.
  Item next();
  // The next whole body read as parse_frame_body reads it, the error of a refused or malformed
  // frame, or NeedMore: what every reader of these streams wants.
  using Message = std::variant<NeedMore, nlohmann::json, FrameError>;
  Message next_message();
  // At the end of the input: kCutShort when a frame was begun and not finished.
  std::optional<FrameError> finish() const;

 private:
  std::string buffer_;
  std::size_t skipping_ = 0;  // bytes of a refused body still to drop
};

// A body as a JSON object: valid UTF-8 first, then JSON, then an object.
std::variant<nlohmann::json, FrameError> parse_frame_body(std::string_view body);

}  // namespace korvane

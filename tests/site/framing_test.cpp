#include "site/framing.h"

#include <gtest/gtest.h>

#include <cstring>

namespace korvane {
namespace {

std::string length_bytes(std::uint32_t length) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &length, 4);
  return out;
}

TEST(NativeMessagingFrame, LengthInNativeOrderThenBody) {
  const auto frame = encode_frame(std::string_view(R"({"a":1})"));
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, length_bytes(7) + R"({"a":1})");
  EXPECT_TRUE(encode_frame(std::string(kMaxFrameBytes, 'x')));
  EXPECT_FALSE(encode_frame(std::string(kMaxFrameBytes + 1, 'x')));
}

// What the reader makes of one stream, item by item, and whether the stream ends cut short.
TEST(NativeMessagingFrame, ReaderTable) {
  const std::string at_limit(kMaxFrameBytes, 'a');
  const std::string over_limit(kMaxFrameBytes + 1, 'b');
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::variant<std::string, FrameError>> items;
    bool cut_short;
  };
  const Case cases[] = {
      {"one frame", length_bytes(2) + "{}", {std::string("{}")}, false},
      {"empty body", length_bytes(0), {std::string()}, false},
      {"two in one read",
       length_bytes(1) + "1" + length_bytes(1) + "2",
       {std::string("1"), std::string("2")},
       false},
      {"at the limit", length_bytes(kMaxFrameBytes) + at_limit, {at_limit}, false},
      {"over the limit, then one more",
       length_bytes(kMaxFrameBytes + 1) + over_limit + length_bytes(2) + "{}",
       {FrameError::kTooLong, std::string("{}")},
       false},
      {"a huge length", length_bytes(0xffffffffu) + "xx", {FrameError::kTooLong}, true},
      {"length cut short", std::string("\x02\x00", 2), {}, true},
      {"body cut short", length_bytes(5) + "ab", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fed one byte at a time and in one piece, the reader must give the same items.
    for (const bool bytewise : {false, true}) {
      FrameReader reader;
      std::vector<std::variant<std::string, FrameError>> items;
      auto drain = [&] {
        for (;;) {
          auto item = reader.next();
          if (std::holds_alternative<FrameReader::NeedMore>(item)) return;
          if (auto* body = std::get_if<std::string>(&item)) items.emplace_back(*body);
          if (auto* error = std::get_if<FrameError>(&item)) items.emplace_back(*error);
        }
      };
      if (bytewise) {
        for (char byte : c.stream) {
          reader.feed(std::string_view(&byte, 1));
          drain();
        }
      } else {
        reader.feed(c.stream);
        drain();
      }
      EXPECT_EQ(items, c.items) << (bytewise ? "byte by byte" : "in one piece");
      EXPECT_EQ(reader.finish().has_value(), c.cut_short);
    }
  }
}

TEST(NativeMessagingFrame, BodyTable) {
  struct Case {
    std::string body;
    std::optional<FrameError> error;
  };
  const Case cases[] = {
      {R"({"type":"keepalive"})", std::nullopt},
      {"{\"host\":\"caf\xc3\xa9\"}", std::nullopt},
      {"{\"host\":\"caf\xc3\"}", FrameError::kBadUtf8},
      {"{\"host\":\"\xed\xa0\x80\"}", FrameError::kBadUtf8},  // an encoded surrogate
      {"{\"type\":", FrameError::kBadJson},
      {"", FrameError::kBadJson},
      {"[1,2]", FrameError::kNotAnObject},
      {"\"site\"", FrameError::kNotAnObject},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto parsed = parse_frame_body(c.body);
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<FrameError>(parsed));
      EXPECT_EQ(std::get<FrameError>(parsed), *c.error);
    } else {
      EXPECT_TRUE(std::holds_alternative<nlohmann::json>(parsed));
    }
  }
}

// One stream through next_message: each frame as the object it holds or the error it makes.
TEST(NativeMessagingFrame, MessagesOfAStream) {
  const std::string stream = length_bytes(9) + R"({"a":"b"})" + length_bytes(3) + "\xff{}" +
                             length_bytes(kMaxFrameBytes + 1) +
                             std::string(kMaxFrameBytes + 1, 'x') + length_bytes(2) + "[]" +
                             length_bytes(2) + "{}" + length_bytes(4) + "{\"a";
  FrameReader reader;
  reader.feed(stream);
  std::vector<std::variant<nlohmann::json, FrameError>> messages;
  for (;;) {
    auto item = reader.next_message();
    if (std::holds_alternative<FrameReader::NeedMore>(item)) break;
    if (auto* json = std::get_if<nlohmann::json>(&item)) messages.emplace_back(*json);
    if (auto* error = std::get_if<FrameError>(&item)) messages.emplace_back(*error);
  }
  const std::vector<std::variant<nlohmann::json, FrameError>> expected = {
      nlohmann::json{{"a", "b"}}, FrameError::kBadUtf8,     FrameError::kTooLong,
      FrameError::kNotAnObject,   nlohmann::json::object(),
  };
  EXPECT_EQ(messages, expected);
  EXPECT_TRUE(reader.finish().has_value()) << "the last frame was cut short";
}

}  // namespace
}  // namespace korvane

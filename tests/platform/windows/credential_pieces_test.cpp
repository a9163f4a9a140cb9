#include "platform/windows/credential_pieces.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace korvane {
namespace {

constexpr char kName[] = "korvane-desktop-auth";

// Credentials in memory; the write numbered `fail_write` (from 1) and every one after it fail,
// as a store that gives out part-way does.
class FakeCredentials final : public CredentialApi {
 public:
  Result<std::optional<std::string>> read(const std::string& target) override {
    const auto found = entries.find(target);
    if (found == entries.end()) return Result<std::optional<std::string>>::success(std::nullopt);
    return Result<std::optional<std::string>>::success(found->second);
  }
  Status<> write(const std::string& target, std::string_view bytes) override {
    if (fail_write && ++writes >= *fail_write) return Status<>::failure("refused: disk full");
    entries[target] = std::string(bytes);
    return ok_status();
  }
  Status<> remove(const std::string& target) override {
    entries.erase(target);
    return ok_status();
  }

  std::map<std::string, std::string> entries;
  std::optional<int> fail_write;
  int writes = 0;
};

std::string text_of(std::size_t bytes, char fill) {
  return std::string(bytes, fill);
}

TEST(CredentialPieces, LongAndShortSecretsReadBackWholeAndLeaveNoStrayPiece) {
  FakeCredentials api;
  CredentialPieces pieces(api, "T/");
  // The head's piece leaves room for its first line.
  const std::size_t head_bytes = kCredentialBytes - 8;
  for (const std::size_t size : {std::size_t{0}, std::size_t{5}, head_bytes, head_bytes + 1,
                                 std::size_t{9000}, std::size_t{700}}) {
    const std::string value = text_of(size, static_cast<char>('a' + size % 26));
    ASSERT_TRUE(pieces.write(kName, value).ok()) << size;
    const auto read = pieces.read(kName);
    ASSERT_TRUE(read.ok() && read.value()) << size;
    EXPECT_EQ(*read.value(), value) << size;
    const std::size_t expected =
        1 + (size > head_bytes ? (size - head_bytes + kCredentialBytes - 1) / kCredentialBytes : 0);
    EXPECT_EQ(api.entries.size(), expected) << size;
  }
  ASSERT_TRUE(pieces.remove(kName).ok());
  EXPECT_TRUE(api.entries.empty());
}

TEST(CredentialPieces, AWriteThatFailsPartWayLeavesTheOldSecretWhole) {
  const std::string old_value = text_of(9000, 'o');
  const std::string new_value = text_of(1800, 'n');
  // The new secret takes four writes: three pieces, then the head.
  for (int failing = 1; failing <= 4; ++failing) {
    FakeCredentials api;
    CredentialPieces pieces(api, "T/");
    ASSERT_TRUE(pieces.write(kName, old_value).ok());
    api.fail_write = failing;
    api.writes = 0;
    EXPECT_FALSE(pieces.write(kName, new_value).ok()) << failing;
    const auto read = pieces.read(kName);
    ASSERT_TRUE(read.ok() && read.value()) << failing << ": " << (read.ok() ? "" : read.error());
    EXPECT_EQ(*read.value(), old_value) << "write " << failing << " failed";

    // And the next write that goes through replaces it cleanly.
    api.fail_write.reset();
    ASSERT_TRUE(pieces.write(kName, new_value).ok());
    EXPECT_EQ(*pieces.read(kName).value(), new_value);
    EXPECT_EQ(api.entries.size(), 4U);
  }
}

TEST(CredentialPieces, AHeadOfAnEarlierVersionIsReadAndReplaced) {
  FakeCredentials api;
  CredentialPieces pieces(api, "T/");
  api.entries["T/korvane-desktop-auth"] = "2\nfirst-";
  api.entries["T/korvane-desktop-auth#1"] = "second";
  EXPECT_EQ(*pieces.read(kName).value(), "first-second");
  ASSERT_TRUE(pieces.write(kName, "short").ok());
  EXPECT_EQ(*pieces.read(kName).value(), "short");
  EXPECT_EQ(api.entries.size(), 1U);
}

TEST(CredentialPieces, AnUnreadableHeadOrALostPieceIsAnErrorNamingIt) {
  for (const auto& [head, named] : {std::pair{"x\nabc", "T/korvane-desktop-auth"},
                                    std::pair{"2/1\nabc", "T/korvane-desktop-auth#1.1"},
                                    std::pair{"2/7\nabc", "T/korvane-desktop-auth"}}) {
    FakeCredentials api;
    CredentialPieces pieces(api, "T/");
    api.entries["T/korvane-desktop-auth"] = head;
    const auto read = pieces.read(kName);
    ASSERT_FALSE(read.ok()) << head;
    EXPECT_NE(read.error().find(named), std::string::npos) << read.error();
    EXPECT_EQ(read.error().rfind("refused: ", 0), 0U) << read.error();
  }
}

}  // namespace
}  // namespace korvane

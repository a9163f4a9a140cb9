#include "platform/windows/credential_pieces.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace korvane {
namespace {

constexpr char kName[] = "korvane-desktop-auth";
constexpr char kHead[] = "T/korvane-desktop-auth";

// Credentials in memory; the write numbered `fail_write` (from 1) and every one after it fail,
// as a store that gives out part-way does, and reads of the targets in `unreadable` fail with a
// system error.
class FakeCredentials final : public CredentialApi {
 public:
  Result<std::optional<std::string>> read(const std::string& target) override {
    using Answer = Result<std::optional<std::string>>;
    if (unreadable.contains(target))
      return Answer::failure("refused: the RPC server is unavailable");
    const auto found = entries.find(target);
    if (found == entries.end()) return Answer::success(std::nullopt);
    return Answer::success(found->second);
  }
  Status<> write(const std::string& target, std::string_view bytes) override {
    if (fail_write && ++writes >= *fail_write) return Status<>::failure("refused: disk full");
    entries[target] = std::string(bytes);
    return ok_status();
  }
  Result<bool> remove(const std::string& target) override {
    ++removals;
    return Result<bool>::success(entries.erase(target) > 0);
  }

  std::map<std::string, std::string> entries;
  std::set<std::string> unreadable;
  std::optional<int> fail_write;
  int writes = 0;
  int removals = 0;
};

std::string text_of(std::size_t bytes, char fill) {
  return std::string(bytes, fill);
}

std::string read_back(CredentialPieces& pieces) {
  const auto read = pieces.read(kName);
  if (!read.ok()) return "error: " + read.error();
  return read.value() ? *read.value() : "<none>";
}

TEST(CredentialPieces, LongAndShortSecretsReadBackWholeAndLeaveNoStrayPiece) {
  FakeCredentials api;
  CredentialPieces pieces(api, "T/");
  // The head's piece leaves room for its first line.
  const std::size_t head_bytes = kCredentialBytes - 32;
  for (const std::size_t size : {std::size_t{0}, std::size_t{5}, head_bytes, head_bytes + 1,
                                 std::size_t{16384}, std::size_t{9000}, std::size_t{700}}) {
    const std::string value = text_of(size, static_cast<char>('a' + size % 26));
    ASSERT_TRUE(pieces.write(kName, value).ok()) << size;
    EXPECT_EQ(read_back(pieces), value) << size;
    const std::size_t expected =
        1 + (size > head_bytes ? (size - head_bytes + kCredentialBytes - 1) / kCredentialBytes : 0);
    EXPECT_EQ(api.entries.size(), expected) << size;
    for (const auto& [target, bytes] : api.entries)
      EXPECT_LE(bytes.size(), kCredentialBytes) << target;
  }
  ASSERT_TRUE(pieces.remove(kName).ok());
  EXPECT_TRUE(api.entries.empty());
}

TEST(CredentialPieces, AWriteThatFailsPartWayLeavesTheOldSecretWhole) {
  const std::string old_value = text_of(9000, 'o');
  const std::string new_value = text_of(6000, 'n');
  // The new secret takes three writes: two pieces, then the head.
  for (int failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE(failing);
    FakeCredentials api;
    CredentialPieces pieces(api, "T/");
    ASSERT_TRUE(pieces.write(kName, old_value).ok());
    api.fail_write = failing;
    api.writes = 0;
    EXPECT_FALSE(pieces.write(kName, new_value).ok());
    EXPECT_EQ(read_back(pieces), old_value);

    // And the next write that goes through replaces it cleanly.
    api.fail_write.reset();
    ASSERT_TRUE(pieces.write(kName, new_value).ok());
    EXPECT_EQ(read_back(pieces), new_value);
    EXPECT_EQ(api.entries.size(), 3U);
  }
}

TEST(CredentialPieces, AHeadThatCannotBeReadStopsTheWrite) {
  FakeCredentials api;
  CredentialPieces pieces(api, "T/");
  const std::string live = text_of(6000, 'l');
  ASSERT_TRUE(pieces.write(kName, live).ok());
  const auto before = api.entries;
  // Taken for "no head", the write would put its pieces over the live generation's.
  api.unreadable.insert(kHead);
  const auto written = pieces.write(kName, text_of(6000, 'n'));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "refused: the RPC server is unavailable");
  EXPECT_EQ(api.entries, before);
  api.unreadable.clear();
  EXPECT_EQ(read_back(pieces), live);
}

TEST(CredentialPieces, HeadsOfEarlierVersionsAreReadAndReplaced) {
  std::map<std::string, std::string> twenty_small_pieces{{kHead, "20/1\n" + text_of(504, 'a')}};
  std::string twenty_value = text_of(504, 'a');
  for (int piece = 1; piece < 20; ++piece) {
    const std::string bytes = text_of(kEarlierCredentialBytes, static_cast<char>('a' + piece));
    twenty_small_pieces["T/korvane-desktop-auth#1." + std::to_string(piece)] = bytes;
    twenty_value += bytes;
  }
  const struct {
    const char* what;
    std::map<std::string, std::string> entries;
    std::string value;
  } cases[] = {
      {"a count alone, pieces without a generation",
       {{kHead, "2\nfirst-"}, {"T/korvane-desktop-auth#1", "second"}},
       "first-second"},
      {"a count and a generation, no check",
       {{kHead, "2/2\nfirst-"}, {"T/korvane-desktop-auth#2.1", "second"}},
       "first-second"},
      {"twenty pieces of 512 bytes", twenty_small_pieces, twenty_value},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCredentials api;
    CredentialPieces pieces(api, "T/");
    api.entries = c.entries;
    EXPECT_EQ(read_back(pieces), c.value);
    ASSERT_TRUE(pieces.write(kName, "short").ok());
    EXPECT_EQ(read_back(pieces), "short");
    EXPECT_EQ(api.entries.size(), 1U);
  }
}

TEST(CredentialPieces, PiecesThatDoNotMakeTheRecordedSecretAreNeverAnswered) {
  const std::string secret = text_of(3000, 's');
  const struct {
    const char* what;
    std::function<void(std::map<std::string, std::string>&)> damage;
    const char* named;
  } cases[] = {
      {"a piece of another secret in place",
       [](auto& entries) { entries["T/korvane-desktop-auth#1.1"] = text_of(472, 'x'); },
       "T/korvane-desktop-auth that do not belong together"},
      {"a longer piece", [](auto& entries) { entries["T/korvane-desktop-auth#1.1"] += "s"; },
       "T/korvane-desktop-auth that do not belong together"},
      {"a lost piece", [](auto& entries) { entries.erase("T/korvane-desktop-auth#1.1"); },
       "has lost T/korvane-desktop-auth#1.1"},
      {"a head that is no head", [](auto& entries) { entries[kHead] = "x\nabc"; },
       "unreadable T/korvane-desktop-auth"},
      {"a generation that never was", [](auto& entries) { entries[kHead] = "2/7\nabc"; },
       "unreadable T/korvane-desktop-auth"},
      {"a check that is not hex",
       [](auto& entries) { entries[kHead] = "1/1/3/0123456789abcdeg\nabc"; },
       "unreadable T/korvane-desktop-auth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCredentials api;
    CredentialPieces pieces(api, "T/");
    ASSERT_TRUE(pieces.write(kName, secret).ok());
    c.damage(api.entries);
    const auto read = pieces.read(kName);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().rfind("refused: ", 0), 0U) << read.error();
    EXPECT_NE(read.error().find(c.named), std::string::npos) << read.error();
    // The next write mends it.
    ASSERT_TRUE(pieces.write(kName, "mended").ok());
    EXPECT_EQ(read_back(pieces), "mended");
    EXPECT_EQ(api.entries.size(), 1U);
  }
}

TEST(CredentialPieces, ARenewalRemovesOnlyAHandfulOfCredentials) {
  FakeCredentials api;
  CredentialPieces pieces(api, "T/");
  ASSERT_TRUE(pieces.write(kName, text_of(4000, 'a')).ok());
  api.removals = 0;
  ASSERT_TRUE(pieces.write(kName, text_of(4000, 'b')).ok());
  // The old generation's one piece, and one look each past the end of what may be left.
  EXPECT_EQ(api.removals, 4);
}

TEST(CredentialPieces, RemovalLeavesNoPieceBehindGapsIncluded) {
  FakeCredentials api;
  CredentialPieces pieces(api, "T/");
  ASSERT_TRUE(pieces.write(kName, text_of(9000, 'a')).ok());
  // Left by a clean-up that failed part-way, and by an earlier version.
  api.entries.erase("T/korvane-desktop-auth#1.2");
  api.entries["T/korvane-desktop-auth#2.5"] = "old";
  api.entries["T/korvane-desktop-auth#30"] = "older";
  ASSERT_TRUE(pieces.remove(kName).ok());
  EXPECT_TRUE(api.entries.empty());
  EXPECT_EQ(read_back(pieces), "<none>");
}

}  // namespace
}  // namespace korvane

#include "core/start_at_login.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvane {
namespace {

constexpr const char* kExe = R"(C:\Program Files\Korvane\korvane.exe)";
constexpr const char* kEntry = R"("C:\Program Files\Korvane\korvane.exe" --hidden)";

TEST(StartAtLoginCommandLine, QuotesThePathAndAddsTheHiddenFlag) {
  EXPECT_EQ(start_at_login_command_line(kExe), kEntry);
  EXPECT_EQ(start_at_login_command_line(""), "\"\" --hidden");
}

// An entry whose answers a case sets; counts the rewrites asked of it.
class ScriptedStartAtLogin : public StartAtLogin {
 public:
  Result<bool> on = Result<bool>::success(false);
  Result<bool> other = Result<bool>::success(false);
  std::optional<std::string> rewrite_error;
  int rewrites = 0;
  int enables = 0;

  Result<bool> is_enabled() override { return on; }
  Status<> enable() override {
    ++enables;
    return ok_status();
  }
  Status<> disable() override { return ok_status(); }
  Result<bool> names_other_executable() override { return other; }
  Status<> rewrite_for_this_executable() override {
    ++rewrites;
    if (rewrite_error) return Status<>::failure(*rewrite_error);
    return ok_status();
  }
};

TEST(FollowRunningExecutable, RewritesOnlyAnEntryThatIsOnAndStartsAnotherCopy) {
  struct Case {
    const char* name;
    Result<bool> on;
    Result<bool> other;
    std::optional<std::string> rewrite_error;
    int rewrites;
    std::optional<std::string> error;  // nullopt: succeeds
  };
  const auto yes = Result<bool>::success(true);
  const auto no = Result<bool>::success(false);
  const Case cases[] = {
      {"off, naming another copy: left off", no, yes, std::nullopt, 0, std::nullopt},
      {"on, this copy's: untouched", yes, no, std::nullopt, 0, std::nullopt},
      {"on, another copy's: rewritten", yes, yes, std::nullopt, 1, std::nullopt},
      {"the rewrite refused", yes, yes, "access denied", 1, "access denied"},
      {"unreadable entry", Result<bool>::failure("cannot read"), yes, std::nullopt, 0,
       "cannot read"},
      {"its program unreadable", yes, Result<bool>::failure("bad Exec"), std::nullopt, 0,
       "bad Exec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStartAtLogin entry;
    entry.on = c.on;
    entry.other = c.other;
    entry.rewrite_error = c.rewrite_error;
    const Status<> status = follow_running_executable(entry);
    EXPECT_EQ(entry.rewrites, c.rewrites);
    EXPECT_EQ(entry.enables, 0);
    ASSERT_EQ(status.ok(), !c.error);
    if (c.error) {
      EXPECT_EQ(status.error(), *c.error);
    }
  }
}

// A component that cannot tell which program its entry starts is never rewritten.
class PlainStartAtLogin : public StartAtLogin {
 public:
  int enables = 0;
  Result<bool> is_enabled() override { return Result<bool>::success(true); }
  Status<> enable() override {
    ++enables;
    return ok_status();
  }
  Status<> disable() override { return ok_status(); }
};

TEST(FollowRunningExecutable, AnEntryThatCannotTellIsTakenAsThisOnes) {
  PlainStartAtLogin entry;
  EXPECT_TRUE(follow_running_executable(entry).ok());
  EXPECT_EQ(entry.enables, 0);
}

}  // namespace
}  // namespace korvane

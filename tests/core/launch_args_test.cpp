#include "core/launch_args.h"

#include <gtest/gtest.h>

#include "core/identity.h"

namespace korvane {
namespace {

TEST(HasHiddenFlag, OnlyTheWholeExactArgument) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  };
  const Case cases[] = {
      {{}, false},
      {{"--hidden"}, true},
      {{"--verbose", "--hidden", "x"}, true},
      {{"--Hidden"}, false},
      {{"--HIDDEN"}, false},
      {{"--hidden=1"}, false},
      {{"--hidden "}, false},
      {{" --hidden"}, false},
      {{"-hidden"}, false},
      {{"hidden"}, false},
      {{"--hidden-extra"}, false},
      {{"--", "hidden"}, false},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& arg : c.args) joined += "[" + arg + "]";
    EXPECT_EQ(has_hidden_flag(c.args), c.hidden) << joined;
  }
}

TEST(LaunchAnswer, VersionAndHelpAnswerEveryOtherLineStarts) {
  const std::string version = "Korvane " + std::string(kIdentity.version) + "\n";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> answer;  // "help" stands for the usage text
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"--hidden"}, std::nullopt},
      {{"--version"}, version},
      {{"--hidden", "--version"}, version},
      {{"--help"}, "help"},
      {{"--version", "--help"}, version},
      {{"--help", "--version"}, "help"},
      {{"--Version"}, std::nullopt},
      {{"-version"}, std::nullopt},
      {{"--version=1"}, std::nullopt},
      {{"-h"}, std::nullopt},
      {{"--helpme"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& arg : c.args) joined += "[" + arg + "]";
    const auto answer = launch_answer(c.args);
    ASSERT_EQ(answer.has_value(), c.answer.has_value()) << joined;
    if (!answer) continue;
    if (c.answer == "help") {
      EXPECT_TRUE(answer->starts_with("Usage: korvane [--hidden]\n")) << joined;
      for (const char* flag : {"--hidden", "--help", "--version"})
        EXPECT_NE(answer->find(std::string("\n  ") + flag), std::string::npos) << flag;
    } else {
      EXPECT_EQ(*answer, *c.answer) << joined;
    }
  }
}

}  // namespace
}  // namespace korvane

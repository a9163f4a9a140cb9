#include "core/launch_args.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvane

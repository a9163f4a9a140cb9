#pragma once

// A very small check harness for the programs that Wine runs: the cross build has no GoogleTest.
// Each check prints one line, "ok" or "FAIL" with what was seen; finish() gives the exit code.

#include <cstdio>
#include <string>
#include <string_view>

namespace korvane::wine_test {

class Checks {
 public:
  // Records one outcome; `seen` is printed on failure to show what came instead.
  bool expect(bool passed, std::string_view what, std::string_view seen = {}) {
    if (passed) {
      std::printf("ok   %.*s\n", static_cast<int>(what.size()), what.data());
    } else {
      ++failures_;
      std::printf("FAIL %.*s", static_cast<int>(what.size()), what.data());
      if (!seen.empty()) std::printf("  [seen: %.*s]", static_cast<int>(seen.size()), seen.data());
      std::printf("\n");
    }
    std::fflush(stdout);
    return passed;
  }

  // A check whose precondition this machine cannot give: said as a skip, with why, never "ok".
  void skip(std::string_view what, std::string_view why) {
    ++skipped_;
    std::printf("skip %.*s  [%.*s]\n", static_cast<int>(what.size()), what.data(),
                static_cast<int>(why.size()), why.data());
    std::fflush(stdout);
  }

  bool equal(std::string_view what, std::string_view seen, std::string_view wanted) {
    return expect(seen == wanted, what, std::string(seen) + " != " + std::string(wanted));
  }

  // A failure that stops the program's checks early, e.g. a process that would not start.
  int abort(std::string_view what) {
    expect(false, what);
    return finish();
  }

  int finish() const {
    std::printf("%s: %d failed, %d skipped\n", failures_ == 0 ? "passed" : "FAILED", failures_,
                skipped_);
    return failures_ == 0 ? 0 : 1;
  }

 private:
  int failures_ = 0;
  int skipped_ = 0;
};

}  // namespace korvane::wine_test

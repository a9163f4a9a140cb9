#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/secret_store.h"

namespace korvane::testing {

// A credential store in memory; `error`, when set, is what every call but unlock fails with (a
// locked or missing store). With `hold` set, calls answer only when the test runs `release()`, as
// calls waiting on an unlock prompt do.
class MemorySecretStore : public SecretStore {
 public:
  void read(std::string_view name, ReadDone done) override {
    answer([this, name = std::string(name), done = std::move(done)] {
      if (error) return done(Result<std::optional<std::string>>::failure(*error));
      const auto found = entries.find(name);
      if (found == entries.end())
        return done(Result<std::optional<std::string>>::success(std::nullopt));
      done(Result<std::optional<std::string>>::success(found->second));
    });
  }
  void write(std::string_view name, std::string_view value, Done done) override {
    answer([this, name = std::string(name), value = std::string(value), done = std::move(done)] {
      if (error) return done(Status<>::failure(*error));
      entries[name] = value;
      done(ok_status());
    });
  }
  void remove(std::string_view name, Done done) override {
    answer([this, name = std::string(name), done = std::move(done)] {
      if (error) return done(Status<>::failure(*error));
      entries.erase(name);
      done(ok_status());
    });
  }

  // As a prompt the user answers: `unlock_error`, when set, is the failure; otherwise `unlocks`
  // says whether the user unlocked (which clears `error`) or dismissed the prompt.
  void unlock(UnlockDone done) override {
    answer([this, done = std::move(done)] {
      if (unlock_error) return done(Result<bool>::failure(*unlock_error));
      if (unlocks) error.reset();
      done(Result<bool>::success(unlocks));
    });
  }

  // Answers every held call, oldest first.
  void release() {
    auto calls = std::exchange(held_, {});
    for (auto& call : calls) call();
  }

  std::map<std::string, std::string> entries;
  std::optional<std::string> error;
  std::optional<std::string> unlock_error;
  bool unlocks = true;
  bool hold = false;

 private:
  void answer(std::function<void()> call) {
    if (hold)
      held_.push_back(std::move(call));
    else
      call();
  }

  std::vector<std::function<void()>> held_;
};

}  // namespace korvane::testing

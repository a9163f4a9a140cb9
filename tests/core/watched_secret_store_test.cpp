#include "core/watched_secret_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "memory_secret_store.h"

namespace korvane {
namespace {

// What the tray is told over a run of store answers: only the changes.
TEST(WatchedSecretStore, TellsWhenTheStoreStartsAndStopsWaitingForAnUnlock) {
  struct Step {
    const char* call;                  // read, write, remove, unlock
    std::optional<std::string> error;  // what the store fails calls with from this step on
    bool unlocks = true;
  };
  const struct {
    const char* what;
    std::vector<Step> steps;
    std::vector<bool> told;
  } cases[] = {
      {"an answering store says nothing", {{"read", {}}, {"write", {}}, {"remove", {}}}, {}},
      {"locked, then unlocked by another program",
       {{"read", "locked: the keyring is locked"}, {"read", "locked: x"}, {"read", {}}},
       {true, false}},
      {"a dismissed prompt and one nobody answered wait too",
       {{"read", "cancelled: dismissed"}, {"write", "timeout: no answer"}},
       {true}},
      {"the unlock dismissed, then answered",
       {{"read", "locked: x"}, {"unlock", "locked: x", false}, {"unlock", "locked: x", true}},
       {true, false}},
      {"no store at all, or a refusal, is nothing to unlock",
       {{"read", "unavailable: no service"}, {"read", "locked: x"}, {"write", "refused: full"}},
       {true, false}},
      {"a text of no known kind counts as a refusal", {{"remove", "the bus went away"}}, {}},
  };
  for (const auto& c : cases) {
    auto memory = std::make_unique<testing::MemorySecretStore>();
    testing::MemorySecretStore& inner = *memory;
    std::vector<bool> told;
    WatchedSecretStore store(std::move(memory), [&told](bool waits) { told.push_back(waits); });
    for (const Step& step : c.steps) {
      inner.error = step.error;
      inner.unlocks = step.unlocks;
      const std::string call = step.call;
      if (call == "read") store.read("korvane-desktop-auth", [](auto) {});
      if (call == "write") store.write("korvane-desktop-auth", "v", [](auto) {});
      if (call == "remove") store.remove("korvane-desktop-auth", [](auto) {});
      if (call == "unlock") store.unlock([](auto) {});
    }
    EXPECT_EQ(told, c.told) << c.what;
  }
}

}  // namespace
}  // namespace korvane

#include "platform/windows/registry_start_at_login.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>

#include "fake_registry.h"

namespace korvane {
namespace {

using testing::FakeHive;
using testing::FakeRegistry;
using testing::kAccessDeniedText;

constexpr const char* kExe = R"(C:\Program Files\Korvane\korvane.exe)";
constexpr const char* kEntry = R"("C:\Program Files\Korvane\korvane.exe" --hidden)";

// An approval record the system writes when the user switches the entry off: a marker and the
// time it was switched off.
const std::vector<std::uint8_t> kSwitchedOff{3,    0,    0,    0,    0x9a, 0x1f,
                                             0x3c, 0x55, 0x21, 0xd7, 0xda, 0x01};
// A marker that says off, but no time: only the time counts.
const std::vector<std::uint8_t> kMarkerOnly{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// An ordinary user: the machine-wide hive refuses writes.
void ordinary_user(FakeRegistry& registry) {
  registry.machine.deny_writes = true;
}

TEST(ApprovalRecord, OnlyTheLastEightBytesTell) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> record;
    bool off;
  };
  const Case cases[] = {
      {"approved", approved_record(), false},
      {"switched off with a time", kSwitchedOff, true},
      {"off marker without a time", kMarkerOnly, false},
      {"empty", {}, false},
      {"short, all zero", {0, 0, 0}, false},
      {"short, not zero", {0, 1, 0}, true},
      {"time in the last byte only", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
      {"non-zero before the last eight", {2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(approval_record_is_off(c.record), c.off) << c.name;
  }
  EXPECT_EQ(approved_record(), (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

struct ChangeCase {
  const char* name;
  std::function<void(FakeRegistry&)> setup;
  std::optional<std::string> error;  // nullopt: succeeds
  std::function<void(const FakeRegistry&)> check;
};

void run_cases(std::span<const ChangeCase> cases,
               const std::function<Status<>(RegistryStartAtLogin&)>& change) {
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRegistry registry;
    c.setup(registry);
    RegistryStartAtLogin start_at_login(registry, kExe);
    const auto status = change(start_at_login);
    ASSERT_EQ(status.ok(), !c.error);
    if (c.error) {
      EXPECT_EQ(status.error(), *c.error);
    }
    c.check(registry);
  }
}

TEST(RegistryStartAtLogin, Enable) {
  const ChangeCase cases[] = {
      {"ordinary user writes the user's Run value", ordinary_user, std::nullopt,
       [](const FakeRegistry& r) {
         EXPECT_EQ(r.user.run.at("Korvane"), kEntry);
         EXPECT_TRUE(r.machine.run.empty());
       }},
      {"elevated process writes the machine-wide value", [](FakeRegistry&) {}, std::nullopt,
       [](const FakeRegistry& r) {
         EXPECT_EQ(r.machine.run.at("Korvane"), kEntry);
         EXPECT_TRUE(r.user.run.empty());
       }},
      {"an entry switched off in the user's list is approved again",
       [](FakeRegistry& r) {
         ordinary_user(r);
         r.user.has_approval_list = true;
         r.user.approval["Korvane"] = kSwitchedOff;
       },
       std::nullopt,
       [](const FakeRegistry& r) { EXPECT_EQ(r.user.approval.at("Korvane"), approved_record()); }},
      {"only the written hive's list is touched",
       [](FakeRegistry& r) {
         ordinary_user(r);
         r.machine.has_approval_list = true;
         r.user.has_approval_list = true;
       },
       std::nullopt,
       [](const FakeRegistry& r) {
         EXPECT_TRUE(r.machine.approval.empty());
         EXPECT_EQ(r.user.approval.at("Korvane"), approved_record());
       }},
      {"no approval list: none is created", ordinary_user, std::nullopt,
       [](const FakeRegistry& r) {
         EXPECT_FALSE(r.user.has_approval_list);
         EXPECT_TRUE(r.user.approval.empty());
       }},
      {"a machine-wide failure other than access is not passed over",
       [](FakeRegistry& r) { r.machine.broken = "The system cannot find the file specified."; },
       "The system cannot find the file specified.",
       [](const FakeRegistry& r) { EXPECT_TRUE(r.user.run.empty()); }},
      {"both hives refuse",
       [](FakeRegistry& r) {
         r.machine.deny_writes = true;
         r.user.deny_writes = true;
       },
       kAccessDeniedText, [](const FakeRegistry&) {}},
  };
  run_cases(cases, &RegistryStartAtLogin::enable);
}

TEST(RegistryStartAtLogin, AtStartAValueLeftOnForAnotherCopyIsWrittenForThisOne) {
  constexpr const char* kOther = R"("C:\Users\me\src\korvane\build\korvane.exe" --hidden)";
  const ChangeCase cases[] = {
      {"the user's value names another copy",
       [&](FakeRegistry& r) {
         ordinary_user(r);
         r.user.run["Korvane"] = kOther;
       },
       std::nullopt, [](const FakeRegistry& r) { EXPECT_EQ(r.user.run.at("Korvane"), kEntry); }},
      {"both hives name another copy: both are rewritten, none is added",
       [&](FakeRegistry& r) {
         r.machine.run["Korvane"] = kOther;
         r.user.run["Korvane"] = kOther;
       },
       std::nullopt,
       [](const FakeRegistry& r) {
         EXPECT_EQ(r.machine.run.at("Korvane"), kEntry);
         EXPECT_EQ(r.user.run.at("Korvane"), kEntry);
       }},
      {"the same path in another case is this copy's",
       [](FakeRegistry& r) {
         r.user.run["Korvane"] = R"("c:\program files\korvane\KORVANE.EXE" --hidden)";
         r.user.deny_writes = true;
       },
       std::nullopt, [](const FakeRegistry&) {}},
      {"another copy's value switched off in the system's settings stays as it is",
       [&](FakeRegistry& r) {
         r.user.run["Korvane"] = kOther;
         r.user.has_approval_list = true;
         r.user.approval["Korvane"] = kSwitchedOff;
       },
       std::nullopt, [&](const FakeRegistry& r) { EXPECT_EQ(r.user.run.at("Korvane"), kOther); }},
      {"off: nothing is written", [](FakeRegistry&) {}, std::nullopt,
       [](const FakeRegistry& r) {
         EXPECT_TRUE(r.machine.run.empty());
         EXPECT_TRUE(r.user.run.empty());
       }},
      {"an ordinary user cannot mend a machine-wide value",
       [&](FakeRegistry& r) {
         ordinary_user(r);
         r.machine.run["Korvane"] = kOther;
       },
       kAccessDeniedText,
       [&](const FakeRegistry& r) {
         EXPECT_EQ(r.machine.run.at("Korvane"), kOther);
         EXPECT_TRUE(r.user.run.empty()) << "no second entry beside the one it cannot mend";
       }},
  };
  run_cases(cases, [](RegistryStartAtLogin& s) { return follow_running_executable(s); });
}

TEST(RegistryStartAtLogin, Disable) {
  const ChangeCase cases[] = {
      {"deletes from both hives",
       [](FakeRegistry& r) {
         r.machine.run["Korvane"] = kEntry;
         r.user.run["Korvane"] = kEntry;
       },
       std::nullopt,
       [](const FakeRegistry& r) {
         EXPECT_TRUE(r.machine.run.empty());
         EXPECT_TRUE(r.user.run.empty());
       }},
      {"a machine-wide refusal is tolerated",
       [](FakeRegistry& r) {
         ordinary_user(r);
         r.user.run["Korvane"] = kEntry;
       },
       std::nullopt, [](const FakeRegistry& r) { EXPECT_TRUE(r.user.run.empty()); }},
      {"other values are left alone",
       [](FakeRegistry& r) {
         r.user.run["Korvane"] = kEntry;
         r.user.run["Other"] = "other.exe";
       },
       std::nullopt, [](const FakeRegistry& r) { EXPECT_EQ(r.user.run.count("Other"), 1u); }},
      {"nothing to delete", [](FakeRegistry&) {}, std::nullopt, [](const FakeRegistry&) {}},
      {"a machine-wide failure other than access",
       [](FakeRegistry& r) { r.machine.broken = "The RPC server is unavailable."; },
       "The RPC server is unavailable.", [](const FakeRegistry&) {}},
      {"the user's hive refuses",
       [](FakeRegistry& r) {
         r.user.run["Korvane"] = kEntry;
         r.user.deny_writes = true;
       },
       kAccessDeniedText, [](const FakeRegistry&) {}},
  };
  run_cases(cases, &RegistryStartAtLogin::disable);
}

TEST(RegistryStartAtLogin, Query) {
  struct Case {
    const char* name;
    std::function<void(FakeRegistry&)> setup;
    std::optional<bool> enabled;  // nullopt: fails
  };
  const auto user_value = [](FakeRegistry& r) { r.user.run["Korvane"] = kEntry; };
  const Case cases[] = {
      {"no value anywhere", [](FakeRegistry&) {}, false},
      {"another program's value only", [](FakeRegistry& r) { r.user.run["Other"] = kEntry; },
       false},
      {"user's value, no approval list", user_value, true},
      {"user's value, list without a record",
       [&](FakeRegistry& r) {
         user_value(r);
         r.user.has_approval_list = true;
       },
       true},
      {"user's value, approved",
       [&](FakeRegistry& r) {
         user_value(r);
         r.user.has_approval_list = true;
         r.user.approval["Korvane"] = approved_record();
       },
       true},
      {"user's value, switched off in the system's settings",
       [&](FakeRegistry& r) {
         user_value(r);
         r.user.has_approval_list = true;
         r.user.approval["Korvane"] = kSwitchedOff;
       },
       false},
      {"user's value, off marker without a time",
       [&](FakeRegistry& r) {
         user_value(r);
         r.user.has_approval_list = true;
         r.user.approval["Korvane"] = kMarkerOnly;
       },
       true},
      {"a record in the other hive's list does not count",
       [&](FakeRegistry& r) {
         user_value(r);
         r.machine.has_approval_list = true;
         r.machine.approval["Korvane"] = kSwitchedOff;
       },
       true},
      {"machine-wide value switched off, user's value on",
       [&](FakeRegistry& r) {
         r.machine.run["Korvane"] = kEntry;
         r.machine.has_approval_list = true;
         r.machine.approval["Korvane"] = kSwitchedOff;
         user_value(r);
       },
       true},
      {"machine-wide value only", [](FakeRegistry& r) { r.machine.run["Korvane"] = kEntry; }, true},
      {"a value in a hive that refuses writes still counts",
       [&](FakeRegistry& r) {
         ordinary_user(r);
         r.machine.run["Korvane"] = kEntry;
       },
       true},
      {"registry failure", [](FakeRegistry& r) { r.user.broken = "The handle is invalid."; },
       std::nullopt},
  };
  for (const Case& c : cases) {
    FakeRegistry registry;
    c.setup(registry);
    RegistryStartAtLogin start_at_login(registry, kExe);
    const auto enabled = start_at_login.is_enabled();
    ASSERT_EQ(enabled.ok(), c.enabled.has_value()) << c.name;
    if (c.enabled) {
      EXPECT_EQ(enabled.value(), *c.enabled) << c.name;
    } else {
      EXPECT_EQ(enabled.error(), "The handle is invalid.") << c.name;
    }
  }
}

TEST(RegistryStartAtLogin, UserSwitchesOffThenTheUiEnablesAgain) {
  FakeRegistry registry;
  ordinary_user(registry);
  registry.user.has_approval_list = true;
  RegistryStartAtLogin start_at_login(registry, kExe);

  ASSERT_TRUE(start_at_login.enable());
  EXPECT_TRUE(start_at_login.is_enabled().value());

  registry.user.approval["Korvane"] = kSwitchedOff;  // the system's start-up settings
  EXPECT_FALSE(start_at_login.is_enabled().value());

  ASSERT_TRUE(start_at_login.enable());
  EXPECT_TRUE(start_at_login.is_enabled().value());

  ASSERT_TRUE(start_at_login.disable());
  EXPECT_FALSE(start_at_login.is_enabled().value());
  EXPECT_TRUE(registry.user.run.empty());
}

}  // namespace
}  // namespace korvane

// Start at login against the real registry of the Wine prefix: the commands through the host's
// own bridge (checked with reg.exe as an outsider sees it), the start-up approval records and
// error texts. Wine refuses no registry access to its user, whatever a key's security says, so
// the fall-back to the user's hive after a machine-wide refusal cannot be provoked here; the
// core's tests cover it with a fake store.

#include <windows.h>

#include <chrono>
#include <string>

#include "check.h"
#include "child_process.h"
#include "core/answer_at_once.h"
#include "core/host.h"
#include "platform/windows/process_facts.h"
#include "platform/windows/registry_start_at_login.h"
#include "platform/windows/windows_registry_store.h"
#include "platform/windows/windows_shell.h"
#include "system/windows/unique_handle.h"
#include "system/windows/wide_text.h"

namespace korvane::wine_test {
namespace {

using testing::answer_at_once;

using std::chrono::milliseconds;

constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApprovalKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// A private place for the checks that need keys of their own; never created.
const RegistryPaths kTestPaths{.run = L"SOFTWARE\\KorvaneChecks\\Run",
                               .approval = L"SOFTWARE\\KorvaneChecks\\Approved"};

std::string dispatch(const Host& host, std::string_view command) {
  const CommandAnswer answer = answer_at_once(host.bridge(), command, "{}");
  return (answer.ok ? "" : "error: ") + answer.text;
}

// The data of the value "Korvane" as reg.exe prints it, or nullopt when reg.exe finds none.
std::optional<std::string> reg_query(const wchar_t* hive_name) {
  const std::wstring command =
      L"reg.exe query \"" + std::wstring(hive_name) + L"\\" + kRunKey + L"\" /v Korvane";
  const std::optional<CapturedRun> run = run_captured(command, milliseconds(20000));
  if (!run || run->exit_code != 0) return std::nullopt;
  const std::string marker = "REG_SZ";
  const std::size_t at = run->output.find(marker);
  if (at == std::string::npos) return std::nullopt;
  std::size_t begin = run->output.find_first_not_of(' ', at + marker.size());
  std::size_t end = run->output.find_first_of("\r\n", begin);
  return run->output.substr(begin, end == std::string::npos ? end : end - begin);
}

void check_commands_through_bridge(Checks& checks) {
  auto parts = windows_host_parts();
  if (!checks.expect(parts.ok(), "the host services come up")) return;
  const Host host(std::move(parts).value());
  const std::string exe_path = running_executable_path().value_or("");
  const std::string wanted = "\"" + exe_path + "\" --hidden";

  checks.equal("disable answers null", dispatch(host, "plugin:autostart|disable"), "null");
  checks.equal("is_enabled answers false when disabled",
               dispatch(host, "plugin:autostart|is_enabled"), "false");
  checks.equal("enable answers null", dispatch(host, "plugin:autostart|enable"), "null");
  checks.equal("is_enabled answers true when enabled",
               dispatch(host, "plugin:autostart|is_enabled"), "true");
  // Wine grants every write, so the machine-wide value is the one written here.
  const std::optional<std::string> machine = reg_query(L"HKLM");
  const std::optional<std::string> user = reg_query(L"HKCU");
  checks.equal("reg.exe sees the quoted path and --hidden",
               machine ? *machine : user.value_or("<no value>"), wanted);
  checks.equal("disable answers null again", dispatch(host, "plugin:autostart|disable"), "null");
  checks.expect(!reg_query(L"HKLM") && !reg_query(L"HKCU"), "the value is gone from both hives");
  checks.equal("is_enabled is false again", dispatch(host, "plugin:autostart|is_enabled"), "false");
}

UniqueRegistryKey create_key(HKEY root, const std::wstring& path) {
  HKEY raw = nullptr;
  RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &raw, nullptr);
  return UniqueRegistryKey(raw);
}

void check_approval_records(Checks& checks) {
  WindowsRegistryStore store;
  RegistryStartAtLogin start(store, "C:\\Program Files\\Korvane\\korvane.exe");
  // A fresh prefix has no approval list; the system makes it when the user first visits the
  // start-up settings.
  create_key(HKEY_LOCAL_MACHINE, kApprovalKey);
  checks.expect(start.enable().ok(), "enable with an approval list");
  const auto record = store.approval_record(Hive::kMachine, "Korvane");
  checks.expect(record.ok() && record.value() == approved_record(),
                "enable writes an approved record");

  const std::vector<std::uint8_t> switched_off{3, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 1, 2, 3, 4};
  checks.expect(store.set_approval_record(Hive::kMachine, "Korvane", switched_off).ok(),
                "write a switched-off record as the start-up settings do");
  const auto off = start.is_enabled();
  checks.expect(off.ok() && !off.value(), "switched off in the settings: is_enabled is false");
  checks.expect(start.enable().ok(), "enable again");
  const auto on = start.is_enabled();
  checks.expect(on.ok() && on.value(), "enabling again switches it back on");
  checks.expect(start.disable().ok(), "disable");
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kApprovalKey);
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kApprovalKey);
}

void check_error_texts(Checks& checks) {
  WindowsRegistryStore store(kTestPaths);
  // The approval list is the system's: a record never goes into a list that does not exist.
  const auto missing = store.set_approval_record(Hive::kUser, "Korvane", approved_record());
  const std::string text = missing.ok() ? "written" : missing.error().text;
  checks.expect(!missing.ok() &&
                    text.starts_with("cannot open HKEY_CURRENT_USER\\SOFTWARE\\"
                                     "KorvaneChecks\\Approved: ") &&
                    text.ends_with("(error 2)"),
                "a failure names the operation, the key and the system's message", text);
}

}  // namespace
}  // namespace korvane::wine_test

int wmain() {
  using namespace korvane::wine_test;
  Checks checks;
  check_commands_through_bridge(checks);
  check_approval_records(checks);
  check_error_texts(checks);
  return checks.finish();
}

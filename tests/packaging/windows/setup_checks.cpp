// KorvaneSetup.exe as a user meets it, in the build's Wine prefix: the setup's own version block
// and icon; a silent install and what it leaves (files, Start menu shortcut, the entry in the
// list of installed apps); the installed korvane.exe started hidden; start at login switched on
// for that installed program through the host's own command; then a silent uninstall, after
// which the companion has quit, nothing of it is left in the file system or the registry (as
// reg.exe sees it), and a companion started from elsewhere is still running.
// Arguments: the path of KorvaneSetup.exe and the build's bin folder.

#include <windows.h>
// After windows.h, whose types they use.
#include <shlobj.h>
#include <shobjidl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "child_process.h"
#include "core/answer_at_once.h"
#include "core/host.h"
#include "platform/windows/registry_start_at_login.h"
#include "platform/windows/tray.h"
#include "platform/windows/windows_registry_store.h"
#include "platform/windows/windows_shell.h"
#include "system/windows/wide_text.h"

namespace korvane::wine_test {
namespace {

using testing::answer_at_once;

using std::chrono::milliseconds;

constexpr milliseconds kSetupLimit(120000);
constexpr milliseconds kStartLimit(20000);
constexpr milliseconds kQuitLimit(10000);

constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Korvane";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApprovalKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

std::wstring known_folder(const KNOWNFOLDERID& id) {
  PWSTR raw = nullptr;
  std::wstring path;
  if (SHGetKnownFolderPath(id, 0, nullptr, &raw) == S_OK) path = raw;
  CoTaskMemFree(raw);
  return path;
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::uint64_t file_size(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

// Paths compare without regard to letter case, as the file system does.
std::string lower(std::wstring text) {
  CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return to_utf8(text);
}

std::optional<std::wstring> registry_text(HKEY root, const wchar_t* key, const wchar_t* name) {
  DWORD bytes = 0;
  if (RegGetValueW(root, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, key, name, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(wcslen(text.c_str()));
  return text;
}

std::optional<DWORD> registry_dword(HKEY root, const wchar_t* key, const wchar_t* name) {
  DWORD value = 0;
  DWORD bytes = sizeof(value);
  if (RegGetValueW(root, key, name, RRF_RT_REG_DWORD, nullptr, &value, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

// Whether reg.exe, the outsider's view, finds the key (and the value, when one is named).
bool reg_finds(const std::wstring& hive_and_key, const wchar_t* value = nullptr) {
  std::wstring command = L"reg.exe query \"" + hive_and_key + L"\"";
  if (value != nullptr) command += L" /v " + std::wstring(value);
  const std::optional<CapturedRun> run = run_captured(command, milliseconds(20000));
  return run && run->exit_code == 0;
}

// The file a shortcut starts, through the shell's own link object.
std::wstring shortcut_target(const std::wstring& link_path) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return L"<no shell link object>";
  }
  std::wstring target = L"<unreadable>";
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    wchar_t path[MAX_PATH] = {};
    if (SUCCEEDED(file->Load(link_path.c_str(), STGM_READ)) &&
        SUCCEEDED(link->GetPath(path, MAX_PATH, nullptr, 0))) {
      target = path;
    }
    file->Release();
  }
  link->Release();
  return target;
}

void check_setup_resources(Checks& checks, const std::wstring& setup) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(setup.c_str(), &ignored);
  std::vector<std::uint8_t> block(size);
  if (checks.expect(size > 0 && GetFileVersionInfoW(setup.c_str(), 0, size, block.data()),
                    "the setup has a version block")) {
    void* fixed = nullptr;
    UINT length = 0;
    const bool has_fixed =
        VerQueryValueW(block.data(), L"\\", &fixed, &length) && length >= sizeof(VS_FIXEDFILEINFO);
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    checks.expect(
        has_fixed && info->dwFileVersionMS == 0x00000001 && info->dwFileVersionLS == 0x00020000,
        "the setup's file version is 0.1.2.0");
    struct Translation {
      WORD language;
      WORD codepage;
    };
    void* translations = nullptr;
    if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &translations, &length) &&
        length >= sizeof(Translation)) {
      const auto* first = static_cast<const Translation*>(translations);
      wchar_t prefix[64];
      wsprintfW(prefix, L"\\StringFileInfo\\%04x%04x\\", first->language, first->codepage);
      const auto text = [&](const wchar_t* name) {
        void* value = nullptr;
        UINT chars = 0;
        const std::wstring path = prefix + std::wstring(name);
        if (!VerQueryValueW(block.data(), path.c_str(), &value, &chars) || chars == 0)
          return std::string();
        return to_utf8(std::wstring(static_cast<const wchar_t*>(value), chars - 1));
      };
      checks.equal("the setup's product name", text(L"ProductName"), "Korvane");
      checks.equal("the setup's product version", text(L"ProductVersion"), "0.1.2.0");
      checks.equal("the setup's publisher", text(L"CompanyName"), "Korvane");
    } else {
      checks.expect(false, "the setup's version block names its language");
    }
  }
  const UINT icons = ExtractIconExW(setup.c_str(), -1, nullptr, nullptr, 0);
  checks.expect(icons > 0, "the setup carries an icon");
}

struct Installed {
  std::wstring folder;
  std::wstring exe;
  std::wstring uninstaller;
  std::wstring loader;
  std::wstring shortcut;
  std::wstring link_data;
};

void check_install(Checks& checks, const Installed& at, bool build_has_loader) {
  checks.expect(exists(at.exe), "korvane.exe is installed under %LOCALAPPDATA%\\Programs\\Korvane");
  checks.expect(exists(at.uninstaller), "the uninstaller is installed beside it");
  checks.expect(exists(at.loader) == build_has_loader,
                build_has_loader ? "WebView2Loader.dll is installed beside it"
                                 : "no WebView2Loader.dll, as the build has none");
  checks.expect(exists(at.shortcut), "the Start menu has the shortcut Korvane");
  checks.equal("the shortcut starts the installed program", lower(shortcut_target(at.shortcut)),
               lower(at.exe));

  const auto text = [&](const wchar_t* name) {
    return to_utf8(registry_text(HKEY_CURRENT_USER, kUninstallKey, name).value_or(L"<none>"));
  };
  checks.equal("the installed-apps entry's name", text(L"DisplayName"), "Korvane");
  checks.equal("its version", text(L"DisplayVersion"), "0.1.2.0");
  checks.equal("its publisher", text(L"Publisher"), "Korvane");
  checks.equal("its icon", text(L"DisplayIcon"), to_utf8(at.exe) + ",0");
  checks.equal("its uninstall command", text(L"UninstallString"), to_utf8(quoted(at.uninstaller)));
  checks.equal("its silent uninstall command", text(L"QuietUninstallString"),
               to_utf8(quoted(at.uninstaller)) + " /S");
  std::uint64_t bytes = file_size(at.exe) + file_size(at.uninstaller);
  if (build_has_loader) bytes += file_size(at.loader);
  const std::optional<DWORD> kib =
      registry_dword(HKEY_CURRENT_USER, kUninstallKey, L"EstimatedSize");
  checks.expect(
      kib && *kib + 1 >= bytes / 1024 && *kib <= bytes / 1024 + 1,
      "its estimated size is the installed files' size in KiB",
      (kib ? std::to_string(*kib) : "<none>") + " for " + std::to_string(bytes) + " bytes");
}

// Stands for an ordinary user's process, whom the machine-wide hive refuses: Wine refuses no
// one, so the companion's own start-at-login logic would never write the user's records here.
class UserOnlyStore final : public RegistryStore {
 public:
  RegistryResult<std::optional<std::string>> run_value(Hive hive, std::string_view name) override {
    return real_.run_value(hive, name);
  }
  RegistryResult<std::monostate> set_run_value(Hive hive, std::string_view name,
                                               std::string_view data) override {
    if (hive == Hive::kMachine) return refused<std::monostate>();
    return real_.set_run_value(hive, name, data);
  }
  RegistryResult<std::monostate> delete_run_value(Hive hive, std::string_view name) override {
    return real_.delete_run_value(hive, name);
  }
  RegistryResult<bool> approval_list_exists(Hive hive) override {
    return real_.approval_list_exists(hive);
  }
  RegistryResult<std::optional<std::vector<std::uint8_t>>> approval_record(
      Hive hive, std::string_view name) override {
    return real_.approval_record(hive, name);
  }
  RegistryResult<std::monostate> set_approval_record(
      Hive hive, std::string_view name, const std::vector<std::uint8_t>& record) override {
    if (hive == Hive::kMachine) return refused<std::monostate>();
    return real_.set_approval_record(hive, name, record);
  }

 private:
  template <typename T>
  static RegistryResult<T> refused() {
    return RegistryResult<T>::failure(RegistryFailure{.access_denied = true, .text = "refused"});
  }
  WindowsRegistryStore real_;
};

// The approval lists exist once the system's start-up settings have been opened; a fresh
// prefix has none. Answers whether it made the key, so that it is removed again at the end.
bool ensure_key(HKEY root, const wchar_t* path) {
  HKEY raw = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_READ, nullptr, &raw, &disposition) !=
      ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(raw);
  return disposition == REG_CREATED_NEW_KEY;
}

// Start at login for the installed program, written by the same code the companion runs: once
// as Wine lets it (machine-wide), once as an ordinary user's process would (the user's hive).
void switch_on_start_at_login(Checks& checks, const Installed& at) {
  const std::string exe = to_utf8(at.exe);
  const std::string wanted = "\"" + exe + "\" --hidden";
  auto parts = windows_host_parts(exe);
  if (!checks.expect(parts.ok(), "the host's parts come up")) return;
  const Host host(std::move(parts).value());
  const CommandAnswer enabled = answer_at_once(host.bridge(), "plugin:autostart|enable", "{}");
  checks.equal("the host's enable command answers", enabled.text, "null");
  checks.equal("the machine-wide Run value starts the installed program",
               to_utf8(registry_text(HKEY_LOCAL_MACHINE, kRunKey, L"Korvane").value_or(L"<none>")),
               wanted);

  UserOnlyStore user_store;
  RegistryStartAtLogin user_start(user_store, exe);
  checks.expect(user_start.enable().ok(), "start at login enabled as an ordinary user");
  checks.equal("the user's Run value starts the installed program",
               to_utf8(registry_text(HKEY_CURRENT_USER, kRunKey, L"Korvane").value_or(L"<none>")),
               wanted);
  for (const wchar_t* hive : {L"HKCU", L"HKLM"}) {
    checks.expect(reg_finds(std::wstring(hive) + L"\\" + kApprovalKey, L"Korvane"),
                  to_utf8(hive) + " has the approval record");
  }
}

bool value_exists(HKEY root, const wchar_t* key, const wchar_t* name) {
  return RegGetValueW(root, key, name, RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// The uninstaller's last steps, as this program sees them directly.
bool uninstall_done(const Installed& at) {
  HKEY uninstall_key = nullptr;
  const bool key_left =
      RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, KEY_READ, &uninstall_key) == ERROR_SUCCESS;
  if (key_left) RegCloseKey(uninstall_key);
  bool values_left = false;
  for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    values_left = values_left || value_exists(root, kRunKey, L"Korvane") ||
                  value_exists(root, kApprovalKey, L"Korvane");
  }
  return !exists(at.folder) && !exists(at.shortcut) && !exists(at.link_data) && !key_left &&
         !values_left;
}

void check_nothing_left(Checks& checks, const Installed& at) {
  for (const auto& [path, what] :
       {std::pair{at.exe, "korvane.exe"}, std::pair{at.uninstaller, "the uninstaller"},
        std::pair{at.loader, "WebView2Loader.dll"}, std::pair{at.folder, "the install folder"},
        std::pair{at.shortcut, "the Start menu shortcut"},
        std::pair{at.link_data, "the web view's data (the link)"}}) {
    checks.expect(!exists(path), std::string(what) + " is gone", to_utf8(path));
  }
  checks.expect(!reg_finds(std::wstring(L"HKCU\\") + kUninstallKey),
                "the installed-apps entry is gone");
  for (const wchar_t* hive : {L"HKCU", L"HKLM"}) {
    for (const wchar_t* key : {kRunKey, kApprovalKey}) {
      const std::wstring where = std::wstring(hive) + L"\\" + key;
      checks.expect(!reg_finds(where, L"Korvane"), "no value Korvane in " + to_utf8(where));
    }
  }
}

std::optional<ChildProcess> start_hidden(Checks& checks, const std::wstring& exe,
                                         const std::string& what) {
  std::optional<ChildProcess> child = start_process(quoted(exe) + L" --hidden");
  const bool up =
      child &&
      wait_until(
          [&] { return find_window(child->pid, kTrayWindowClass) != nullptr || !child->running(); },
          kStartLimit) &&
      child->running();
  if (!checks.expect(up, what + " starts with --hidden and puts up its tray icon")) {
    if (child) TerminateProcess(child->process.get(), 1);
    return std::nullopt;
  }
  return child;
}

}  // namespace
}  // namespace korvane::wine_test

int wmain(int argc, wchar_t** argv) {
  using namespace korvane;
  using namespace korvane::wine_test;
  Checks checks;
  if (argc < 3) return checks.abort("usage: setup_checks <KorvaneSetup.exe> <bin folder>");
  const std::wstring setup = argv[1];
  const std::wstring bin = argv[2];
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  Installed at;
  at.folder = known_folder(FOLDERID_LocalAppData) + L"\\Programs\\Korvane";
  at.exe = at.folder + L"\\korvane.exe";
  at.uninstaller = at.folder + L"\\uninstall.exe";
  at.loader = at.folder + L"\\WebView2Loader.dll";
  at.shortcut = known_folder(FOLDERID_Programs) + L"\\Korvane.lnk";
  at.link_data = known_folder(FOLDERID_LocalAppData) + L"\\Korvane";
  if (!exists(setup)) return checks.abort("no KorvaneSetup.exe: build the target windows_setup");
  if (exists(at.folder)) return checks.abort("the prefix has an install already");

  check_setup_resources(checks, setup);
  const std::optional<CapturedRun> install =
      run_captured(wine_test::quoted(setup) + L" /S", kSetupLimit);
  if (!checks.expect(install && install->exit_code == 0, "the silent install succeeds",
                     install ? std::to_string(install->exit_code) : "did not end")) {
    return checks.finish();
  }
  check_install(checks, at, exists(bin + L"\\WebView2Loader.dll"));

  std::optional<ChildProcess> installed = start_hidden(checks, at.exe, "the installed korvane.exe");
  std::optional<ChildProcess> other =
      start_hidden(checks, bin + L"\\korvane.exe", "the build's korvane.exe");
  const bool made_user_list = ensure_key(HKEY_CURRENT_USER, kApprovalKey);
  const bool made_machine_list = ensure_key(HKEY_LOCAL_MACHINE, kApprovalKey);
  switch_on_start_at_login(checks, at);
  // What the web view would have stored; the runtime does not run under Wine. The file stays
  // open, shared with nobody, until two seconds after the program's files are gone, as the
  // web view's own processes hold theirs for a moment after the companion has ended.
  CreateDirectoryW(at.link_data.c_str(), nullptr);
  HANDLE held = CreateFileW((at.link_data + L"\\link").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ULONGLONG program_gone_at = 0;
  const auto let_go_in_time = [&] {
    if (held == INVALID_HANDLE_VALUE) return;
    if (program_gone_at == 0 && !exists(at.exe)) program_gone_at = GetTickCount64();
    if (program_gone_at != 0 && GetTickCount64() - program_gone_at >= 2000) {
      CloseHandle(held);
      held = INVALID_HANDLE_VALUE;
    }
  };

  // The uninstaller runs on from a copy of itself in the temporary folder, so the command comes
  // back at once; what it removes is watched instead, then listed item by item below.
  const std::optional<ChildProcess> uninstall =
      start_process(wine_test::quoted(at.uninstaller) + L" /S");
  checks.expect(uninstall.has_value(), "the silent uninstall starts");
  checks.expect(wait_until(
                    [&] {
                      let_go_in_time();
                      return uninstall_done(at);
                    },
                    kSetupLimit),
                "the silent uninstall finishes, the data folder once it was let go");
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  if (installed) {
    const std::optional<DWORD> code = installed->exit_code_within(kQuitLimit);
    checks.expect(code == 0u, "the running installed companion was asked to quit and ended with 0",
                  code ? std::to_string(*code) : "still running");
    if (!code) TerminateProcess(installed->process.get(), 1);
  }
  if (other) {
    checks.expect(other->running(), "a companion started from elsewhere keeps running");
    TerminateProcess(other->process.get(), 1);
  }
  check_nothing_left(checks, at);

  if (made_user_list) RegDeleteKeyW(HKEY_CURRENT_USER, kApprovalKey);
  if (made_machine_list) RegDeleteKeyW(HKEY_LOCAL_MACHINE, kApprovalKey);
  CoUninitialize();
  return checks.finish();
}

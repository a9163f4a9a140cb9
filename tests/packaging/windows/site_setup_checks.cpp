// The setup's registration of the browser extension's bridge under Wine: the silent install puts
// the bridge and its two manifests in the install folder and points each browser's registry key
// at the right one; the silent uninstall takes keys and files away again.
//
//   site_setup_checks KorvaneSetup.exe

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "check.h"
#include "child_process.h"
#include "system/windows/wide_text.h"

namespace {

using korvane::wine_test::Checks;
using namespace std::chrono_literals;

constexpr const wchar_t* kName = L"app.korvane.site_bridge";

struct Key {
  const wchar_t* path;
  const char* family;
};
constexpr Key kKeys[] = {
    {L"Software\\Google\\Chrome\\NativeMessagingHosts\\", "chromium"},
    {L"Software\\Chromium\\NativeMessagingHosts\\", "chromium"},
    {L"Software\\Microsoft\\Edge\\NativeMessagingHosts\\", "chromium"},
    {L"Software\\BraveSoftware\\Brave-Browser\\NativeMessagingHosts\\", "chromium"},
    {L"Software\\Mozilla\\NativeMessagingHosts\\", "firefox"},
};

std::wstring local_app_data() {
  PWSTR raw = nullptr;
  std::wstring path;
  if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw) == S_OK) path = raw;
  CoTaskMemFree(raw);
  return path;
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::wstring> default_value(const std::wstring& key) {
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr,
                   &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, text.data(),
                   &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  text.resize(wcslen(text.c_str()));
  return text;
}

bool key_exists(const std::wstring& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
    return false;
  RegCloseKey(opened);
  return true;
}

nlohmann::json read_json(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using korvane::to_utf8;
  Checks checks;
  if (argc != 2) return checks.abort("usage: site_setup_checks KorvaneSetup.exe");
  const std::wstring folder = local_app_data() + L"\\Programs\\Korvane";
  if (exists(folder)) return checks.abort("the prefix has an install already");
  const std::wstring bridge = folder + L"\\korvane-site-bridge.exe";

  const auto install =
      korvane::wine_test::run_captured(korvane::wine_test::quoted(argv[1]) + L" /S", 120000ms);
  if (!checks.expect(install && install->exit_code == 0, "the silent install succeeds"))
    return checks.finish();
  checks.expect(exists(bridge), "the bridge is installed beside korvane.exe");
  for (const auto& key : kKeys) {
    const std::wstring path = std::wstring(key.path) + kName;
    const auto manifest = default_value(path);
    const std::wstring wanted =
        folder + L"\\" + kName + L"." + korvane::to_wide(key.family) + L".json";
    if (!checks.expect(manifest == wanted, "HKCU\\" + to_utf8(path) + " names its manifest",
                       manifest ? to_utf8(*manifest) : "no value"))
      continue;
    const auto json = read_json(*manifest);
    checks.expect(json.is_object() && json.value("path", "") == "korvane-site-bridge.exe" &&
                      json.value("name", "") == "app.korvane.site_bridge",
                  "whose bridge is the one beside it", json.dump());
    const char* allowed =
        std::string_view(key.family) == "firefox" ? "allowed_extensions" : "allowed_origins";
    checks.expect(json.contains(allowed) && json[allowed].size() == 1,
                  std::string("with one entry in ") + allowed);
  }

  const auto uninstall = korvane::wine_test::start_process(
      korvane::wine_test::quoted(folder + L"\\uninstall.exe") + L" /S");
  checks.expect(uninstall.has_value(), "the silent uninstall starts");
  // The uninstaller runs on from a copy of itself, so its effects are waited for.
  const bool gone = korvane::wine_test::wait_until([&] { return !exists(folder); }, 120000ms);
  checks.expect(gone, "the install folder is gone, the bridge and manifests with it");
  for (const auto& key : kKeys) {
    const std::wstring path = std::wstring(key.path) + kName;
    checks.expect(!key_exists(path), "HKCU\\" + to_utf8(path) + " is gone");
  }
  return checks.finish();
}

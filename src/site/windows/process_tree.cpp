// Needs kernel32: CreateToolhelp32Snapshot, Process32FirstW/NextW, OpenProcess,
// QueryFullProcessImageNameW.

#include "site/windows/process_tree.h"

#include <windows.h>

#include <tlhelp32.h>

#include "core/sampling.h"
#include "system/windows/unique_handle.h"
#include "system/windows/wide_text.h"

namespace korvane {
namespace {

constexpr int kMaxDepth = 32;

bool is_ancestor(std::uint32_t ancestor, std::uint32_t pid) {
  for (int depth = 0; depth < kMaxDepth && pid > 4; ++depth) {
    const auto parent = windows_parent_pid(pid);
    if (!parent || *parent == 0) return false;
    if (*parent == ancestor) return true;
    pid = *parent;
  }
  return false;
}

}  // namespace

std::optional<std::uint32_t> windows_parent_pid(std::uint32_t pid) {
  HANDLE raw = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (raw == INVALID_HANDLE_VALUE) return std::nullopt;
  const UniqueKernelHandle snapshot(raw);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == pid) return entry.th32ParentProcessID;
  }
  return std::nullopt;
}

std::string windows_process_app_id(std::uint32_t pid) {
  const UniqueKernelHandle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process) return {};
  wchar_t path[1024];
  DWORD size = static_cast<DWORD>(std::size(path));
  if (!::QueryFullProcessImageNameW(process.get(), 0, path, &size)) return {};
  return app_id_from_path(to_utf8(std::wstring_view(path, size)), '\\');
}

bool windows_same_process_tree(std::uint32_t browser, std::uint32_t window) {
  // Pids 0 and 4 are the idle and system processes: nobody's browser.
  if (browser <= 4 || window <= 4) return false;
  return browser == window || is_ancestor(browser, window) || is_ancestor(window, browser);
}

ReportingBrowser windows_reporting_browser(std::uint32_t bridge_pid) {
  ReportingBrowser browser;
  auto pid = windows_parent_pid(bridge_pid);
  for (int depth = 0; pid && *pid > 4 && depth < 4; ++depth) {
    auto app_id = windows_process_app_id(*pid);
    if (app_id != "cmd.exe") {
      browser.pid = *pid;
      browser.app_id = std::move(app_id);
      return browser;
    }
    pid = windows_parent_pid(*pid);
  }
  return browser;
}

}  // namespace korvane

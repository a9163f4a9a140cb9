#include "child_process.h"

#include <thread>
#include <vector>

namespace korvane::wine_test {

std::optional<DWORD> ChildProcess::exit_code_within(std::chrono::milliseconds wait) const {
  if (WaitForSingleObject(process.get(), static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return std::nullopt;
  return code;
}

std::optional<ChildProcess> start_process(const std::wstring& command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::wstring mutable_line = command_line;
  if (!CreateProcessW(nullptr, mutable_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return std::nullopt;
  }
  CloseHandle(info.hThread);
  ChildProcess child;
  child.process.reset(info.hProcess);
  child.pid = info.dwProcessId;
  return child;
}

std::optional<CapturedRun> run_captured(const std::wstring& command_line,
                                        std::chrono::milliseconds limit) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  if (!CreatePipe(&read_raw, &write_raw, &inheritable, 0)) return std::nullopt;
  const UniqueKernelHandle read_end(read_raw);
  UniqueKernelHandle write_end(write_raw);
  SetHandleInformation(read_raw, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_raw;
  startup.hStdError = write_raw;
  PROCESS_INFORMATION info{};
  std::wstring mutable_line = command_line;
  if (!CreateProcessW(nullptr, mutable_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return std::nullopt;
  }
  CloseHandle(info.hThread);
  const UniqueKernelHandle process(info.hProcess);
  // Only the child holds the write end now, so reading ends when the child does.
  write_end.reset();

  CapturedRun run;
  std::vector<char> chunk(4096);
  DWORD got = 0;
  while (ReadFile(read_raw, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) &&
         got > 0) {
    run.output.append(chunk.data(), got);
  }
  if (WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 1);
    return std::nullopt;
  }
  GetExitCodeProcess(process.get(), &run.exit_code);
  return run;
}

HWND find_window(DWORD pid, const wchar_t* window_class) {
  HWND found = nullptr;
  while ((found = FindWindowExW(nullptr, found, window_class, nullptr)) != nullptr) {
    DWORD owner = 0;
    GetWindowThreadProcessId(found, &owner);
    if (owner == pid) return found;
  }
  return nullptr;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::wstring own_path() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return path;
}

std::wstring quoted(const std::wstring& path) {
  return L"\"" + path + L"\"";
}

}  // namespace korvane::wine_test

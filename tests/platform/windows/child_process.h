#pragma once

// Starting and watching other programs from the Wine test programs: a child process with its
// handle, its top-level windows, and a run that captures its output.

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "system/windows/unique_handle.h"

namespace korvane::wine_test {

struct ChildProcess {
  UniqueKernelHandle process;
  DWORD pid = 0;

  bool running() const { return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT; }
  // The exit code once it has ended within `wait`, otherwise nullopt.
  std::optional<DWORD> exit_code_within(std::chrono::milliseconds wait) const;
};

// Starts `command_line` (program and arguments, quoted as the program expects); the child
// shares this program's console and output.
std::optional<ChildProcess> start_process(const std::wstring& command_line);

struct CapturedRun {
  DWORD exit_code = 0;
  std::string output;  // stdout and stderr, as the program wrote them
};

// Runs a console program to its end (at most `limit`) and captures what it writes.
std::optional<CapturedRun> run_captured(const std::wstring& command_line,
                                        std::chrono::milliseconds limit);

// The first top-level window of process `pid` with window class `window_class`, or null.
HWND find_window(DWORD pid, const wchar_t* window_class);

// Polls `condition` every 50 ms, pumping this thread's messages, until it holds or `limit`
// passes. Answers whether it held.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// The full path of this program.
std::wstring own_path();

// A path in double quotes, for a command line.
std::wstring quoted(const std::wstring& path);

}  // namespace korvane::wine_test

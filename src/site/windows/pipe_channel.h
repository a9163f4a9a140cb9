#pragma once

// Needs kernel32 (overlapped named pipe I/O, events, threads).
//
// The companion's end of the browser extension's channel on Windows: a thread of its own takes
// bridges on the user's pipe (site_pipe.h), keeps each one's latest report in LatestReports, and
// tells every bridge whether the companion samples. It never blocks the window's message loop.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "site/latest_reports.h"
#include "system/windows/unique_handle.h"
#include "toolkit/result.h"

namespace korvane {

class PipeChannel {
 public:
  // Fails when the pipe cannot be made (another companion of this user has it).
  static Result<std::unique_ptr<PipeChannel>> open(std::shared_ptr<LatestReports> reports);

  // Only open() makes one; the key keeps the constructor out of other hands.
  class Key {
    friend class PipeChannel;
    Key() = default;
  };
  PipeChannel(Key, std::wstring sid, UniqueKernelHandle first, UniqueKernelHandle stop,
              UniqueKernelHandle notice, std::shared_ptr<LatestReports> reports);
  ~PipeChannel();
  PipeChannel(const PipeChannel&) = delete;
  PipeChannel& operator=(const PipeChannel&) = delete;

  // From any thread: every bridge hears the notice; reports made before it no longer count.
  void set_sampling(bool on);

 private:
  void run();

  const std::wstring sid_;
  UniqueKernelHandle first_;   // the first listening instance, handed to the thread
  UniqueKernelHandle stop_;    // manual-reset event: the end
  UniqueKernelHandle notice_;  // auto-reset event: a sampling change
  std::shared_ptr<LatestReports> reports_;
  std::atomic<bool> sampling_{false};
  std::thread thread_;  // last: started once everything above exists
};

}  // namespace korvane

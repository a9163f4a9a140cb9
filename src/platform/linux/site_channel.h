#pragma once

// Needs POSIX poll and eventfd.
//
// The companion's end of the local channel: a thread of its own accepts site bridges of this
// user on the socket, keeps each one's latest report in SiteReports, and tells every bridge
// whether the companion samples. It never touches the GTK main loop.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/site_reports.h"
#include "platform/linux/wayland/unique_fd.h"
#include "toolkit/result.h"

namespace korvane {

class SiteChannel {
 public:
  // A user runs a bridge per browser; more than this are left over from browsers gone.
  static constexpr std::size_t kMaxBridges = 32;
  // A frame begun and not finished within this is dropped with its bridge.
  static constexpr std::uint64_t kPartialFrameMs = 3000;
  // Out of file descriptors, the listener rests this long before it accepts again.
  static constexpr std::uint64_t kAcceptRestMs = 1000;

  // Listens on path; fails when the socket cannot be made (or another companion has it).
  static Result<std::unique_ptr<SiteChannel>> open(const std::filesystem::path& path,
                                                   std::shared_ptr<SiteReports> reports);
  // Only open() makes one; the key keeps the constructor out of other hands.
  class Key {
    friend class SiteChannel;
    Key() = default;
  };
  SiteChannel(Key, std::filesystem::path path, UniqueFd listener, UniqueFd wake,
              std::shared_ptr<SiteReports> reports);
  ~SiteChannel();
  SiteChannel(const SiteChannel&) = delete;
  SiteChannel& operator=(const SiteChannel&) = delete;

  // From any thread: every bridge hears the notice; reports made before it no longer count.
  void set_sampling(bool on);

 private:
  void run();

  const std::filesystem::path path_;
  UniqueFd listener_;
  UniqueFd wake_;  // eventfd: a sampling change or the end
  std::shared_ptr<SiteReports> reports_;
  std::atomic<bool> sampling_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;  // last: started once everything above exists
};

}  // namespace korvane

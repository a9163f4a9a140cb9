#pragma once

// Needs POSIX poll and eventfd.
//
// The companion's end of the local channel: a thread of its own accepts site bridges of this
// user on the socket, keeps each one's latest report in LatestReports, and tells every bridge
// whether the companion samples. It never touches the GTK main loop.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>

#include "site/latest_reports.h"
#include "system/linux/unique_fd.h"
#include "toolkit/result.h"

namespace korvane {

class SocketChannel {
 public:
  // A user runs a bridge per browser; more than this are left over from browsers gone.
  static constexpr std::size_t kMaxBridges = 32;
  // Out of file descriptors, the listener rests this long before it accepts again.
  static constexpr std::uint64_t kAcceptRestMs = 1000;

  // Listens on path; fails when the socket cannot be made (or another companion has it).
  static Result<std::unique_ptr<SocketChannel>> open(const std::filesystem::path& path,
                                                     std::shared_ptr<LatestReports> reports);
  // Only open() makes one; the key keeps the constructor out of other hands.
  class Key {
    friend class SocketChannel;
    Key() = default;
  };
  SocketChannel(Key, std::filesystem::path path, UniqueFd listener, UniqueFd wake,
                std::shared_ptr<LatestReports> reports);
  ~SocketChannel();
  SocketChannel(const SocketChannel&) = delete;
  SocketChannel& operator=(const SocketChannel&) = delete;

  // From any thread: every bridge hears the notice; reports made before it no longer count.
  void set_sampling(bool on);

 private:
  void run();

  const std::filesystem::path path_;
  UniqueFd listener_;
  UniqueFd wake_;  // eventfd: a sampling change or the end
  std::shared_ptr<LatestReports> reports_;
  std::atomic<bool> sampling_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;  // last: started once everything above exists
};

}  // namespace korvane

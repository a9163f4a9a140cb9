#pragma once

// The companion's end of the channel to its bridges, apart from sockets and pipes: which
// bridge is admitted, what each one's bytes mean, which bridge has to go, and what every bridge
// is told. Each platform's transport does the reading and writing and closes what this drops.
// One thread only: the transport's.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "site/framing.h"
#include "site/latest_reports.h"

namespace korvane {

class CompanionEnd {
 public:
  using Bridge = std::uint64_t;

  // A frame begun and not finished within this is dropped with its bridge.
  static constexpr std::uint64_t kPartialFrameMs = 3000;

  // max_bridges: how many the transport can hold at once, at least one.
  CompanionEnd(std::shared_ptr<LatestReports> reports, std::size_t max_bridges);

  struct Admitted {
    Bridge bridge = 0;
    // The oldest bridge, forgotten to make room: the transport closes it. A browser that
    // restarted has left its earlier bridge behind.
    std::optional<Bridge> dropped;
    // The frame the new bridge hears at once, while sampling is on; a bridge that cannot take
    // it is disconnected.
    std::optional<std::string> notice;
  };
  Admitted connect(const ReportingBrowser& browser);

  // What a bridge sent, in whatever pieces. False when it sent what no bridge sends: the
  // transport closes it, and what it reported no longer counts.
  bool receive(Bridge bridge, std::string_view bytes, std::uint64_t now_ms);

  // The bridge is gone (or its transport gave up on it).
  void disconnect(Bridge bridge);

  // The notice for every bridge when on differs from what they were told last; nullopt
  // otherwise. Reports made before the change no longer count. A bridge that cannot take the
  // notice is disconnected.
  std::optional<std::string> sampling(bool on);

  // The bridges that began a frame and left it unfinished for kPartialFrameMs by now_ms,
  // already forgotten: the transport closes them. A bridge writes each frame whole; one that
  // stops halfway is not a bridge that works.
  std::vector<Bridge> stalled(std::uint64_t now_ms);
  // How long the transport may wait before it calls stalled; nullopt: no limit.
  std::optional<std::uint64_t> wait_ms(std::uint64_t now_ms) const;

  std::size_t size() const { return bridges_.size(); }

 private:
  struct State {
    FrameReader reader;
    // Since when the reader holds the start of a frame whose rest has not come.
    std::optional<std::uint64_t> partial_since_ms;
  };

  const std::shared_ptr<LatestReports> reports_;
  const std::size_t max_bridges_;
  bool told_ = false;  // the notice every bridge has heard
  // Keys grow with each connection, so the first is the oldest.
  std::map<Bridge, State> bridges_;
};

}  // namespace korvane

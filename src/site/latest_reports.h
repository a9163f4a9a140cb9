#pragma once

// The companion's latest site report per connected bridge, filled by the platform's local
// channel and read by the sampling pass. Its lock is held only to copy or replace a report.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "site/join.h"

namespace korvane {

// A connected bridge as the window's view of this computer tells it.
struct BridgeConnection {
  std::string app_id;            // the browser that started it; empty when unknown
  std::uint64_t last_report_ms;  // on the monotonic clock; 0 before its first report
};

class LatestReports : public BrowserSites {
 public:
  using MonotonicMs = std::function<std::uint64_t()>;

  LatestReports(MonotonicMs clock, BrowserMatch match);

  // A bridge connected for this browser; it names no site until its first report.
  std::uint64_t connect(ReportingBrowser browser);
  // The bridge's latest report (or a repeat of it: received now).
  void report(std::uint64_t bridge, const SiteReport& report);
  // The bridge is gone: nothing it reported counts any more.
  void disconnect(std::uint64_t bridge);
  // Sampling stopped or started: reports made before then are not kept.
  void clear_reports();

  std::optional<Site> site_for(const BrowserInFront& front) override;

  // Every bridge connected now, oldest first. A report counts here also after sampling
  // stopped: the view says when the browser last reported, not whether that still holds.
  std::vector<BridgeConnection> connections();
  std::uint64_t now_ms() const { return clock_(); }

 private:
  const MonotonicMs clock_;
  const BrowserMatch match_;
  std::mutex mutex_;
  std::uint64_t next_bridge_ = 1;             // guarded by mutex_
  std::map<std::uint64_t, HeldReport> held_;  // guarded by mutex_; received_ms 0: no report yet
  std::map<std::uint64_t, std::uint64_t> last_report_ms_;  // guarded by mutex_
};

}  // namespace korvane

#include "site/latest_reports.h"

namespace korvane {

LatestReports::LatestReports(MonotonicMs clock, BrowserMatch match)
    : clock_(std::move(clock)), match_(std::move(match)) {}

std::uint64_t LatestReports::connect(ReportingBrowser browser) {
  std::lock_guard lock(mutex_);
  const auto bridge = next_bridge_++;
  // A bridge without a report yet names no site: an unfocused empty report stands for that.
  held_[bridge] = HeldReport{.browser = std::move(browser), .report = {}, .received_ms = 0};
  return bridge;
}

void LatestReports::report(std::uint64_t bridge, const SiteReport& report) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  const auto found = held_.find(bridge);
  if (found == held_.end()) return;
  found->second.report = report;
  found->second.received_ms = now;
  last_report_ms_[bridge] = now;
}

void LatestReports::disconnect(std::uint64_t bridge) {
  std::lock_guard lock(mutex_);
  held_.erase(bridge);
  last_report_ms_.erase(bridge);
}

void LatestReports::clear_reports() {
  std::lock_guard lock(mutex_);
  for (auto& [bridge, held] : held_) {
    held.report = {};
    held.received_ms = 0;
  }
}

std::vector<BridgeConnection> LatestReports::connections() {
  std::lock_guard lock(mutex_);
  std::vector<BridgeConnection> out;
  out.reserve(held_.size());
  for (const auto& [bridge, held] : held_) {
    const auto last = last_report_ms_.find(bridge);
    out.push_back({held.browser.app_id, last == last_report_ms_.end() ? 0 : last->second});
  }
  return out;
}

std::optional<Site> LatestReports::site_for(const BrowserInFront& front) {
  std::vector<HeldReport> copies;
  {
    std::lock_guard lock(mutex_);
    copies.reserve(held_.size());
    for (const auto& [bridge, held] : held_) copies.push_back(held);
  }
  return join_site(front, copies, clock_(), match_);
}

}  // namespace korvane

#include "core/site_join.h"

namespace korvane {
namespace {

bool is_front_browser(const BrowserInFront& front, const ReportingBrowser& browser,
                      const SameProcessTree& same_tree) {
  // Another program started from the browser (or the other way round) is not the browser.
  if (!browser.app_id.empty() && browser.app_id != front.app_id) return false;
  if (front.pid && browser.pid && same_tree) return same_tree(*browser.pid, *front.pid);
  return !browser.app_id.empty();
}

}  // namespace

std::optional<Site> join_site(const BrowserInFront& front, const std::vector<HeldReport>& reports,
                              std::uint64_t now_ms, const SameProcessTree& same_tree) {
  const HeldReport* latest = nullptr;
  for (const auto& held : reports) {
    if (!is_front_browser(front, held.browser, same_tree)) continue;
    if (!latest || held.received_ms >= latest->received_ms) latest = &held;
  }
  if (!latest) return std::nullopt;
  // A clock reading before the report (another thread's newer one) is as fresh as it gets.
  if (now_ms > latest->received_ms && now_ms - latest->received_ms > kSiteReportFreshMs)
    return std::nullopt;
  const auto& report = latest->report;
  if (!report.focused || !report.host) return std::nullopt;
  return Site{*report.host, report.section.value_or("")};
}

}  // namespace korvane

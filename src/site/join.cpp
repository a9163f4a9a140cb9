#include "site/join.h"

namespace korvane {
namespace {

bool is_front_browser(const BrowserInFront& front, const ReportingBrowser& browser,
                      const BrowserMatch& match, const std::optional<ProgramFile>& front_file) {
  // Another program started from the browser (or the other way round) is not the browser.
  if (!browser.app_id.empty() && browser.app_id != front.app_id) return false;
  if (front.pid) return browser.pid && match.same_tree && match.same_tree(*browser.pid, *front.pid);
  return front_file && browser.executable && *front_file == *browser.executable;
}

}  // namespace

std::optional<Site> join_site(const BrowserInFront& front, const std::vector<HeldReport>& reports,
                              std::uint64_t now_ms, const BrowserMatch& match) {
  // Looked up once for all reports, and only where no pid tells.
  std::optional<ProgramFile> front_file;
  if (!front.pid && !front.program.empty() && match.program_file && !reports.empty())
    front_file = match.program_file(front.program);
  const HeldReport* latest = nullptr;
  for (const auto& held : reports) {
    if (!is_front_browser(front, held.browser, match, front_file)) continue;
    if (!latest || held.received_ms >= latest->received_ms) latest = &held;
  }
  if (!latest) return std::nullopt;
  // A clock reading before the report (another thread's newer one) is as fresh as it gets.
  if (now_ms > latest->received_ms && now_ms - latest->received_ms > kSiteReportFreshMs)
    return std::nullopt;
  const auto& report = latest->report;
  if (!report.focused || !report.domain) return std::nullopt;
  return Site{*report.domain, report.section.value_or("")};
}

}  // namespace korvane

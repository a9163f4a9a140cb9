#include "platform/windows/windows_computer_facts.h"

#include <algorithm>
#include <string>

#include "platform/windows/windows_browsers.h"

namespace korvane {

void fill_windows_computer_facts(const std::vector<BridgeConnection>& connections,
                                 std::uint64_t now_ms, bool tray_shown, ComputerFacts& facts) {
  facts.focus_route = FocusRoute::kWindows;
  facts.idle_route = IdleRoute::kWindows;
  facts.tray = tray_shown ? TrayState::kShown : TrayState::kNoHost;
  facts.browsers.clear();
  for (const auto& connection : connections) {
    const auto known = windows_browser_name(connection.app_id);
    const std::string name = known ? std::string(*known) : connection.app_id;
    if (name.empty()) continue;
    std::optional<std::uint64_t> ago;
    if (connection.last_report_ms != 0 && now_ms >= connection.last_report_ms)
      ago = (now_ms - connection.last_report_ms) / 1000;
    const auto found = std::ranges::find(facts.browsers, name, &BrowserFact::name);
    if (found == facts.browsers.end()) {
      facts.browsers.push_back({.name = name,
                                .reach = BrowserReach::kConnected,
                                .sandbox = "",
                                .last_report_sec_ago = ago});
    } else if (ago && (!found->last_report_sec_ago || *ago < *found->last_report_sec_ago)) {
      found->last_report_sec_ago = ago;
    }
  }
}

}  // namespace korvane

#include "platform/linux/linux_computer_facts.h"

#include <algorithm>
#include <cctype>

#include "platform/linux/linux_browsers.h"
#include "platform/linux/linux_sampler.h"

namespace korvane {
namespace {

FocusRoute focus_route_of(const LinuxFactsSources& sources) {
  const std::string& name = sources.focus_route;
  if (name == kSwayRoute) return FocusRoute::kSway;
  if (name == kWlrootsRoute) return FocusRoute::kWlroots;
  if (name == kKwinRoute) return FocusRoute::kKde;
  if (name == kGnomeShellRoute) return FocusRoute::kGnomeShell;
  // Under GNOME Shell without its extension, XWayland's programs are all there is, and the
  // shell tells even them to no one: nothing in front is seen.
  if (sources.gnome_extension_off) return FocusRoute::kNone;
  if (name == kX11Route) return FocusRoute::kX11;
  return FocusRoute::kNone;
}

IdleRoute idle_route_of(const std::string& name) {
  if (name == kX11Route) return IdleRoute::kX11;
  if (name == kExtIdleRoute) return IdleRoute::kWayland;
  if (name == kKwinIdleRoute) return IdleRoute::kKde;
  if (name == kMutterIdleRoute) return IdleRoute::kGnome;
  return IdleRoute::kNone;
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "ubuntu:GNOME" names GNOME last; the last of the list is the desktop itself.
std::string desktop_of(const std::string& current_desktop) {
  const auto colon = current_desktop.rfind(':');
  return lower(colon == std::string::npos ? current_desktop : current_desktop.substr(colon + 1));
}

std::string browser_name_of(const std::string& app_id) {
  const auto name = linux_browser_name(lower(app_id));
  return name ? std::string(*name) : app_id;
}

std::vector<BrowserFact> browsers_of(const LinuxFactsSources& sources) {
  std::vector<BrowserFact> browsers;
  auto listed = [&](const std::string& name) {
    return std::ranges::find(browsers, name, &BrowserFact::name) != browsers.end();
  };
  // A browser with a bridge connected now is connected, whatever else is known of it; with
  // two windows' bridges, the latest report counts.
  for (const auto& connection : sources.connections) {
    const std::string name = browser_name_of(connection.app_id);
    if (name.empty()) continue;
    std::optional<std::uint64_t> ago;
    if (connection.last_report_ms != 0 && sources.now_ms >= connection.last_report_ms)
      ago = (sources.now_ms - connection.last_report_ms) / 1000;
    const auto found = std::ranges::find(browsers, name, &BrowserFact::name);
    if (found == browsers.end()) {
      browsers.push_back({.name = name,
                          .reach = BrowserReach::kConnected,
                          .sandbox = "",
                          .last_report_sec_ago = ago});
    } else if (ago && (!found->last_report_sec_ago || *ago < *found->last_report_sec_ago)) {
      found->last_report_sec_ago = ago;
    }
  }
  for (const auto& name : sources.registered) {
    if (listed(name)) continue;
    browsers.push_back({.name = name,
                        .reach = BrowserReach::kRegistered,
                        .sandbox = "",
                        .last_report_sec_ago = std::nullopt});
  }
  for (const auto& sandboxed : sources.sandboxed) {
    const std::string name = browser_name_of(sandboxed.id);
    browsers.push_back({.name = name,
                        .reach = BrowserReach::kSandboxed,
                        .sandbox = sandboxed.sandbox,
                        .last_report_sec_ago = std::nullopt});
  }
  return browsers;
}

}  // namespace

void fill_linux_computer_facts(const LinuxFactsSources& sources, ComputerFacts& facts) {
  facts.desktop = desktop_of(sources.desktop);
  facts.focus_route = focus_route_of(sources);
  if (sources.gnome_extension_off) {
    facts.focus_problem = sources.gnome_extension_on_at_next_login
                              ? FocusProblem::kGnomeExtensionNextLogin
                              : FocusProblem::kGnomeExtensionOff;
  } else if (sources.wayland && facts.focus_route == FocusRoute::kX11) {
    facts.focus_problem = FocusProblem::kXWaylandOnly;
  }
  facts.idle_route = idle_route_of(sources.idle_route);
  facts.browsers = browsers_of(sources);
  facts.tray = sources.tray_host ? TrayState::kShown : TrayState::kNoHost;
}

}  // namespace korvane

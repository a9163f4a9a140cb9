#include "core/computer_facts.h"

#include "core/tray_config.h"

namespace korvane {
namespace {

const char* word(FocusRoute route) {
  switch (route) {
    case FocusRoute::kNone:
      return nullptr;
    case FocusRoute::kX11:
      return "x11";
    case FocusRoute::kGnomeShell:
      return "gnome-shell";
    case FocusRoute::kKde:
      return "kde";
    case FocusRoute::kSway:
      return "sway";
    case FocusRoute::kWlroots:
      return "wlroots";
    case FocusRoute::kWindows:
      return "windows";
  }
  return nullptr;
}

const char* word(FocusProblem problem) {
  switch (problem) {
    case FocusProblem::kNone:
      return nullptr;
    case FocusProblem::kGnomeExtensionOff:
      return "gnome-extension-off";
    case FocusProblem::kGnomeExtensionNextLogin:
      return "gnome-extension-next-login";
    case FocusProblem::kXWaylandOnly:
      return "xwayland-only";
  }
  return nullptr;
}

const char* word(IdleRoute route) {
  switch (route) {
    case IdleRoute::kNone:
      return nullptr;
    case IdleRoute::kX11:
      return "x11";
    case IdleRoute::kWayland:
      return "wayland";
    case IdleRoute::kKde:
      return "kde";
    case IdleRoute::kGnome:
      return "gnome";
    case IdleRoute::kWindows:
      return "windows";
  }
  return nullptr;
}

const char* word(BrowserReach reach) {
  switch (reach) {
    case BrowserReach::kConnected:
      return "connected";
    case BrowserReach::kRegistered:
      return "registered";
    case BrowserReach::kSandboxed:
      return "sandboxed";
  }
  return "registered";
}

const char* word(SecretStoreState state) {
  switch (state) {
    case SecretStoreState::kUnknown:
      return nullptr;
    case SecretStoreState::kSystem:
      return "system";
    case SecretStoreState::kLocked:
      return "locked";
    case SecretStoreState::kNone:
      return "none";
  }
  return nullptr;
}

const char* word(StartAtLoginState state) {
  switch (state) {
    case StartAtLoginState::kUnknown:
      return nullptr;
    case StartAtLoginState::kOn:
      return "on";
    case StartAtLoginState::kOff:
      return "off";
    case StartAtLoginState::kMended:
      return "mended";
  }
  return nullptr;
}

const char* word(TrayState state) {
  return state == TrayState::kNoHost ? "no-host" : "shown";
}

// A word, or null for an absent value.
nlohmann::ordered_json wire(const char* text) {
  if (text == nullptr) return nullptr;
  return text;
}

nlohmann::ordered_json browser_json(const BrowserFact& browser) {
  nlohmann::ordered_json out;
  out["name"] = browser.name;
  out["reach"] = word(browser.reach);
  out["sandbox"] = browser.sandbox.empty() ? nlohmann::ordered_json(nullptr)
                                           : nlohmann::ordered_json(browser.sandbox);
  out["lastReportSecAgo"] = browser.last_report_sec_ago
                                ? nlohmann::ordered_json(*browser.last_report_sec_ago)
                                : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace

nlohmann::ordered_json computer_facts_json(const ComputerFacts& facts) {
  nlohmann::ordered_json out;
  out["platform"] = facts.platform;
  out["desktop"] = facts.desktop;
  out["focusRoute"] = wire(word(facts.focus_route));
  out["focusProblem"] = wire(word(facts.focus_problem));
  out["idleRoute"] = wire(word(facts.idle_route));
  out["browsers"] = nlohmann::ordered_json::array();
  for (const auto& browser : facts.browsers) out["browsers"].push_back(browser_json(browser));
  out["secretStore"] = wire(word(facts.secret_store));
  out["startAtLogin"] = wire(word(facts.start_at_login));
  out["tray"] = word(facts.tray);
  return out;
}

std::optional<std::string> tray_notice(const ComputerFacts& facts) {
  // X programs alone under a Wayland desktop are still a part of what is in front.
  if (facts.focus_route == FocusRoute::kNone) return std::string(kTray.blind_tooltip);
  if (facts.idle_route == IdleRoute::kNone) return std::string(kTray.no_idle_tooltip);
  return std::nullopt;
}

}  // namespace korvane

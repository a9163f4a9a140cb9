#pragma once

// What the companion can see and do on this computer, for the window's "This computer" view:
// one object of one shape on every platform. Each shell fills in what it knows (the routes its
// sampler chose, the browsers and their bridges, the tray host); the host adds what its own
// pieces last answered (the credential store, start at login). Everything is gathered where it
// is already known: answering never probes the desktop.
//
// The words of each field are the wire's; the page keys its sentences on them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane {

// The window in front, as the sampler learns it.
enum class FocusRoute {
  kNone,        // nothing in front is seen
  kX11,         // an X session, or X programs only under a Wayland desktop without a route
  kGnomeShell,  // the companion's GNOME Shell extension
  kKde,         // KDE Plasma (KWin)
  kSway,        // sway's IPC
  kWlroots,     // another wlroots compositor's window list
  kWindows,
};

// Why the window in front is seen only in part or not at all; kNone when nothing is wrong.
enum class FocusProblem {
  kNone,
  kGnomeExtensionOff,  // GNOME Shell runs, the companion's extension does not answer
  // The companion switched its extension on for the shell's next start: a log-out and log-in
  // finishes it.
  kGnomeExtensionNextLogin,
  kXWaylandOnly,  // a Wayland desktop that tells no program which window is in front
};

// Keyboard and mouse activity (the idle time).
enum class IdleRoute { kNone, kX11, kWayland, kKde, kGnome, kWindows };

enum class BrowserReach {
  kConnected,   // the extension's bridge is connected now
  kRegistered,  // the bridge is registered with the browser, no extension is connected
  kSandboxed,   // a Flatpak or Snap browser, which cannot start the bridge
};

struct BrowserFact {
  std::string name{};  // "Firefox", "Google Chrome"
  BrowserReach reach = BrowserReach::kRegistered;
  std::string sandbox{};  // "flatpak" or "snap" when sandboxed
  // Connected: seconds since its last report, none before its first.
  std::optional<std::uint64_t> last_report_sec_ago{};
};

// The credential store's last answer.
enum class SecretStoreState {
  kUnknown,  // not asked yet in this run
  kSystem,   // the sign-in is in the system's store
  kLocked,   // the store holds it but is locked (or its prompt was dismissed or not answered)
  kNone,     // no store on this desktop, or it refuses: the sign-in stays in the app's storage
};

enum class StartAtLoginState {
  kUnknown,  // the entry could not be read
  kOn,       // on, for this copy
  kOff,
  kMended,  // on; it named another copy of the program and now names this one
};

enum class TrayState { kShown, kNoHost };

struct ComputerFacts {
  std::string platform;  // "linux" or "windows"
  std::string desktop;   // the desktop's own name, lower case ("gnome", "kde"); may be empty
  FocusRoute focus_route = FocusRoute::kNone;
  FocusProblem focus_problem = FocusProblem::kNone;
  IdleRoute idle_route = IdleRoute::kNone;
  std::vector<BrowserFact> browsers;
  SecretStoreState secret_store = SecretStoreState::kUnknown;
  StartAtLoginState start_at_login = StartAtLoginState::kUnknown;
  TrayState tray = TrayState::kShown;
};

// The answer of desktop_facts: {"platform", "desktop", "focusRoute", "focusProblem",
// "idleRoute", "browsers": [{"name", "reach", "sandbox", "lastReportSecAgo"}], "secretStore",
// "startAtLogin", "tray"}; an absent value is null.
nlohmann::ordered_json computer_facts_json(const ComputerFacts& facts);

// What the tray's tooltip says when the companion cannot do its job here (nothing in front is
// seen, or no keyboard and mouse activity); none otherwise.
std::optional<std::string> tray_notice(const ComputerFacts& facts);

}  // namespace korvane

#include "platform/linux/linux_computer_facts.h"

#include <gtest/gtest.h>

#include "platform/linux/linux_sampler.h"

namespace korvane {
namespace {

// The desktops the companion meets, as the shell sees them at start, and what the window's
// view is told of each.
TEST(LinuxComputerFacts, EachDesktopGivesItsRoutesAndProblems) {
  struct Case {
    const char* desktop;
    LinuxFactsSources sources;
    FocusRoute focus;
    FocusProblem problem;
    IdleRoute idle;
  };
  const Case cases[] = {
      {"X11",
       {.desktop = "XFCE", .focus_route = kX11Route, .idle_route = kX11Route},
       FocusRoute::kX11,
       FocusProblem::kNone,
       IdleRoute::kX11},
      {"GNOME with the extension",
       {.desktop = "ubuntu:GNOME",
        .focus_route = kGnomeShellRoute,
        .idle_route = kMutterIdleRoute,
        .wayland = false},
       FocusRoute::kGnomeShell,
       FocusProblem::kNone,
       IdleRoute::kGnome},
      {"GNOME without the extension",
       {.desktop = "GNOME",
        .focus_route = kX11Route,
        .idle_route = kMutterIdleRoute,
        .wayland = true,
        .gnome_extension_off = true},
       FocusRoute::kNone,
       FocusProblem::kGnomeExtensionOff,
       IdleRoute::kGnome},
      {"GNOME with the extension switched on for the next login",
       {.desktop = "GNOME",
        .focus_route = kX11Route,
        .idle_route = kMutterIdleRoute,
        .wayland = true,
        .gnome_extension_off = true,
        .gnome_extension_on_at_next_login = true},
       FocusRoute::kNone,
       FocusProblem::kGnomeExtensionNextLogin,
       IdleRoute::kGnome},
      {"KDE Plasma",
       {.desktop = "KDE", .focus_route = kKwinRoute, .idle_route = kKwinIdleRoute},
       FocusRoute::kKde,
       FocusProblem::kNone,
       IdleRoute::kKde},
      {"sway",
       {.desktop = "sway", .focus_route = kSwayRoute, .idle_route = kExtIdleRoute},
       FocusRoute::kSway,
       FocusProblem::kNone,
       IdleRoute::kWayland},
      {"another wlroots compositor",
       {.desktop = "", .focus_route = kWlrootsRoute, .idle_route = kExtIdleRoute},
       FocusRoute::kWlroots,
       FocusProblem::kNone,
       IdleRoute::kWayland},
      {"a Wayland desktop without any route",
       {.desktop = "", .focus_route = kX11Route, .idle_route = "", .wayland = true},
       FocusRoute::kX11,
       FocusProblem::kXWaylandOnly,
       IdleRoute::kNone},
  };
  for (const Case& c : cases) {
    ComputerFacts facts;
    fill_linux_computer_facts(c.sources, facts);
    EXPECT_EQ(facts.focus_route, c.focus) << c.desktop;
    EXPECT_EQ(facts.focus_problem, c.problem) << c.desktop;
    EXPECT_EQ(facts.idle_route, c.idle) << c.desktop;
  }
}

TEST(LinuxComputerFacts, TheDesktopIsTheLastOfTheSessionsNames) {
  ComputerFacts facts;
  fill_linux_computer_facts({.desktop = "ubuntu:GNOME"}, facts);
  EXPECT_EQ(facts.desktop, "gnome");
  fill_linux_computer_facts({.desktop = ""}, facts);
  EXPECT_EQ(facts.desktop, "");
}

TEST(LinuxComputerFacts, BrowsersAreConnectedRegisteredOrSandboxed) {
  const LinuxFactsSources sources{
      .registered = {"Google Chrome", "Firefox", "Chromium"},
      .sandboxed = {{"flatpak", "org.mozilla.firefox"}, {"snap", "brave"}},
      // Two Firefox windows' bridges, one not reported yet; a Chromium bridge before its first.
      .connections = {{"firefox-esr", 0}, {"firefox", 61'000}, {"chromium", 0}},
      .now_ms = 70'500,
  };
  ComputerFacts facts;
  fill_linux_computer_facts(sources, facts);
  ASSERT_EQ(facts.browsers.size(), 5u);
  const auto& firefox = facts.browsers[0];
  EXPECT_EQ(firefox.name, "Firefox");
  EXPECT_EQ(firefox.reach, BrowserReach::kConnected);
  EXPECT_EQ(firefox.last_report_sec_ago, 9u);
  EXPECT_EQ(facts.browsers[1].name, "Chromium");
  EXPECT_EQ(facts.browsers[1].reach, BrowserReach::kConnected);
  EXPECT_EQ(facts.browsers[1].last_report_sec_ago, std::nullopt);
  EXPECT_EQ(facts.browsers[2].name, "Google Chrome");
  EXPECT_EQ(facts.browsers[2].reach, BrowserReach::kRegistered);
  // A sandboxed copy is its own row beside the Debian one: it is another program.
  EXPECT_EQ(facts.browsers[3].name, "Firefox");
  EXPECT_EQ(facts.browsers[3].reach, BrowserReach::kSandboxed);
  EXPECT_EQ(facts.browsers[3].sandbox, "flatpak");
  EXPECT_EQ(facts.browsers[4].name, "Brave");
  EXPECT_EQ(facts.browsers[4].sandbox, "snap");
}

TEST(LinuxComputerFacts, NoTrayHostIsSaid) {
  ComputerFacts facts;
  fill_linux_computer_facts({.tray_host = false}, facts);
  EXPECT_EQ(facts.tray, TrayState::kNoHost);
  fill_linux_computer_facts({.tray_host = true}, facts);
  EXPECT_EQ(facts.tray, TrayState::kShown);
}

}  // namespace
}  // namespace korvane

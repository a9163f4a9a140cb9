#include "platform/windows/windows_computer_facts.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(WindowsComputerFacts, Win32RoutesAndTheBrowsersConnectedNow) {
  ComputerFacts facts;
  // Two Chrome windows' bridges, one without a report yet; an Edge bridge; one of unknown name.
  fill_windows_computer_facts(
      {{"chrome.exe", 0}, {"chrome.exe", 8'000}, {"msedge.exe", 0}, {"", 0}}, 20'000, true, facts);
  EXPECT_EQ(facts.focus_route, FocusRoute::kWindows);
  EXPECT_EQ(facts.idle_route, IdleRoute::kWindows);
  EXPECT_EQ(facts.tray, TrayState::kShown);
  ASSERT_EQ(facts.browsers.size(), 2u);
  EXPECT_EQ(facts.browsers[0].name, "Google Chrome");
  EXPECT_EQ(facts.browsers[0].reach, BrowserReach::kConnected);
  EXPECT_EQ(facts.browsers[0].last_report_sec_ago, 12u);
  EXPECT_EQ(facts.browsers[1].name, "Microsoft Edge");
  EXPECT_EQ(facts.browsers[1].last_report_sec_ago, std::nullopt);

  fill_windows_computer_facts({}, 0, false, facts);
  EXPECT_TRUE(facts.browsers.empty());
  EXPECT_EQ(facts.tray, TrayState::kNoHost);
}

}  // namespace
}  // namespace korvane

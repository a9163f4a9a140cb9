#include "site/companion_end.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "site/messages.h"

namespace korvane {
namespace {

using Json = nlohmann::json;

std::string frame(const Json& message) {
  return encode_message_frame(message).value();
}

const std::string kYoutube = frame(site_report_to_json({true, "www.youtube.com", "watch"}));
const std::string kNews = frame(site_report_to_json({true, "news.example", ""}));

// The companion's end over reports on a hand-driven clock, with one browser in front whose
// reports always count, so a report that was kept shows as the site.
struct Fixture {
  std::uint64_t clock = 10'000;
  std::shared_ptr<LatestReports> reports = std::make_shared<LatestReports>(
      [this] { return clock; },
      BrowserMatch{.same_tree = [](std::int64_t, std::int64_t) { return true; },
                   .program_file = nullptr});
  CompanionEnd end{reports, 2};

  std::optional<Site> site() { return reports->site_for({"chrome", 7, ""}); }
  CompanionEnd::Bridge connect() { return end.connect({7, "chrome"}).bridge; }
};

TEST(CompanionEnd, WhatABridgeSends) {
  struct Case {
    const char* name;
    bool sampling;
    std::vector<std::string> pieces;  // each received in one call
    bool stays;
    std::optional<Site> site;
  };
  const std::string too_long = std::string("\xff\xff\xff\x7f", 4);
  const Case cases[] = {
      {"a report while sampling", true, {kYoutube}, true, Site{"www.youtube.com", "watch"}},
      {"the latest of two in one piece", true, {kYoutube + kNews}, true, Site{"news.example", ""}},
      {"a report split anywhere",
       true,
       {kYoutube.substr(0, 3), kYoutube.substr(3)},
       true,
       Site{"www.youtube.com", "watch"}},
      {"a keep-alive", true, {frame({{"type", "keepalive"}})}, true, std::nullopt},
      // Before the notice the bridge forwards nothing, so such a report is not a fresh one.
      {"a report before the notice", false, {kYoutube}, true, std::nullopt},
      {"half a frame", true, {kYoutube.substr(0, kYoutube.size() - 1)}, true, std::nullopt},
      // Anything a bridge never forwards: it is not a bridge, and nothing it said counts.
      {"a report, then not JSON",
       true,
       {kYoutube + frame("x").substr(0, 4) + "{no"},
       false,
       std::nullopt},
      {"JSON of another kind",
       true,
       {frame({{"type", "url"}, {"url", "https://a.b/c"}})},
       false,
       std::nullopt},
      {"a site with a path",
       true,
       {frame({{"type", "site"}, {"focused", true}, {"host", "a.b"}, {"section", "c/d"}})},
       false,
       std::nullopt},
      {"a frame over the limit", true, {too_long}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.sampling) {
      ASSERT_TRUE(f.end.sampling(true));
    }
    const auto bridge = f.connect();
    bool stays = true;
    for (const auto& piece : c.pieces) stays = stays && f.end.receive(bridge, piece, f.clock);
    EXPECT_EQ(stays, c.stays);
    EXPECT_EQ(f.end.size(), c.stays ? 1u : 0u);
    EXPECT_EQ(f.site(), c.site);
  }
}

TEST(CompanionEnd, NoticesFollowSamplingAndClearReports) {
  Fixture f;
  const auto before = f.end.connect({7, "chrome"});
  EXPECT_EQ(before.notice, std::nullopt);  // not sampling: nothing to hear yet

  EXPECT_EQ(f.end.sampling(false), std::nullopt);
  EXPECT_EQ(f.end.sampling(true), frame(sampling_notice(true)));
  EXPECT_EQ(f.end.sampling(true), std::nullopt);
  // One that connects while sampling is on hears it at once.
  EXPECT_EQ(f.end.connect({7, "chrome"}).notice, frame(sampling_notice(true)));

  ASSERT_TRUE(f.end.receive(before.bridge, kYoutube, f.clock));
  EXPECT_EQ(f.site(), (Site{"www.youtube.com", "watch"}));
  EXPECT_EQ(f.end.sampling(false), frame(sampling_notice(false)));
  EXPECT_EQ(f.site(), std::nullopt);
  // The report that was in flight when sampling stopped is not kept either.
  ASSERT_TRUE(f.end.receive(before.bridge, kYoutube, f.clock));
  EXPECT_EQ(f.site(), std::nullopt);
}

TEST(CompanionEnd, TheOldestMakesRoomAndGoneBridgesCountNoMore) {
  Fixture f;
  ASSERT_TRUE(f.end.sampling(true));
  const auto first = f.connect();
  const auto second = f.connect();
  ASSERT_TRUE(f.end.receive(first, kYoutube, f.clock));
  const auto third = f.end.connect({7, "chrome"});
  EXPECT_EQ(third.dropped, first);
  EXPECT_EQ(f.end.size(), 2u);
  EXPECT_EQ(f.site(), std::nullopt);
  EXPECT_FALSE(f.end.receive(first, kYoutube, f.clock));  // a late read of a closed bridge

  ASSERT_TRUE(f.end.receive(second, kNews, f.clock));
  f.end.disconnect(second);
  EXPECT_EQ(f.site(), std::nullopt);
  EXPECT_EQ(f.end.size(), 1u);
}

TEST(CompanionEnd, AFrameLeftHalfwayDropsItsBridge) {
  Fixture f;
  ASSERT_TRUE(f.end.sampling(true));
  const auto halfway = f.connect();
  const auto whole = f.connect();
  EXPECT_EQ(f.end.wait_ms(f.clock), std::nullopt);

  const auto start = f.clock;
  ASSERT_TRUE(f.end.receive(halfway, kYoutube.substr(0, 6), start));
  ASSERT_TRUE(f.end.receive(whole, kNews, start));
  EXPECT_EQ(f.end.wait_ms(start + 1000), CompanionEnd::kPartialFrameMs - 1000);
  // More of the same frame does not buy it more time.
  ASSERT_TRUE(f.end.receive(halfway, kYoutube.substr(6, 4), start + 2000));
  EXPECT_TRUE(f.end.stalled(start + CompanionEnd::kPartialFrameMs - 1).empty());
  EXPECT_EQ(f.end.stalled(start + CompanionEnd::kPartialFrameMs),
            std::vector<CompanionEnd::Bridge>{halfway});
  EXPECT_EQ(f.end.size(), 1u);
  EXPECT_EQ(f.end.wait_ms(start + CompanionEnd::kPartialFrameMs), std::nullopt);

  // A frame finished in time leaves no wait behind.
  ASSERT_TRUE(f.end.receive(whole, kYoutube.substr(0, 6), start));
  ASSERT_TRUE(f.end.receive(whole, kYoutube.substr(6), start + 100));
  EXPECT_EQ(f.end.wait_ms(start + 100), std::nullopt);
  EXPECT_EQ(f.site(), (Site{"www.youtube.com", "watch"}));
}

}  // namespace
}  // namespace korvane

#include <gtest/gtest.h>

#include <map>

#include "site/bridge_rules.h"
#include "site/join.h"
#include "site/latest_reports.h"
#include "site/messages.h"

namespace korvane {
namespace {

using Json = nlohmann::json;

TEST(SiteReportMessage, Table) {
  struct Case {
    const char* message;
    std::optional<SiteReport> report;  // nullopt with ok: a keep-alive
    bool ok;
  };
  const Case cases[] = {
      {R"({"type":"site","focused":true,"host":"www.youtube.com","section":"watch"})",
       SiteReport{true, "www.youtube.com", "watch"}, true},
      {R"({"type":"site","focused":true,"host":"localhost","section":""})",
       SiteReport{true, "localhost", ""}, true},
      {R"({"type":"site","focused":true,"host":"[::1]","section":"api"})",
       SiteReport{true, "[::1]", "api"}, true},
      {R"({"type":"site","focused":true,"host":"xn--caf-dma.fr","section":"%C3%A9t%C3%A9"})",
       SiteReport{true, "xn--caf-dma.fr", "%C3%A9t%C3%A9"}, true},
      {R"({"type":"site","focused":false,"host":null,"section":null})", SiteReport{}, true},
      {R"({"type":"keepalive"})", std::nullopt, true},
      // Wrong types and shapes.
      {R"({"type":"site","focused":"yes","host":null,"section":null})", std::nullopt, false},
      {R"({"type":"site","focused":true,"host":7,"section":""})", std::nullopt, false},
      {R"({"type":"site","focused":true,"host":"a.b"})", std::nullopt, false},
      {R"({"type":"site","focused":true,"host":"a.b","section":null})", std::nullopt, false},
      {R"({"type":"site","focused":true,"host":null,"section":"x"})", std::nullopt, false},
      {R"({"type":7})", std::nullopt, false},
      {R"({"host":"a.b"})", std::nullopt, false},
      {R"({"type":"url","url":"https://a.b/c?d"})", std::nullopt, false},
      // Never more than a host and one segment.
      {R"({"type":"site","focused":true,"host":"","section":""})", std::nullopt, false},
      {R"({"type":"site","focused":true,"host":"a.b/c","section":""})", std::nullopt, false},
      {R"({"type":"site","focused":true,"host":"user@a.b","section":""})", std::nullopt, false},
      {R"({"type":"site","focused":true,"host":"a.b","section":"c/d"})", std::nullopt, false},
      {R"({"type":"site","focused":true,"host":"a.b","section":"c?q=1"})", std::nullopt, false},
      {R"({"type":"site","focused":true,"host":"a.b","section":"c#top"})", std::nullopt, false},
      {R"({"type":"site","focused":true,"host":"a.b","section":"a b"})", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto parsed = parse_extension_message(Json::parse(c.message));
    ASSERT_EQ(parsed.ok(), c.ok) << (parsed.ok() ? "" : parsed.error());
    if (!c.ok) continue;
    if (c.report) {
      EXPECT_EQ(parsed.value().kind, ExtensionMessage::Kind::kSite);
      EXPECT_EQ(parsed.value().report, *c.report);
    } else {
      EXPECT_EQ(parsed.value().kind, ExtensionMessage::Kind::kKeepAlive);
    }
  }
  const std::string long_host(kMaxDomainBytes + 1, 'a');
  EXPECT_FALSE(parse_extension_message(
      {{"type", "site"}, {"focused", true}, {"host", long_host}, {"section", ""}}));
}

TEST(SiteReportMessage, RoundTripAndNotices) {
  const SiteReport report{true, "docs.google.com", "document"};
  EXPECT_EQ(parse_extension_message(site_report_to_json(report)).value().report, report);
  EXPECT_EQ(parse_extension_message(site_report_to_json({})).value().report, SiteReport{});
  EXPECT_EQ(parse_sampling_notice(sampling_notice(true)), true);
  EXPECT_EQ(parse_sampling_notice(sampling_notice(false)), false);
  EXPECT_EQ(parse_sampling_notice(Json::parse(R"({"type":"sampling","on":1})")), std::nullopt);
  EXPECT_EQ(parse_sampling_notice(keep_alive_message()), std::nullopt);
}

// Process trees of the fixture: chrome 100 with its child 101, chromium 200, firefox-esr 300,
// and a copy of some other program named chromium, 500.
bool fixture_tree(std::int64_t browser, std::int64_t window) {
  static const std::map<std::int64_t, std::int64_t> root{
      {100, 100}, {101, 100}, {200, 200}, {300, 300}};
  const auto a = root.find(browser);
  const auto b = root.find(window);
  return a != root.end() && b != root.end() && a->second == b->second;
}

// The files of the fixture's programs, as a desktop entry names them.
constexpr ProgramFile kChromeFile{1, 10};
constexpr ProgramFile kChromiumFile{1, 20};
constexpr ProgramFile kFirefoxFile{1, 30};
constexpr ProgramFile kCopyFile{2, 77};

std::optional<ProgramFile> fixture_file(const std::string& program) {
  static const std::map<std::string, ProgramFile> files{
      {"chromium", kChromiumFile},
      {"/usr/lib/chromium/chromium", kChromiumFile},
      {"google-chrome", kChromeFile}};
  const auto found = files.find(program);
  if (found == files.end()) return std::nullopt;
  return found->second;
}

const BrowserMatch kFixtureMatch{fixture_tree, fixture_file};

TEST(SiteJoin, Table) {
  const std::uint64_t now = 100'000;
  const HeldReport chrome{
      {100, "chrome", kChromeFile}, {true, "www.youtube.com", "watch"}, now - 500};
  const HeldReport chromium{
      {200, "chromium", kChromiumFile}, {true, "docs.google.com", "document"}, now - 500};
  const HeldReport firefox{
      {300, "firefox-esr", kFirefoxFile}, {true, "www.instagram.com", ""}, now - 500};
  // Another program of the user, copied to a folder under the name chromium.
  const HeldReport impostor{
      {500, "chromium", kCopyFile}, {true, "video.example", "watch"}, now - 100};
  auto with = [](HeldReport held, auto change) {
    change(held);
    return held;
  };
  struct Case {
    const char* name;
    BrowserInFront front;
    std::vector<HeldReport> reports;
    std::optional<Site> site;
  };
  const std::vector<Case> cases = {
      {"fresh, same process",
       {"chrome", 100},
       {chrome, chromium},
       Site{"www.youtube.com", "watch"}},
      {"window owned by a child of the browser",
       {"chrome", 101},
       {chrome},
       Site{"www.youtube.com", "watch"}},
      {"start page", {"firefox-esr", 300}, {firefox}, Site{"www.instagram.com", ""}},
      {"no pid: joined on the file the window's program runs",
       {"chromium", std::nullopt, "chromium"},
       {chrome, chromium},
       Site{"docs.google.com", "document"}},
      {"no pid, the program by its path",
       {"chromium", std::nullopt, "/usr/lib/chromium/chromium"},
       {chromium},
       Site{"docs.google.com", "document"}},
      {"no pid, a same-user impostor named chromium",
       {"chromium", std::nullopt, "chromium"},
       {impostor},
       std::nullopt},
      {"no pid, the impostor's newer report beside the real one",
       {"chromium", std::nullopt, "chromium"},
       {chromium, impostor},
       Site{"docs.google.com", "document"}},
      {"no pid, the window's program is found nowhere",
       {"chromium", std::nullopt, "/opt/gone/chromium"},
       {chromium},
       std::nullopt},
      {"no pid and no program", {"chromium", std::nullopt, ""}, {chromium}, std::nullopt},
      {"no pid, the reporting browser's file unknown",
       {"chromium", std::nullopt, "chromium"},
       {with(chromium, [](HeldReport& h) { h.browser.executable.reset(); })},
       std::nullopt},
      {"a pid in front, the reporting browser's pid unknown",
       {"chromium", 200},
       {with(chromium, [](HeldReport& h) { h.browser.pid.reset(); })},
       std::nullopt},
      {"just fresh",
       {"chrome", 100},
       {with(chrome, [&](HeldReport& h) { h.received_ms = now - kSiteReportFreshMs; })},
       Site{"www.youtube.com", "watch"}},
      {"stale",
       {"chrome", 100},
       {with(chrome, [&](HeldReport& h) { h.received_ms = now - kSiteReportFreshMs - 1; })},
       std::nullopt},
      {"another browser in front", {"chromium", 200}, {chrome}, std::nullopt},
      {"another instance of the same browser", {"chrome", 150}, {chrome}, std::nullopt},
      {"another program in the browser's tree", {"xterm", 101}, {chrome}, std::nullopt},
      {"executable of the browser unknown: the tree decides",
       {"chrome", 101},
       {with(chrome, [](HeldReport& h) { h.browser.app_id.clear(); })},
       Site{"www.youtube.com", "watch"}},
      {"made while no window of it had the focus",
       {"chrome", 100},
       {with(chrome, [](HeldReport& h) { h.report.focused = false; })},
       std::nullopt},
      {"private window or a page off the web",
       {"chrome", 100},
       {with(chrome,
             [](HeldReport& h) {
               h.report = SiteReport{true, std::nullopt, std::nullopt};
             })},
       std::nullopt},
      {"no report", {"chrome", 100}, {}, std::nullopt},
      {"bridge connected, nothing reported yet",
       {"chrome", 100},
       {with(chrome,
             [](HeldReport& h) {
               h = {h.browser, {}, 0};
             })},
       std::nullopt},
      {"Flatpak browser beside a reporting one",
       {"org.mozilla.firefox", 400},
       {firefox},
       std::nullopt},
      {"Flatpak browser without a pid",
       {"org.mozilla.firefox", std::nullopt, "org.mozilla.firefox"},
       {firefox},
       std::nullopt},
      {"the latest of two bridges counts",
       {"chrome", 100},
       {chrome, with(chrome,
                     [&](HeldReport& h) {
                       h.report = SiteReport{true, std::nullopt, std::nullopt};
                       h.received_ms = now - 100;
                     })},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(join_site(c.front, c.reports, now, kFixtureMatch), c.site);
  }
}

TEST(LatestReports, DisconnectAndClearForgetTheSite) {
  std::uint64_t clock = 50'000;
  LatestReports reports([&] { return clock; }, kFixtureMatch);
  const BrowserInFront front{"chrome", 100, ""};
  const auto bridge = reports.connect({100, "chrome", kChromeFile});
  EXPECT_EQ(reports.site_for(front), std::nullopt);
  reports.report(bridge, {true, "www.youtube.com", "watch"});
  EXPECT_EQ(reports.site_for(front), (Site{"www.youtube.com", "watch"}));
  clock += kSiteReportFreshMs + 1;
  EXPECT_EQ(reports.site_for(front), std::nullopt);
  reports.report(bridge, {true, "www.youtube.com", "watch"});  // the bridge's repeat
  EXPECT_EQ(reports.site_for(front), (Site{"www.youtube.com", "watch"}));
  reports.clear_reports();
  EXPECT_EQ(reports.site_for(front), std::nullopt);
  reports.report(bridge, {true, "www.youtube.com", ""});
  reports.disconnect(bridge);
  EXPECT_EQ(reports.site_for(front), std::nullopt);
  reports.report(bridge, {true, "www.youtube.com", ""});  // a late report of a closed bridge
  EXPECT_EQ(reports.site_for(front), std::nullopt);
}

std::string frame_body(const Json& message) {
  return message.dump();
}

TEST(SiteBridgeRules, ForwardsOnlyWhileSamplingAndRepeats) {
  BridgeRules bridge;
  const Json youtube = site_report_to_json({true, "www.youtube.com", "watch"});
  EXPECT_EQ(bridge.wait_ms(0), std::nullopt);

  // Not sampling: a report is taken but not passed on.
  auto out = bridge.from_extension(frame_body(youtube), 1000);
  EXPECT_TRUE(out.to_companion.empty());
  EXPECT_TRUE(out.to_extension.empty());

  out = bridge.from_companion(sampling_notice(true));
  EXPECT_EQ(out.to_extension, std::vector<Json>{sampling_notice(true)});
  EXPECT_TRUE(bridge.from_companion(sampling_notice(true)).to_extension.empty());
  // The report from before sampling began is not passed on, not even by the repeat.
  EXPECT_TRUE(bridge.tick(10'000).to_companion.empty());

  out = bridge.from_extension(frame_body(youtube), 10'000);
  EXPECT_EQ(out.to_companion, std::vector<Json>{youtube});
  EXPECT_EQ(bridge.wait_ms(10'500), 1500u);
  EXPECT_TRUE(bridge.tick(10'500).to_companion.empty());
  EXPECT_EQ(bridge.tick(12'000).to_companion, std::vector<Json>{youtube});
  // A keep-alive passes the latest report on at once.
  EXPECT_EQ(bridge.from_extension(frame_body(keep_alive_message()), 12'100).to_companion,
            std::vector<Json>{youtube});

  out = bridge.from_companion(sampling_notice(false));
  EXPECT_EQ(out.to_extension, std::vector<Json>{sampling_notice(false)});
  EXPECT_TRUE(bridge.tick(60'000).to_companion.empty());
  EXPECT_EQ(bridge.wait_ms(60'000), std::nullopt);

  bridge.from_companion(sampling_notice(true));
  EXPECT_EQ(bridge.companion_lost().to_extension, std::vector<Json>{sampling_notice(false)});
  EXPECT_TRUE(bridge.companion_lost().to_extension.empty());
}

TEST(SiteBridgeRules, RefusalsGoToTheExtensionAndStandardError) {
  struct Case {
    FrameReader::Item item;
    std::string error;
  };
  const Case cases[] = {
      {FrameError::kTooLong, "message longer than 64 KiB"},
      {FrameError::kCutShort, "message cut short"},
      {std::string("{\"host\":\"\xff\"}"), "message is not valid UTF-8"},
      {std::string("{nope"), "message is not JSON"},
      {std::string(R"({"type":"history","urls":[]})"), "unknown message type: history"},
      {std::string(R"({"type":"site","focused":1,"host":null,"section":null})"),
       "focused must be true or false"},
  };
  for (const auto& c : cases) {
    BridgeRules bridge;
    bridge.from_companion(sampling_notice(true));
    const auto out = bridge.from_extension(c.item, 0);
    EXPECT_EQ(out.to_extension, std::vector<Json>{error_message(c.error)});
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_NE(out.errors[0].find(c.error), std::string::npos);
    EXPECT_EQ(out.to_companion, std::vector<Json>{site_report_to_json({})});
  }
  BridgeRules bridge;
  EXPECT_EQ(bridge.from_companion(Json::parse(R"({"type":"site"})")).errors.size(), 1u);
  EXPECT_FALSE(bridge.sampling());
}

// The page the refused report came from is not the earlier page: from the refusal on the
// companion hears "no site", repeats included, until the next good report.
TEST(SiteBridgeRules, ARefusedReportEndsThePreviousSite) {
  const Json work = site_report_to_json({true, "docs.work.example", "doc"});
  const Json no_site = site_report_to_json({});
  std::string slug;
  while (slug.size() < 810) slug += "%E8%A8%98";  // a Japanese article's name, percent-encoded
  const struct {
    const char* what;
    FrameReader::Item item;
  } cases[] = {
      {"a section over the limit",
       Json{{"type", "site"}, {"focused", true}, {"host", "video.example"}, {"section", slug}}
           .dump()},
      {"a host in its Unicode form",
       Json{{"type", "site"}, {"focused", true}, {"host", "b\u00fccher.example"}, {"section", ""}}
           .dump()},
      {"a frame too long", FrameError::kTooLong},
      {"not JSON", std::string("{nope")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BridgeRules bridge;
    bridge.from_companion(sampling_notice(true));
    EXPECT_EQ(bridge.from_extension(work.dump(), 1000).to_companion, std::vector<Json>{work});
    const auto out = bridge.from_extension(c.item, 1500);
    EXPECT_EQ(out.to_extension.size(), 1u);
    EXPECT_EQ(out.to_companion, std::vector<Json>{no_site});
    EXPECT_EQ(bridge.tick(3500).to_companion, std::vector<Json>{no_site});
    EXPECT_EQ(bridge.from_extension(keep_alive_message().dump(), 4000).to_companion,
              std::vector<Json>{no_site});
    EXPECT_EQ(bridge.from_extension(work.dump(), 4100).to_companion, std::vector<Json>{work});
  }
}

}  // namespace
}  // namespace korvane

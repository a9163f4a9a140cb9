#include "core/sample.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvane {
namespace {

Sample browser_sample() {
  Sample sample;
  sample.ts = 1735689600123;
  sample.app_id = "chrome.exe";
  sample.app_name = "chrome";
  sample.title = "Inbox - Mail";
  sample.idle_sec = 2.5;
  return sample;
}

TEST(SampleJson, SevenKeysInOrderWithNullForAbsentFields) {
  EXPECT_EQ(sample_to_json(browser_sample()).dump(),
            R"({"ts":1735689600123,"appId":"chrome.exe","appName":"chrome","domain":null,)"
            R"("section":null,"title":"Inbox - Mail","idleSec":2.5})");

  Sample other;
  other.app_id = "mytool.exe";
  other.app_name = "mytool";
  EXPECT_EQ(sample_to_json(other).dump(),
            R"({"ts":0,"appId":"mytool.exe","appName":"mytool","domain":null,"section":null,)"
            R"("title":null,"idleSec":0.0})");

  Sample filled = browser_sample();
  filled.domain = "example.org";
  filled.section = "docs";
  EXPECT_EQ(sample_to_json(filled).dump(),
            R"({"ts":1735689600123,"appId":"chrome.exe","appName":"chrome",)"
            R"("domain":"example.org","section":"docs","title":"Inbox - Mail","idleSec":2.5})");
}

TEST(SampleJson, NumberForms) {
  struct Case {
    const char* name;
    std::uint64_t ts;
    double idle_sec;
    const char* ts_json;
    const char* idle_json;
  };
  const Case cases[] = {
      {"whole idle seconds stay a number", 1, 180.0, "1", "180.0"},
      {"millisecond resolution", 2, 0.001, "2", "0.001"},
      {"ts beyond the signed range is still an integer", 18446744073709551615ULL, 0.0,
       "18446744073709551615", "0.0"},
      {"not a number", 3, std::numeric_limits<double>::quiet_NaN(), "3", "null"},
      {"infinite", 4, std::numeric_limits<double>::infinity(), "4", "null"},
      {"negative infinite", 5, -std::numeric_limits<double>::infinity(), "5", "null"},
  };
  for (const Case& c : cases) {
    Sample sample;
    sample.ts = c.ts;
    sample.idle_sec = c.idle_sec;
    const std::string text = samples_to_json({sample});
    EXPECT_NE(text.find(std::string("{\"ts\":") + c.ts_json + ","), std::string::npos)
        << c.name << ": " << text;
    EXPECT_NE(text.find(std::string("\"idleSec\":") + c.idle_json + "}"), std::string::npos)
        << c.name << ": " << text;
  }
}

TEST(SampleJson, StringsAreEscapedAndInvalidUtf8Replaced) {
  Sample sample = browser_sample();
  sample.title = std::string("\"quoted\" back\\slash\ttab\nline \x01 \xce\xb1 \xff end");
  const std::string text = samples_to_json({sample});
  EXPECT_NE(text.find(R"("title":"\"quoted\" back\\slash\ttab\nline \u0001 )"
                      "\xce\xb1 \xef\xbf\xbd end\""),
            std::string::npos)
      << text;
  // What the UI parses back is the same text, with U+FFFD for the bad byte.
  const auto parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed[0]["title"], "\"quoted\" back\\slash\ttab\nline \x01 \xce\xb1 \xef\xbf\xbd end");
}

TEST(SamplesJson, ArrayOfSamplesInTheGivenOrder) {
  EXPECT_EQ(samples_to_json({}), "[]");
  Sample first = browser_sample();
  Sample second = browser_sample();
  second.ts = first.ts + 1000;
  const auto parsed = nlohmann::json::parse(samples_to_json({first, second}));
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0]["ts"], first.ts);
  EXPECT_EQ(parsed[1]["ts"], second.ts);
  EXPECT_TRUE(parsed[0]["ts"].is_number_integer());
}

TEST(SamplesJson, EachElementIsTheCompactFormOfTheSampleDocument) {
  Sample plain;
  Sample filled = browser_sample();
  filled.domain = "example.org";
  filled.section = "a \"b\"";
  filled.idle_sec = 1e-7;
  Sample odd = browser_sample();
  odd.app_id = "\xce\xbf\xce\xb4\xce\xbf\xcf\x82";
  odd.title = std::string("tab\there\x1f", 10);
  odd.idle_sec = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Sample> samples{plain, filled, odd};
  std::string expected = "[";
  for (const Sample& sample : samples) {
    if (expected.size() > 1) expected += ',';
    expected += sample_to_json(sample).dump();
  }
  expected += ']';
  EXPECT_EQ(samples_to_json(samples), expected);
}

}  // namespace
}  // namespace korvane

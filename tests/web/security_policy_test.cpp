#include "web/security_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace korvane {
namespace {

// The policy as a web view reads it from the header: directive name to its sources. A fetch of a
// kind with no directive of its own falls back to default-src.
using ParsedPolicy = std::map<std::string, std::vector<std::string>>;

ParsedPolicy parse_policy(const std::string& header) {
  ParsedPolicy policy;
  std::istringstream directives(header);
  for (std::string directive; std::getline(directives, directive, ';');) {
    std::istringstream words(directive);
    std::string name;
    if (!(words >> name)) continue;
    std::vector<std::string>& sources = policy[name];
    for (std::string source; words >> source;) sources.push_back(source);
  }
  return policy;
}

// Whether one source expression admits `url`, fetched by a page whose own origin is `self`:
// 'self', a scheme ("data:"), or a host with an optional scheme, "*." for subdomains and port.
bool source_admits(const std::string& source, const std::string& url, const std::string& self) {
  if (source == "*") return url.rfind("http", 0) == 0;
  if (source == "'self'") return url.rfind(self + "/", 0) == 0 || url == self;
  if (source.front() == '\'') return false;  // 'unsafe-inline' and the like name no URL
  if (source.back() == ':') return url.rfind(source, 0) == 0;
  const std::size_t scheme_end = source.find("://");
  const std::string scheme = source.substr(0, scheme_end + 3);
  if (url.rfind(scheme, 0) != 0) return false;
  std::string host = url.substr(scheme.size());
  host = host.substr(0, host.find('/'));
  const std::string wanted = source.substr(scheme.size());
  if (wanted.rfind("*.", 0) == 0) {
    const std::string suffix = wanted.substr(1);
    return host.size() > suffix.size() &&
           host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
  }
  return host == wanted;
}

bool policy_admits(const ParsedPolicy& policy, const std::string& directive,
                   const std::string& url) {
  const auto own = policy.find(directive);
  const auto found = own != policy.end() ? own : policy.find("default-src");
  if (found == policy.end()) return true;
  for (const std::string& source : found->second) {
    if (source_admits(source, url, "app://main")) return true;
  }
  return false;
}

TEST(ContentSecurityPolicy, AdmitsThePagesOwnResourcesAndBackendsAndNothingElse) {
  const std::string header = content_security_policy_header();
  ASSERT_EQ(header.find_first_of("\r\n,"), std::string::npos)
      << "one policy on one header line: " << header;
  const ParsedPolicy policy = parse_policy(header);
  const std::string dev_backend(dev_backend_origin());
  struct Case {
    const char* directive;
    std::string url;
    bool admitted;
  };
  const Case cases[] = {
      // The page's own files, the QR code and the embedded fonts.
      {"script-src", "app://main/main.js", true},
      {"style-src", "app://main/styles.css", true},
      {"font-src", "app://main/fonts/sora.woff2", true},
      {"font-src", "data:font/woff2;base64,AAAA", true},
      {"img-src", "app://main/icon.svg", true},
      {"img-src", "data:image/png;base64,AAAA", true},
      // The command channel and the backends.
      {"connect-src", "ipc://localhost/drain_samples", true},
      {"connect-src", "http://ipc.localhost/drain_samples", true},
      {"connect-src", "https://abcdefgh.supabase.co/rest/v1/rpc/desktop_poll", true},
      {"connect-src", dev_backend + "/rest/v1/rpc/desktop_poll", true},
      // Anything a page could be made to load or send to from elsewhere.
      {"script-src", "https://cdn.example.com/lib.js", false},
      {"script-src", "data:text/javascript,alert(1)", false},
      {"script-src", "http://ipc.localhost/x.js", false},
      {"connect-src", "https://evil.example/collect", false},
      {"connect-src", "https://supabase.co.evil.example/rest", false},
      {"connect-src", "http://abcdefgh.supabase.co/rest", false},
      {"img-src", "https://tracker.example/pixel.gif", false},
      {"style-src", "https://fonts.example/style.css", false},
      {"font-src", "https://fonts.example/font.woff2", false},
      {"frame-src", "https://evil.example/", false},
      {"object-src", "https://evil.example/plugin.swf", false},
      {"media-src", "https://evil.example/clip.mp4", false},
      {"worker-src", "https://evil.example/worker.js", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(policy_admits(policy, c.directive, c.url), c.admitted)
        << c.directive << " " << c.url << " under " << header;
  }
  // Inline and evaluated script are never allowed: the sources that would allow them.
  for (const char* directive : {"script-src", "default-src"}) {
    const auto found = policy.find(directive);
    if (found == policy.end()) continue;
    for (const char* loosening : {"'unsafe-inline'", "'unsafe-eval'", "data:", "*"}) {
      EXPECT_EQ(std::count(found->second.begin(), found->second.end(), loosening), 0)
          << directive << " has " << loosening;
    }
  }
}

TEST(ContentSecurityPolicy, TheTestsReaderJudgesSourcesAsAWebViewDoes) {
  const ParsedPolicy policy =
      parse_policy("default-src 'none'; connect-src https://*.b.example c: http://d.example:80");
  EXPECT_FALSE(policy_admits(policy, "img-src", "app://main/a.png"));
  EXPECT_TRUE(policy_admits(policy, "connect-src", "https://a.b.example/x"));
  EXPECT_FALSE(policy_admits(policy, "connect-src", "https://b.example/x"));
  EXPECT_TRUE(policy_admits(policy, "connect-src", "c://anything"));
  EXPECT_TRUE(policy_admits(policy, "connect-src", "http://d.example:80/x"));
  EXPECT_FALSE(policy_admits(policy, "connect-src", "http://d.example:8080/x"));
}

TEST(ContentSecurityPolicy, AdmitsNoScriptSourceBeyondTheAppOrigin) {
  for (const CspDirective& directive : content_security_policy()) {
    EXPECT_NE(directive.name, "script-src");
    for (const std::string& source : directive.sources) {
      EXPECT_NE(source, "*") << directive.name;
      EXPECT_NE(source, "'unsafe-eval'") << directive.name;
      EXPECT_EQ(source.find_first_of("; "), std::string::npos) << directive.name;
    }
  }
}

}  // namespace
}  // namespace korvane

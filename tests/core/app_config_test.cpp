#include "core/identity.h"
#include "core/permitted_commands.h"
#include "core/security_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#ifndef KORVANE_UI_HOST_MODULE
#error "KORVANE_UI_HOST_MODULE must name ui/src/host/host.js"
#endif
#ifndef KORVANE_UI_PACKAGE_JSON
#error "KORVANE_UI_PACKAGE_JSON must name ui/package.json"
#endif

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

// The UI's host module (ui/src/host/host.js) calls exactly the commands the host permits: the names
// passed to invoke(...) there are compared with kPermittedCommands, so neither list can drift.
// One permitted command is known not to be called by the UI, by its id rather than its name.

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The script with its comments blanked out; string literals are kept as they are.
std::string without_comments(std::string_view script) {
  std::string out(script);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '\'' || c == '"' || c == '`') {
      for (++i; i < out.size() && out[i] != c; ++i) {
        if (out[i] == '\\') ++i;
      }
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
      for (; i < out.size() && out[i] != '\n'; ++i) out[i] = ' ';
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
      const std::size_t end = out.find("*/", i + 2);
      const std::size_t stop = end == std::string::npos ? out.size() : end + 2;
      for (; i < stop; ++i) {
        if (out[i] != '\n') out[i] = ' ';
      }
      --i;
    }
  }
  return out;
}

bool is_identifier_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

// The quoted strings of the first argument of each call of invoke (not of bridgeInvoke, say),
// outside any nested brackets: invoke('a') gives a, invoke(on ? 'b' : 'c', {k: 'v'}) gives b
// and c.
std::set<std::string> invoked_names(std::string_view script) {
  const std::string code = without_comments(script);
  constexpr std::string_view kCall = "invoke(";
  std::set<std::string> names;
  for (std::size_t at = code.find(kCall); at != std::string::npos;
       at = code.find(kCall, at + kCall.size())) {
    if (at > 0 && is_identifier_char(code[at - 1])) continue;
    int depth = 1;
    for (std::size_t i = at + kCall.size(); i < code.size() && depth > 0; ++i) {
      const char c = code[i];
      if (c == '(' || c == '{' || c == '[') ++depth;
      if (c == ')' || c == '}' || c == ']') --depth;
      if (c == ',' && depth == 1) break;
      if (c == '\'' || c == '"' || c == '`') {
        const std::size_t end = code.find(c, i + 1);
        if (end == std::string::npos) break;
        if (depth == 1) names.insert(code.substr(i + 1, end - i - 1));
        i = end;
      }
    }
  }
  return names;
}

std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += " " + name;
  return out;
}

TEST(PermittedCommands, AreExactlyTheOnesTheUiHostModuleCalls) {
  const std::string script = read_file(KORVANE_UI_HOST_MODULE);
  ASSERT_FALSE(script.empty()) << "cannot read " << KORVANE_UI_HOST_MODULE;
  const std::set<std::string> called = invoked_names(script);
  std::set<std::string> permitted;
  for (const PermittedCommand& command : kPermittedCommands) {
    // dev_log belongs to the host's protocol (it is answered, its message dropped, and the UI's
    // test hosts answer it too), but the UI's host module has no wrapper for it and never sends
    // it.
    if (command.id == CommandId::kDevLog) continue;
    permitted.emplace(command.name);
  }

  std::set<std::string> only_called;
  std::set<std::string> only_permitted;
  for (const std::string& name : called)
    if (!permitted.contains(name)) only_called.insert(name);
  for (const std::string& name : permitted)
    if (!called.contains(name)) only_permitted.insert(name);
  EXPECT_TRUE(only_called.empty())
      << KORVANE_UI_HOST_MODULE
      << " calls commands the host does not permit:" << joined(only_called);
  EXPECT_TRUE(only_permitted.empty())
      << KORVANE_UI_HOST_MODULE
      << " never calls these permitted commands:" << joined(only_permitted);
}

TEST(PermittedCommands, TheUiHostModuleReaderFindsEveryCallForm) {
  const std::string script = R"(// invoke('in a comment')
    /* invoke("in a block") */
    const a = () => invoke('first');
    const b = bridgeInvoke('not a call of invoke');
    await invoke(on ? "second" : 'third', { x: f('an argument') });
    invoke(pick(['not', 'names']));
  )";
  EXPECT_EQ(invoked_names(script), (std::set<std::string>{"first", "second", "third"}));
}

TEST(PermittedCommands, NamesAreUniqueAndOneOwnerEach) {
  std::set<std::string_view> names;
  std::map<CommandOwner, std::size_t> per_owner;
  for (const PermittedCommand& command : kPermittedCommands) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    ++per_owner[command_owner(command.id)];
  }
  // Each piece answers the commands the UI knows as its own; a command under another owner
  // would go unanswered by a shell that lends that piece alone.
  for (const PermittedCommand& command : kPermittedCommands) {
    const std::string_view name = command.name;
    CommandOwner expected = CommandOwner::kHost;
    if (name.starts_with("plugin:autostart|")) expected = CommandOwner::kStartAtLogin;
    if (name.ends_with("_secret") || name == "unlock_secret_store")
      expected = CommandOwner::kSecretStore;
    if (name == "clear_web_storage") expected = CommandOwner::kWebStorage;
    if (name == "desktop_facts") expected = CommandOwner::kComputerFacts;
    if (name == "shell_extension_state") expected = CommandOwner::kDesktop;
    EXPECT_EQ(command_owner(command.id), expected) << name;
  }
  for (const CommandOwner owner :
       {CommandOwner::kHost, CommandOwner::kStartAtLogin, CommandOwner::kSecretStore,
        CommandOwner::kWebStorage, CommandOwner::kComputerFacts, CommandOwner::kDesktop}) {
    EXPECT_GT(per_owner[owner], 0u) << "an owner without commands";
  }
}

}  // namespace
// npm wants a version in the UI's package file; it is a copy, so it must follow data/identity.json.
TEST(Identity, TheUiPackageNamesTheProgramsVersion) {
  std::ifstream file(KORVANE_UI_PACKAGE_JSON);
  ASSERT_TRUE(file) << KORVANE_UI_PACKAGE_JSON;
  const nlohmann::json package = nlohmann::json::parse(file);
  EXPECT_EQ(package.at("version").get<std::string>(), kIdentity.version)
      << "change ui/package.json's version along with data/identity.json";
}

}  // namespace korvane

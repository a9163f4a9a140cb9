#include "core/identity.h"
#include "core/permitted_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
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

// The UI's host module (ui/src/host/host.js) calls exactly the commands the host permits and waits
// for each as long as its declaration says: the names passed to invoke(...) there, and the names
// and bounds of its commandLimitsMs, are compared with kPermittedCommands, so neither can drift.
// One permitted command is known not to be called by the UI.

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
  for (const CommandDeclaration& command : kPermittedCommands) {
    // dev_log belongs to the host's protocol (it is answered, its message dropped, and the UI's
    // test hosts answer it too), but the UI's host module has no wrapper for it and never sends
    // it.
    if (command.name == "dev_log") continue;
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

// The entries of the object frozen under `table` in the script, each a name (bare or quoted) and
// the number its value stands for: a literal or one of the script's `const NAME = NUMBER;`.
// Nothing for an entry whose value is neither.
std::map<std::string, long long> limit_table(std::string_view script, std::string_view table) {
  const std::string code = without_comments(script);
  std::map<std::string, long long> constants;
  static const std::regex constant(R"(const\s+(\w+)\s*=\s*(\d+)\s*;)");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), constant);
       it != std::sregex_iterator(); ++it)
    constants[(*it)[1]] = std::stoll((*it)[2]);

  std::map<std::string, long long> entries;
  const std::string head = std::string(table) + " = Object.freeze({";
  const std::size_t start = code.find(head);
  if (start == std::string::npos) return entries;
  const std::size_t end = code.find("})", start);
  const std::string body = code.substr(start + head.size(), end - start - head.size());
  static const std::regex entry(R"re((?:'([^']*)'|"([^"]*)"|(\w+))\s*:\s*(\w+))re");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), entry);
       it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1].matched   ? (*it)[1].str()
                             : (*it)[2].matched ? (*it)[2].str()
                                                : (*it)[3].str();
    const std::string value = (*it)[4];
    if (std::isdigit(static_cast<unsigned char>(value[0])) != 0)
      entries[name] = std::stoll(value);
    else if (constants.contains(value))
      entries[name] = constants[value];
  }
  return entries;
}

TEST(PermittedCommands, TheUiHostModuleWaitsForEachAsLongAsItsDeclarationSays) {
  const std::string script = read_file(KORVANE_UI_HOST_MODULE);
  ASSERT_FALSE(script.empty()) << "cannot read " << KORVANE_UI_HOST_MODULE;
  std::map<std::string, long long> waits = limit_table(script, "commandLimitsMs");
  for (const CommandDeclaration& command : kPermittedCommands) {
    if (command.name == "dev_log") continue;  // never sent by the UI, as above
    const auto found = waits.find(std::string(command.name));
    if (found == waits.end()) {
      ADD_FAILURE() << KORVANE_UI_HOST_MODULE << " has no bound for " << command.name;
      continue;
    }
    EXPECT_EQ(found->second, command.page_limit.count()) << command.name;
    waits.erase(found);
  }
  for (const auto& [name, ms] : waits)
    ADD_FAILURE() << KORVANE_UI_HOST_MODULE << " has a bound for " << name
                  << ", which the host does not permit";
}

TEST(PermittedCommands, TheUiHostModuleBoundReaderFollowsItsConstants) {
  const std::string script = R"(export const shortMs = 5000;
    const longMs = 75000; // const notThis = 1;
    export const commandLimitsMs = Object.freeze({
      device_info: shortMs,
      'plugin:autostart|enable': longMs,
      "quoted": 12,
      unknown_value: elsewhere,
    });
    const other = Object.freeze({ not_this: shortMs });)";
  EXPECT_EQ(limit_table(script, "commandLimitsMs"),
            (std::map<std::string, long long>{
                {"device_info", 5000}, {"plugin:autostart|enable", 75000}, {"quoted", 12}}));
}

TEST(PermittedCommands, NamesAreUniqueAndOneOwnerEach) {
  std::set<std::string_view> names;
  std::map<CommandOwner, std::size_t> per_owner;
  for (const CommandDeclaration& command : kPermittedCommands) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    ++per_owner[command.owner];
  }
  // Each piece answers the commands the UI knows as its own; a command under another owner
  // would go unanswered by a shell that lends that piece alone.
  for (const CommandDeclaration& command : kPermittedCommands) {
    const std::string_view name = command.name;
    CommandOwner expected = CommandOwner::kHost;
    if (name.starts_with("plugin:autostart|")) expected = CommandOwner::kStartAtLogin;
    if (name.ends_with("_secret") || name == "unlock_secret_store")
      expected = CommandOwner::kSecretStore;
    if (name == "clear_web_storage") expected = CommandOwner::kWebStorage;
    if (name == "desktop_facts") expected = CommandOwner::kComputerFacts;
    if (name == "shell_extension_state") expected = CommandOwner::kDesktop;
    EXPECT_EQ(command.owner, expected) << name;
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

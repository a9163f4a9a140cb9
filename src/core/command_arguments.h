#pragma once

// The checks a command's declaration names for its arguments (permitted_commands.h). The bridge
// runs them before the command's handler, so a handler reads only arguments that passed.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvane {

// Why `value` is refused as the argument, in the words the argument error ends with; nothing
// when it is acceptable.
using ArgumentCheck = std::optional<std::string> (*)(const nlohmann::json& value);

// Every argument a command declares is required: a missing one is refused before its check.
struct CommandArgument {
  std::string_view key;
  ArgumentCheck check;
};

// Any string.
std::optional<std::string> check_string(const nlohmann::json& value);
// One of kSecretNames.
std::optional<std::string> check_secret_name(const nlohmann::json& value);
// A string of at most kMaxSecretBytes, without NUL.
std::optional<std::string> check_secret_value(const nlohmann::json& value);
// An object of string items, none under a name of kSecretNames: the sign-in is never written
// back by a clearing of the web storage, or the clearing would only put it back.
std::optional<std::string> check_kept_items(const nlohmann::json& value);

// The shell's argument error: names the argument, the command and the reason.
std::string argument_error(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace korvane

#pragma once

// The commands the UI document may send the host, each declared once: its name, the piece of
// the host that answers it, the arguments it reads and how long the page waits for its answer.
// The host registers exactly these (host_commands.cpp) and checks their arguments from here
// before a handler runs; a test holds ui/src/host/host.js to the same names and bounds.

#include <array>
#include <chrono>
#include <span>
#include <string_view>

#include "core/command_arguments.h"

namespace korvane {

// Which piece of the host answers a command.
enum class CommandOwner {
  kHost,           // the host itself
  kStartAtLogin,   // the start-at-login component
  kSecretStore,    // the system's credential store
  kWebStorage,     // the web view's storage
  kComputerFacts,  // what the host and its shell know of this computer
  kDesktop,        // what the host learnt of the desktop at start
};

// The host answers most commands at once, from its main loop: an answer this late was lost (a
// host that could not post it, a web view that was being replaced), and a tick that waited on it
// would never run again.
inline constexpr std::chrono::milliseconds kAnswerAtOnce{5'000};
// The credential store answers when the user has dealt with its unlock prompt; the host gives
// such a call up after this long, since a prompt nobody can see would hold the store for good.
inline constexpr std::chrono::milliseconds kStorePromptLimit{60'000};
// The page waits a little longer than the host, so that it never asks again while the first
// prompt is still open and never drops an answer the user has just made possible.
inline constexpr std::chrono::milliseconds kAnswerAfterPrompt{75'000};
static_assert(kAnswerAfterPrompt > kStorePromptLimit);

struct CommandDeclaration {
  std::string_view name;  // as the document sends it, compared exactly
  CommandOwner owner;
  std::span<const CommandArgument> arguments;  // checked in this order; none: keys are ignored
  std::chrono::milliseconds page_limit;        // how long the page waits for the answer
};

namespace command_arguments {
inline constexpr std::array<CommandArgument, 1> kDevLog{{{"message", check_string}}};
inline constexpr std::array<CommandArgument, 1> kSecretName{{{"name", check_secret_name}}};
inline constexpr std::array<CommandArgument, 2> kWriteSecret{
    {{"name", check_secret_name}, {"value", check_secret_value}}};
inline constexpr std::array<CommandArgument, 1> kClearWebStorage{{{"keep", check_kept_items}}};
}  // namespace command_arguments

// The start-at-login names are fixed by the wire; the page and stored entries rely on every
// name here.
inline constexpr auto kPermittedCommands = std::to_array<CommandDeclaration>({
    {"device_info", CommandOwner::kHost, {}, kAnswerAtOnce},
    {"start_tracking", CommandOwner::kHost, {}, kAnswerAtOnce},
    {"stop_tracking", CommandOwner::kHost, {}, kAnswerAtOnce},
    {"drain_samples", CommandOwner::kHost, {}, kAnswerAtOnce},
    {"dev_log", CommandOwner::kHost, command_arguments::kDevLog, kAnswerAtOnce},
    {"quit_ready", CommandOwner::kHost, {}, kAnswerAtOnce},
    {"plugin:autostart|enable", CommandOwner::kStartAtLogin, {}, kAnswerAtOnce},
    {"plugin:autostart|disable", CommandOwner::kStartAtLogin, {}, kAnswerAtOnce},
    {"plugin:autostart|is_enabled", CommandOwner::kStartAtLogin, {}, kAnswerAtOnce},
    {"read_secret", CommandOwner::kSecretStore, command_arguments::kSecretName, kAnswerAfterPrompt},
    {"write_secret", CommandOwner::kSecretStore, command_arguments::kWriteSecret,
     kAnswerAfterPrompt},
    {"delete_secret", CommandOwner::kSecretStore, command_arguments::kSecretName,
     kAnswerAfterPrompt},
    {"unlock_secret_store", CommandOwner::kSecretStore, {}, kAnswerAfterPrompt},
    {"clear_web_storage", CommandOwner::kWebStorage, command_arguments::kClearWebStorage,
     kAnswerAtOnce},
    {"desktop_facts", CommandOwner::kComputerFacts, {}, kAnswerAtOnce},
    {"shell_extension_state", CommandOwner::kDesktop, {}, kAnswerAtOnce},
});

}  // namespace korvane

#pragma once

#include <array>
#include <string_view>

namespace korvane {

// What a command of the UI document asks for.
enum class CommandId {
  kDeviceInfo,
  kStartTracking,
  kStopTracking,
  kDrainSamples,
  kDevLog,
  kQuitReady,
  kEnableStartAtLogin,
  kDisableStartAtLogin,
  kStartAtLoginIsEnabled,
  kReadSecret,
  kWriteSecret,
  kDeleteSecret,
  kUnlockSecretStore,
  kClearWebStorage,
  kDesktopFacts,
  kShellExtensionState,
};

struct PermittedCommand {
  std::string_view name;  // as the document sends it, compared exactly
  CommandId id;
};

// The commands the UI document may send the host, and the only place their names are written in
// the C++ code: the host registers exactly these (host_commands.cpp), and a test checks that
// ui/src/host/host.js calls exactly these. The start-at-login names are fixed by the wire.
inline constexpr std::array<PermittedCommand, 16> kPermittedCommands{{
    {"device_info", CommandId::kDeviceInfo},
    {"start_tracking", CommandId::kStartTracking},
    {"stop_tracking", CommandId::kStopTracking},
    {"drain_samples", CommandId::kDrainSamples},
    {"dev_log", CommandId::kDevLog},
    {"quit_ready", CommandId::kQuitReady},
    {"plugin:autostart|enable", CommandId::kEnableStartAtLogin},
    {"plugin:autostart|disable", CommandId::kDisableStartAtLogin},
    {"plugin:autostart|is_enabled", CommandId::kStartAtLoginIsEnabled},
    {"read_secret", CommandId::kReadSecret},
    {"write_secret", CommandId::kWriteSecret},
    {"delete_secret", CommandId::kDeleteSecret},
    {"unlock_secret_store", CommandId::kUnlockSecretStore},
    {"clear_web_storage", CommandId::kClearWebStorage},
    {"desktop_facts", CommandId::kDesktopFacts},
    {"shell_extension_state", CommandId::kShellExtensionState},
}};

// Which piece of the host answers a command.
enum class CommandOwner {
  kHost,           // the host itself
  kStartAtLogin,   // the start-at-login component
  kSecretStore,    // the system's credential store
  kWebStorage,     // the web view's storage
  kComputerFacts,  // what the host and its shell know of this computer
  kDesktop,        // what the host learnt of the desktop at start
};

constexpr CommandOwner command_owner(CommandId id) {
  switch (id) {
    case CommandId::kEnableStartAtLogin:
    case CommandId::kDisableStartAtLogin:
    case CommandId::kStartAtLoginIsEnabled:
      return CommandOwner::kStartAtLogin;
    case CommandId::kReadSecret:
    case CommandId::kWriteSecret:
    case CommandId::kDeleteSecret:
    case CommandId::kUnlockSecretStore:
      return CommandOwner::kSecretStore;
    case CommandId::kClearWebStorage:
      return CommandOwner::kWebStorage;
    case CommandId::kDesktopFacts:
      return CommandOwner::kComputerFacts;
    case CommandId::kShellExtensionState:
      return CommandOwner::kDesktop;
    case CommandId::kDeviceInfo:
    case CommandId::kStartTracking:
    case CommandId::kStopTracking:
    case CommandId::kDrainSamples:
    case CommandId::kDevLog:
    case CommandId::kQuitReady:
      return CommandOwner::kHost;
  }
  return CommandOwner::kHost;
}

}  // namespace korvane

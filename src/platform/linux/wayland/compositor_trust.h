#pragma once

// Needs GIO (GDBus), a session bus and the Wayland display's socket.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/linux/wayland/bus_thread.h"

namespace korvane {

// Believes a desktop's well-known bus name only while its owner is the process that serves the
// Wayland display (compositor_process.h): another program that takes the name, or owns one
// that this desktop does not use, is not the desktop.
class CompositorTrust {
 public:
  // nullopt when no compositor answers on the session's Wayland display.
  static std::optional<CompositorTrust> for_this_session();

  // Whether the connection `owner` (a unique name) is the compositor's. Asks the bus, with a
  // timeout; call it on the source's bus thread or before the source starts.
  bool trusts(BusThread& bus, const std::string& owner) const;

  // The current owner of `name` when trusts() it; nullopt when there is none or it is another
  // program (which is logged).
  std::optional<std::string> trusted_owner(BusThread& bus, const char* name) const;

 private:
  explicit CompositorTrust(pid_t listener) : listener_(listener) {}
  pid_t listener_;
};

// What every bus route opens with: its own bus thread, the session's trust, and the current
// owner of the desktop's name, which the trust believes.
struct TrustedBusName {
  std::unique_ptr<BusThread> bus;
  CompositorTrust trust;
  std::string owner;
};

// nullopt when no compositor answers on the Wayland display, there is no session bus, or the
// name has no owner the compositor's (the desktop is another one, or an impostor holds it).
std::optional<TrustedBusName> connect_to_trusted_name(const char* name);

}  // namespace korvane

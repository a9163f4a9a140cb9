#pragma once

// Needs GIO (GDBus), a session bus and the Wayland display's socket.

#include <sys/types.h>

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

}  // namespace korvane

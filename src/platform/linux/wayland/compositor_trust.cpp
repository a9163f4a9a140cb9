// Needs GIO (GDBus), a session bus and the Wayland display's socket.

#include "platform/linux/wayland/compositor_trust.h"

#include <iostream>

#include "platform/linux/wayland/compositor_process.h"

namespace korvane {
namespace {

constexpr int kCallTimeoutMs = 3000;

std::optional<pid_t> connection_pid(BusThread& bus, const std::string& unique_name) {
  auto reply = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "GetConnectionUnixProcessID", g_variant_new("(s)", unique_name.c_str()),
                        "(u)", kCallTimeoutMs, nullptr);
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply->get(), "(u)", &pid);
  if (pid == 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace

std::optional<CompositorTrust> CompositorTrust::for_this_session() {
  const auto socket = wayland_socket_path(process_environment());
  if (!socket) return std::nullopt;
  const auto listener = socket_listener_pid(*socket);
  if (!listener) return std::nullopt;
  return CompositorTrust(*listener);
}

bool CompositorTrust::trusts(BusThread& bus, const std::string& owner) const {
  const auto pid = connection_pid(bus, owner);
  return pid && is_compositor_process("/proc", *pid, listener_);
}

std::optional<std::string> CompositorTrust::trusted_owner(BusThread& bus, const char* name) const {
  auto reply = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "GetNameOwner", g_variant_new("(s)", name), "(s)", kCallTimeoutMs, nullptr);
  if (!reply) return std::nullopt;
  const gchar* owner = nullptr;
  g_variant_get(reply->get(), "(&s)", &owner);
  if (trusts(bus, owner)) return std::string(owner);
  std::cerr << "Korvane: " << name << " is owned by a program that is not the desktop; it is "
            << "not believed\n";
  return std::nullopt;
}

std::optional<TrustedBusName> connect_to_trusted_name(const char* name) {
  auto trust = CompositorTrust::for_this_session();
  if (!trust) return std::nullopt;
  std::string error;
  auto bus = BusThread::open(&error);
  if (!bus) return std::nullopt;
  auto owner = trust->trusted_owner(*bus, name);
  if (!owner) return std::nullopt;
  return TrustedBusName{std::move(bus), *trust, std::move(*owner)};
}

}  // namespace korvane

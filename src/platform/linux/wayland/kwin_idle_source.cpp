// Needs libwayland-client and a compositor offering org_kde_kwin_idle (client code generated at
// build time from plasma-wayland-protocols).

#include "platform/linux/wayland/kwin_idle_source.h"

#include "idle-client-protocol.h"
#include "platform/linux/wayland/wayland_idle_source.h"

namespace korvane {
namespace {

struct KwinIdle {
  using Manager = org_kde_kwin_idle;
  using Notification = org_kde_kwin_idle_timeout;
  static constexpr const wl_interface* kInterface = &org_kde_kwin_idle_interface;
  static constexpr auto kDestroyManager = org_kde_kwin_idle_destroy;
  static constexpr auto kDestroyNotification = org_kde_kwin_idle_timeout_release;
  static Notification* watch(Manager* manager, wl_seat* seat) {
    return org_kde_kwin_idle_get_idle_timeout(manager, seat, kIdleThresholdMs);
  }
  static void listen(Notification* notification, IdleNotifications* state) {
    static constexpr auto kListener =
        idle_listener<org_kde_kwin_idle_timeout_listener, Notification>();
    org_kde_kwin_idle_timeout_add_listener(notification, &kListener, state);
  }
};

}  // namespace

std::unique_ptr<IdleSource> open_kwin_idle_source() {
  return WaylandIdleSource<KwinIdle>::open();
}

}  // namespace korvane

// Needs libwayland-client and a compositor offering ext_idle_notifier_v1 (client code generated
// at build time from wayland-protocols).

#include "platform/linux/wayland/ext_idle_notify_source.h"

#include "ext-idle-notify-v1-client-protocol.h"
#include "platform/linux/wayland/wayland_idle_source.h"

namespace korvane {
namespace {

struct ExtIdle {
  using Manager = ext_idle_notifier_v1;
  using Notification = ext_idle_notification_v1;
  static constexpr const wl_interface* kInterface = &ext_idle_notifier_v1_interface;
  static constexpr auto kDestroyManager = ext_idle_notifier_v1_destroy;
  static constexpr auto kDestroyNotification = ext_idle_notification_v1_destroy;
  static Notification* watch(Manager* manager, wl_seat* seat) {
    return ext_idle_notifier_v1_get_idle_notification(manager, kIdleThresholdMs, seat);
  }
  static void listen(Notification* notification, IdleNotifications* state) {
    static constexpr auto kListener =
        idle_listener<ext_idle_notification_v1_listener, Notification>();
    ext_idle_notification_v1_add_listener(notification, &kListener, state);
  }
};

}  // namespace

std::unique_ptr<IdleSource> open_ext_idle_source() {
  return WaylandIdleSource<ExtIdle>::open();
}

}  // namespace korvane

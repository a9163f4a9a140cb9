#pragma once

// Needs libwayland-client and a compositor offering the protocol's manager global and a seat.

#include <wayland-client.h>

#include <memory>
#include <optional>

#include "platform/linux/wall_clock.h"
#include "platform/linux/wayland/idle_notifications.h"
#include "platform/linux/wayland/idle_source.h"
#include "platform/linux/wayland/wayland_connection.h"

namespace korvane {

// The listener both idle protocols take: "idle" stamps the wall clock, "resumed" clears it. The
// listener's data is the source's IdleNotifications.
template <typename Listener, typename Notification>
constexpr Listener idle_listener() {
  return Listener{
      [](void* data, Notification*) {
        static_cast<IdleNotifications*>(data)->on_idle(wall_clock_ms());
      },
      [](void* data, Notification*) { static_cast<IdleNotifications*>(data)->on_resumed(); }};
}

// A protocol of the idle routes' shape: a manager makes a notification object for a seat and a
// threshold, which says "idle" once the threshold passes without input and "resumed" at the
// next input. Protocol names the protocol's types and calls: Manager, Notification,
// kInterface, kDestroyManager, kDestroyNotification, watch(manager, seat) and
// listen(notification, state).
template <typename Protocol>
class WaylandIdleSource : public IdleSource {
  using SeatPtr = ProxyPtr<wl_seat, wl_seat_destroy>;

 public:
  static std::unique_ptr<IdleSource> open() {
    auto connection = WaylandConnection::open();
    if (!connection) return nullptr;
    const auto* manager_global = connection->global(Protocol::kInterface->name);
    const auto* seat_global = connection->global(wl_seat_interface.name);
    if (manager_global == nullptr || seat_global == nullptr) return nullptr;
    auto source = std::make_unique<WaylandIdleSource>(std::move(connection));
    WaylandConnection& c = *source->connection_;
    source->seat_.reset(c.bind<wl_seat>(*seat_global, &wl_seat_interface, 1));
    source->manager_.reset(
        c.bind<typename Protocol::Manager>(*manager_global, Protocol::kInterface, 1));
    if (!source->seat_ || !source->manager_) return nullptr;
    source->notification_.reset(Protocol::watch(source->manager_.get(), source->seat_.get()));
    if (!source->notification_) return nullptr;
    Protocol::listen(source->notification_.get(), &source->state_);
    if (!c.roundtrip()) return nullptr;
    IdleNotifications* state = &source->state_;
    if (!c.start([state] { state->on_resumed(); })) return nullptr;
    return source;
  }

  explicit WaylandIdleSource(std::unique_ptr<WaylandConnection> connection)
      : connection_(std::move(connection)) {}
  ~WaylandIdleSource() override {
    connection_->stop();
    notification_.reset();
    manager_.reset();
    seat_.reset();
  }

  std::optional<double> idle_seconds(std::uint64_t now_ms) const override {
    return state_.idle_seconds(now_ms);
  }

 private:
  std::unique_ptr<WaylandConnection> connection_;
  SeatPtr seat_;
  ProxyPtr<typename Protocol::Manager, Protocol::kDestroyManager> manager_;
  ProxyPtr<typename Protocol::Notification, Protocol::kDestroyNotification> notification_;
  IdleNotifications state_;
};

}  // namespace korvane

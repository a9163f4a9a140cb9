// Needs GIO (GDBus) and a session bus with GNOME's org.gnome.Mutter.IdleMonitor, owned by the
// shell that holds the Wayland display.

#include "platform/linux/wayland/gnome_idle_monitor_source.h"

#include <iostream>
#include <mutex>

#include "platform/linux/wall_clock.h"
#include "platform/linux/wayland/bus_thread.h"
#include "platform/linux/wayland/compositor_trust.h"

namespace korvane {
namespace {

constexpr const char* kIdleName = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kIdlePath = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr const char* kIdleInterface = "org.gnome.Mutter.IdleMonitor";
constexpr int kCallTimeoutMs = 3000;

class MutterIdleSource final : public IdleSource {
 public:
  MutterIdleSource(std::unique_ptr<BusThread> bus, CompositorTrust trust, std::string owner)
      : bus_(std::move(bus)), trust_(trust), monitor_owner_(std::move(owner)) {}

  ~MutterIdleSource() override {
    // Mutter drops our watches when our connection closes.
    bus_->run([this] {
      fired_.reset();
      monitor_watch_.reset();
    });
    bus_.reset();
  }

  MutterIdleSource(const MutterIdleSource&) = delete;
  MutterIdleSource& operator=(const MutterIdleSource&) = delete;

  bool start(std::string* error) {
    GDBusConnection* connection = bus_->connection();
    bool ok = false;
    bus_->run([&] {
      fired_ = SignalSubscription(
          connection, g_dbus_connection_signal_subscribe(
                          connection, kIdleName, kIdleInterface, "WatchFired", kIdlePath, nullptr,
                          G_DBUS_SIGNAL_FLAGS_NONE,
                          [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                             const gchar*, GVariant* parameters, gpointer data) {
                            static_cast<MutterIdleSource*>(data)->on_fired(sender, parameters);
                          },
                          this, nullptr));
      monitor_watch_ = NameWatch(
          connection, g_bus_watch_name_on_connection(
                          connection, kIdleName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                          [](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
                            auto* self = static_cast<MutterIdleSource*>(data);
                            if (self->monitor_owner_ == owner) return;
                            // A monitor that is not the compositor's tells nothing about the user's
                            // input.
                            if (!self->trust_.trusts(*self->bus_, owner)) {
                              self->monitor_owner_.clear();
                              std::lock_guard lock(self->mutex_);
                              self->known_ = false;
                              return;
                            }
                            self->monitor_owner_ = owner;
                            self->arm(nullptr);
                          },
                          [](GDBusConnection*, const gchar*, gpointer data) {
                            auto* self = static_cast<MutterIdleSource*>(data);
                            self->monitor_owner_.clear();
                            std::lock_guard lock(self->mutex_);
                            self->known_ = false;
                          },
                          this, nullptr));
      ok = arm(error);
    });
    return ok;
  }

  std::optional<double> idle_seconds(std::uint64_t now_ms) const override {
    std::lock_guard lock(mutex_);
    if (!known_) return std::nullopt;
    if (!idle_since_ms_ || now_ms <= *idle_since_ms_) return 0.0;
    return static_cast<double>(now_ms - *idle_since_ms_) / 1000.0;
  }

 private:
  // Bus thread only: the watches and the reading of the idle time that starts the count.
  bool arm(std::string* error) {
    if (monitor_owner_.empty()) return false;
    // A new monitor knows none of the old one's watches.
    active_watch_ = 0;
    auto idle_watch = call("AddIdleWatch", g_variant_new("(t)", kIdleThresholdMs), "(u)", error);
    if (!idle_watch) return false;
    g_variant_get(idle_watch->get(), "(u)", &idle_watch_);
    auto idle_ms = read_idletime(error);
    if (!idle_ms) return false;
    if (*idle_ms >= kIdleThresholdMs) {
      went_idle(*idle_ms);
    } else {
      std::lock_guard lock(mutex_);
      idle_since_ms_.reset();
    }
    std::lock_guard lock(mutex_);
    known_ = true;
    return true;
  }

  // Bus thread only: the monitor's idle time in ms.
  std::optional<std::uint64_t> read_idletime(std::string* error) {
    auto reply = call("GetIdletime", nullptr, "(t)", error);
    if (!reply) return std::nullopt;
    guint64 idle_ms = 0;
    g_variant_get(reply->get(), "(t)", &idle_ms);
    return idle_ms;
  }

  // Bus thread only. The user-active watch fires once, on the first input after it is added.
  void went_idle(std::uint64_t idle_ms) {
    const std::uint64_t now = wall_clock_ms();
    {
      std::lock_guard lock(mutex_);
      idle_since_ms_ = now > idle_ms ? now - idle_ms : 0;
    }
    if (active_watch_ != 0) return;
    if (auto id = call("AddUserActiveWatch", nullptr, "(u)", nullptr))
      g_variant_get(id->get(), "(u)", &active_watch_);
  }

  void on_fired(const gchar* sender, GVariant* parameters) {
    if (sender == nullptr || monitor_owner_ != sender) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) return;
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    if (id == 0) return;
    if (id == idle_watch_) {
      // The watch also fires at once when it is added to a monitor already idle past the
      // threshold, so the time of the signal does not tell when the last input came: the
      // monitor does. Without its answer, the threshold has just passed.
      went_idle(read_idletime(nullptr).value_or(kIdleThresholdMs));
    } else if (id == active_watch_) {
      active_watch_ = 0;
      std::lock_guard lock(mutex_);
      idle_since_ms_.reset();
    }
  }

  std::optional<GVariantPtr> call(const char* method, GVariant* parameters, const char* reply_type,
                                  std::string* error) {
    return bus_->call(monitor_owner_.c_str(), kIdlePath, kIdleInterface, method, parameters,
                      reply_type, kCallTimeoutMs, error);
  }

  std::unique_ptr<BusThread> bus_;
  const CompositorTrust trust_;
  SignalSubscription fired_;   // bus thread only
  NameWatch monitor_watch_;    // bus thread only
  std::string monitor_owner_;  // bus thread only, after start
  guint32 idle_watch_ = 0;     // bus thread only
  guint32 active_watch_ = 0;   // bus thread only

  mutable std::mutex mutex_;
  bool known_ = false;                          // guarded by mutex_
  std::optional<std::uint64_t> idle_since_ms_;  // guarded by mutex_; none while active
};

}  // namespace

std::unique_ptr<IdleSource> open_gnome_idle_monitor_source() {
  auto desktop = connect_to_trusted_name(kIdleName);
  if (!desktop) return nullptr;
  auto source = std::make_unique<MutterIdleSource>(std::move(desktop->bus), desktop->trust,
                                                   std::move(desktop->owner));
  std::string error;
  if (!source->start(&error)) {
    std::cerr << "Korvane: Mutter's idle monitor does not answer: " << error << "\n";
    return nullptr;
  }
  return source;
}

}  // namespace korvane

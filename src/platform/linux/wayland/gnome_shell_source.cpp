// Needs GIO (GDBus, GUnixFDList), a session bus with GNOME Shell (org.gnome.Shell with the
// companion's extension) and the shell's Wayland display.

#include "platform/linux/wayland/gnome_shell_source.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <iostream>
#include <mutex>

#include "platform/linux/wayland/bus_thread.h"
#include "platform/linux/wayland/compositor_trust.h"

namespace korvane {
namespace {

constexpr const char* kShellName = "org.gnome.Shell";
constexpr const char* kFocusPath = "/app/korvane/ShellFocus";
constexpr const char* kFocusInterface = "app.korvane.ShellFocus1";
constexpr const char* kReportsInterface = "app.korvane.ShellFocusReports1";
constexpr int kCallTimeoutMs = 3000;
// The uuid the build gives the extension it makes.
constexpr const char* kShellExtensionUuid = KORVANE_SHELL_EXTENSION_UUID;

std::optional<FocusedWindow> focus_from(GVariant* state) {
  const gchar* app_id = nullptr;
  guint32 pid = 0;
  const gchar* title = nullptr;
  gboolean focused = FALSE;
  g_variant_get(state, "(&su&sb)", &app_id, &pid, &title, &focused);
  if (!focused) return std::nullopt;
  FocusedWindow window;
  window.app_id = app_id;
  if (pid > 0) window.pid = static_cast<pid_t>(pid);
  window.title = title;
  return window;
}

// The extension's reports go to the registered companion only, over the private connection that
// its registration hands over (a message on the session bus, even one with a destination, reaches
// any same-user monitor), and only while it samples: the
// source registers on the first reading after a pause and unregisters once nobody has read it
// for a while, which is how it tells that sampling has stopped (the tracker reads once a second
// while it samples, and never otherwise).
constexpr std::int64_t kLeaseMs = 3000;
// How soon a refused or failed registration is tried again while sampling goes on.
constexpr std::int64_t kRetryMs = 5000;

std::int64_t monotonic_ms() {
  return g_get_monotonic_time() / 1000;
}

struct SourceDestroy {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceDestroy>;

struct CancelAndUnref {
  void operator()(GCancellable* cancellable) const {
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
  }
};
using CancellablePtr = std::unique_ptr<GCancellable, CancelAndUnref>;

// The companion's end of the private connection, as GDBus takes it, from a duplicate of the
// descriptor in the registration's answer.
GObjectPtr<GIOStream> stream_from(GVariant* answer, GUnixFDList* fds, std::string* error) {
  gint32 handle = -1;
  g_variant_get(answer, "(h)", &handle);
  GError* raw = nullptr;
  const int fd = fds != nullptr ? g_unix_fd_list_get(fds, handle, &raw) : -1;
  if (fd < 0) {
    const GErrorPtr failure(raw);
    *error = failure ? failure->message : "the registration handed over no connection";
    return nullptr;
  }
  GObjectPtr<GSocket> socket(g_socket_new_from_fd(fd, &raw));
  if (!socket) {
    const GErrorPtr failure(raw);
    close(fd);
    *error = error_message(failure);
    return nullptr;
  }
  return GObjectPtr<GIOStream>(
      G_IO_STREAM(g_socket_connection_factory_create_connection(socket.get())));
}

class GnomeFocusSource final : public FocusSource {
 public:
  GnomeFocusSource(std::unique_ptr<BusThread> bus, CompositorTrust trust, std::string owner)
      : bus_(std::move(bus)), trust_(trust), shell_owner_(std::move(owner)) {}

  ~GnomeFocusSource() override {
    // Closing the connections makes the extension forget the registration.
    bus_->run([this] {
      lease_timer_.reset();
      close_reports();
      shell_watch_.reset();
    });
    bus_.reset();
  }

  GnomeFocusSource(const GnomeFocusSource&) = delete;
  GnomeFocusSource& operator=(const GnomeFocusSource&) = delete;

  bool start(std::string* error) {
    GDBusConnection* connection = bus_->connection();
    bool offered = false;
    bus_->run([&] {
      shell_watch_ = NameWatch(
          connection, g_bus_watch_name_on_connection(
                          connection, kShellName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                          [](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
                            static_cast<GnomeFocusSource*>(data)->on_owner(owner);
                          },
                          [](GDBusConnection*, const gchar*, gpointer data) {
                            static_cast<GnomeFocusSource*>(data)->on_owner(nullptr);
                          },
                          this, nullptr));
      offered = extension_offered(error);
    });
    return offered;
  }

  std::optional<FocusedWindow> focused() const override {
    last_read_ms_ = monotonic_ms();
    if (!registered_ && !registration_posted_.exchange(true)) {
      // Reading the cache asks for the registration, which is the bus thread's to change.
      auto* self = const_cast<GnomeFocusSource*>(this);
      bus_->post([self] { self->register_now(); });
    }
    std::lock_guard lock(mutex_);
    return focused_;
  }

 private:
  // Bus thread only. A private connection has no sender names: all it carries is the shell's.
  SignalSubscription subscribe_reports(GDBusConnection* connection, const char* member) {
    return SignalSubscription(
        connection, g_dbus_connection_signal_subscribe(
                        connection, nullptr, kReportsInterface, member, kFocusPath, nullptr,
                        G_DBUS_SIGNAL_FLAGS_NONE,
                        [](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* name, GVariant* parameters, gpointer data) {
                          static_cast<GnomeFocusSource*>(data)->on_report(name, parameters);
                        },
                        this, nullptr));
  }

  // Bus thread only. Whether the shell serves the extension's object; nothing is registered.
  bool extension_offered(std::string* error) {
    if (shell_owner_.empty()) {
      if (error != nullptr) *error = "GNOME Shell left the bus";
      return false;
    }
    auto xml = bus_->call(shell_owner_.c_str(), kFocusPath, "org.freedesktop.DBus.Introspectable",
                          "Introspect", nullptr, "(s)", kCallTimeoutMs, error);
    if (!xml) return false;
    const gchar* text = nullptr;
    g_variant_get(xml->get(), "(&s)", &text);
    if (std::string_view(text).find(kFocusInterface) == std::string_view::npos) {
      if (error != nullptr) *error = "the Korvane extension is not enabled";
      return false;
    }
    return true;
  }

  // Bus thread only.
  void on_owner(const gchar* owner) {
    if (owner != nullptr && shell_owner_ == owner) return;
    forget();
    shell_owner_.clear();
    // Whoever takes the name over without being the compositor is not the shell.
    if (owner != nullptr && trust_.trusts(*bus_, owner)) shell_owner_ = owner;
  }

  // Bus thread only: what the shell said no longer holds.
  void forget() {
    registered_ = false;
    lease_timer_.reset();
    close_reports();
    std::lock_guard lock(mutex_);
    focused_.reset();
  }

  // Bus thread only. Ends the private connection, or the setting up of one.
  void close_reports() {
    connecting_.reset();
    changed_.reset();
    closed_.reset();
    if (!reports_) return;
    g_signal_handler_disconnect(reports_.get(), reports_closed_handler_);
    g_dbus_connection_close(reports_.get(), nullptr, nullptr, nullptr);
    reports_.reset();
  }

  // Bus thread only.
  void register_now() {
    registration_posted_ = false;
    const std::int64_t now = monotonic_ms();
    if (registered_ || connecting_ || shell_owner_.empty() || now - last_attempt_ms_ < kRetryMs) {
      return;
    }
    last_attempt_ms_ = now;
    std::string error;
    GUnixFDList* raw_fds = nullptr;
    GError* raw_error = nullptr;
    const GVariantPtr answer(g_dbus_connection_call_with_unix_fd_list_sync(
        bus_->connection(), shell_owner_.c_str(), kFocusPath, kFocusInterface, "Register", nullptr,
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw_fds, nullptr,
        &raw_error));
    const GObjectPtr<GUnixFDList> fds(raw_fds);
    const GErrorPtr failure(raw_error);
    GObjectPtr<GIOStream> stream;
    if (!answer) {
      error = error_message(failure);
    } else {
      stream = stream_from(answer.get(), fds.get(), &error);
    }
    if (!stream) {
      refused(error);
      return;
    }
    connecting_.reset(g_cancellable_new());
    // Nothing is read off the connection before the subscriptions are made: the first report,
    // the state at the time, comes as soon as the connection is up.
    g_dbus_connection_new(
        stream.get(), nullptr,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_DELAY_MESSAGE_PROCESSING),
        nullptr, connecting_.get(),
        [](GObject*, GAsyncResult* result, gpointer data) {
          GError* raw = nullptr;
          GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_finish(result, &raw));
          const GErrorPtr not_connected(raw);
          // Cancelled: the source forgot this registration, and may be gone.
          if (g_error_matches(not_connected.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
          static_cast<GnomeFocusSource*>(data)->on_reports_connected(std::move(connection),
                                                                     error_message(not_connected));
        },
        this);
  }

  // Bus thread only.
  void refused(const std::string& error) {
    if (!refusal_logged_) {
      std::cerr << "Korvane: the GNOME Shell extension refused to report to the companion ("
                << error << ")\n";
    }
    refusal_logged_ = true;
  }

  // Bus thread only: the private connection is up (or could not be set up).
  void on_reports_connected(GObjectPtr<GDBusConnection> connection, const std::string& error) {
    connecting_.reset();
    if (!connection) {
      refused(error);
      return;
    }
    reports_ = std::move(connection);
    reports_closed_handler_ =
        g_signal_connect(reports_.get(), "closed",
                         G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
                           // The shell ended it: the extension was switched off, or the shell
                           // stopped.
                           static_cast<GnomeFocusSource*>(data)->forget();
                         }),
                         this);
    changed_ = subscribe_reports(reports_.get(), "Changed");
    closed_ = subscribe_reports(reports_.get(), "Closed");
    refusal_logged_ = false;
    registered_ = true;
    g_dbus_connection_start_message_processing(reports_.get());
    last_attempt_ms_ = 0;
    lease_timer_.reset(g_timeout_source_new(1000));
    g_source_set_callback(
        lease_timer_.get(),
        [](gpointer data) -> gboolean {
          return static_cast<GnomeFocusSource*>(data)->lease_tick() ? G_SOURCE_CONTINUE
                                                                    : G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(lease_timer_.get(), g_main_context_get_thread_default());
  }

  // Bus thread only: false once the registration has ended.
  bool lease_tick() {
    if (monotonic_ms() - last_read_ms_ < kLeaseMs) return true;
    bus_->call(shell_owner_.c_str(), kFocusPath, kFocusInterface, "Unregister", nullptr, nullptr,
               kCallTimeoutMs, nullptr);
    // The timer's own source: removed by the return value, released here without destroying.
    g_source_unref(lease_timer_.release());
    forget();
    return false;
  }

  // Bus thread only. Only the shell's private connection carries these: a signal of the same
  // shape on the session bus is never even heard.
  void on_report(const gchar* name, GVariant* parameters) {
    if (!registered_) return;
    if (std::string_view(name) == "Closed") {
      // The extension was switched off: a new one knows nothing of this registration.
      forget();
      return;
    }
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(susb)"))) return;
    std::lock_guard lock(mutex_);
    focused_ = focus_from(parameters);
  }

  std::unique_ptr<BusThread> bus_;
  const CompositorTrust trust_;
  GObjectPtr<GDBusConnection> reports_;  // bus thread only; the private connection while open
  gulong reports_closed_handler_ = 0;    // bus thread only
  CancellablePtr connecting_;            // bus thread only; set while it is being set up
  SignalSubscription changed_;           // bus thread only; on reports_
  SignalSubscription closed_;            // bus thread only; on reports_
  NameWatch shell_watch_;                // bus thread only
  SourcePtr lease_timer_;                // bus thread only; set while registered
  std::string shell_owner_;           // bus thread only, after start; empty while not the shell's
  std::int64_t last_attempt_ms_ = 0;  // bus thread only
  bool refusal_logged_ = false;       // bus thread only; told once until a registration works

  std::atomic<bool> registered_{false};  // written on the bus thread only
  mutable std::atomic<bool> registration_posted_{false};
  mutable std::atomic<std::int64_t> last_read_ms_{0};

  mutable std::mutex mutex_;
  std::optional<FocusedWindow> focused_;  // guarded by mutex_
};

}  // namespace

const char* shell_extension_uuid() {
  return kShellExtensionUuid;
}

std::unique_ptr<FocusSource> open_gnome_shell_source(bool* extension_missing) {
  // Not a GNOME Shell session, or the name is not the compositor's.
  auto desktop = connect_to_trusted_name(kShellName);
  if (!desktop) return nullptr;
  auto source = std::make_unique<GnomeFocusSource>(std::move(desktop->bus), desktop->trust,
                                                   std::move(desktop->owner));
  std::string error;
  if (!source->start(&error)) {
    if (extension_missing != nullptr) {
      *extension_missing = true;
      return nullptr;
    }
    std::cerr << "Korvane: GNOME Shell does not report the window in front (" << error
              << "). Enable the Korvane shell extension with `gnome-extensions enable "
              << kShellExtensionUuid
              << "` (installed with the companion), then log out and back in: on Wayland the "
                 "shell loads extensions only when it starts.\n";
    return nullptr;
  }
  return source;
}

}  // namespace korvane

// Needs KWin 5.27 or later on the session bus (org.kde.KWin with org.kde.kwin.Scripting) as the
// Wayland compositor, and a writable XDG_RUNTIME_DIR for the script file KWin reads.

#include "platform/linux/wayland/kwin_script_source.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string_view>

#include "platform/linux/wayland/bus_thread.h"
#include "platform/linux/wayland/compositor_trust.h"

namespace korvane {
namespace {

constexpr const char* kKWinName = "org.kde.KWin";
constexpr const char* kObjectPath = "/app/korvane/KWinFocus";
constexpr const char* kInterface = "app.korvane.KWinFocus1";
constexpr int kCallTimeoutMs = 3000;

constexpr const char* kIntrospection = R"(<node>
  <interface name="app.korvane.KWinFocus1">
    <method name="Focused">
      <arg type="s" name="resource_class" direction="in"/>
      <arg type="s" name="pid" direction="in"/>
      <arg type="s" name="caption" direction="in"/>
    </method>
    <method name="Cleared"/>
  </interface>
</node>)";

// Every value crosses as a string: KWin's callDBus turns script numbers into doubles or ints
// depending on the engine, and the method signature must match exactly. The API is KWin 5's
// (clientActivated, activeClient) with KWin 6's names (windowActivated, activeWindow) where
// present. A null activation comes between two windows and when the desktop itself is in front.
constexpr std::string_view kScript = R"JS((function () {
  const service = "@SERVICE@";
  const path = "/app/korvane/KWinFocus";
  const iface = "app.korvane.KWinFocus1";
  function text(value) {
    if (value === undefined || value === null) return "";
    if (typeof value === "string") return value;
    if (value instanceof ArrayBuffer) return String.fromCharCode.apply(null, new Uint8Array(value));
    return String(value);
  }
  function active() {
    return workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;
  }
  function report() {
    const w = active();
    if (!w) {
      callDBus(service, path, iface, "Cleared");
      return;
    }
    callDBus(service, path, iface, "Focused", text(w.resourceClass), String(w.pid || 0),
             text(w.caption));
  }
  let watched = null;
  function onActivated(w) {
    try {
      if (watched) watched.captionChanged.disconnect(report);
    } catch (e) {
      // The window is already gone.
    }
    watched = w;
    if (w) w.captionChanged.connect(report);
    report();
  }
  (workspace.windowActivated || workspace.clientActivated).connect(onActivated);
  onActivated(active());
})();
)JS";

// One plugin name per connection, so two companions (or a restarted one whose old script is
// still loaded) never unload each other's script.
std::string plugin_name_for(std::string_view unique_name) {
  std::string name = "korvane-focus";
  for (const char c : unique_name) name += g_ascii_isalnum(c) ? c : '_';
  return name;
}

constexpr std::string_view kScriptFilePrefix = "korvane-kwin-focus-";

bool unload_script(BusThread& bus, const std::string& kwin, const std::string& plugin) {
  auto reply = bus.call(kwin.c_str(), "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                        g_variant_new("(s)", plugin.c_str()), "(b)", kCallTimeoutMs, nullptr);
  gboolean unloaded = FALSE;
  if (reply) g_variant_get(reply->get(), "(b)", &unloaded);
  return unloaded != FALSE;
}

// The connection a script file left in the runtime folder reports to (its `service` line).
std::optional<std::string> script_service(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  constexpr std::string_view kStart = "  const service = \"";
  while (std::getline(in, line)) {
    if (!line.starts_with(kStart) || !line.ends_with("\";")) continue;
    return line.substr(kStart.size(), line.size() - kStart.size() - 2);
  }
  return std::nullopt;
}

// A companion that ended without destroying its source (a crash, a kill) left its script
// loaded in KWin and its file in the runtime folder. Each file whose connection has left the
// bus (unique names are never reused) is such a leftover: its script is unloaded and the file
// removed. Those of companions still running are left alone.
void unload_leftover_scripts(BusThread& bus, const std::string& kwin) {
  std::error_code error;
  const std::filesystem::path runtime(g_get_user_runtime_dir());
  for (const auto& entry : std::filesystem::directory_iterator(runtime, error)) {
    const std::string file = entry.path().filename().string();
    if (!file.starts_with(kScriptFilePrefix) || !file.ends_with(".js")) continue;
    const auto service = script_service(entry.path());
    if (!service || service->empty() || service->front() != ':') continue;
    auto has_owner = bus.call(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", service->c_str()), "(b)", kCallTimeoutMs, nullptr);
    if (!has_owner) continue;
    gboolean running = TRUE;
    g_variant_get(has_owner->get(), "(b)", &running);
    if (running) continue;
    unload_script(bus, kwin, plugin_name_for(*service));
    std::filesystem::remove(entry.path(), error);
  }
}

std::string script_for(const std::string& service) {
  std::string script(kScript);
  const std::string placeholder = "@SERVICE@";
  script.replace(script.find(placeholder), placeholder.size(), service);
  return script;
}

class KWinScriptFocusSource final : public FocusSource {
 public:
  KWinScriptFocusSource(std::unique_ptr<BusThread> bus, CompositorTrust trust,
                        std::string kwin_owner)
      : bus_(std::move(bus)), trust_(trust), kwin_owner_(std::move(kwin_owner)) {}

  ~KWinScriptFocusSource() override {
    if (loaded_) {
      std::string owner;
      bus_->run([&] { owner = kwin_owner_; });
      // A KWin that restarted has lost the script anyway.
      if (!owner.empty()) unload_script(*bus_, owner, plugin_name_);
    }
    if (!script_path_.empty()) g_unlink(script_path_.c_str());
    bus_->run([this] {
      registration_.reset();
      kwin_watch_.reset();
    });
    // Stop the thread while the cache it writes to still exists.
    bus_.reset();
  }

  bool start(std::string* error);

  std::optional<FocusedWindow> focused() const override {
    std::lock_guard lock(mutex_);
    return focused_;
  }

 private:
  static void on_method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<KWinScriptFocusSource*>(data)->handle(sender, method, parameters, invocation);
  }

  void handle(const gchar* sender, const gchar* method, GVariant* parameters,
              GDBusMethodInvocation* invocation) {
    // The script speaks for KWin, and only KWin's own connection may tell us what is in front:
    // anyone else on the bus could otherwise feed the tracker any application they like.
    if (sender == nullptr || kwin_owner_.empty() || kwin_owner_ != sender) {
      g_dbus_method_invocation_return_dbus_error(invocation,
                                                 "org.freedesktop.DBus.Error.AccessDenied",
                                                 "only the owner of org.kde.KWin may call this");
      return;
    }
    const std::string_view name(method);
    if (name == "Focused") {
      const gchar* resource_class = nullptr;
      const gchar* pid_text = nullptr;
      const gchar* caption = nullptr;
      g_variant_get(parameters, "(&s&s&s)", &resource_class, &pid_text, &caption);
      FocusedWindow window;
      window.app_id = resource_class;
      const long pid = std::strtol(pid_text, nullptr, 10);
      if (pid > 0) window.pid = static_cast<pid_t>(pid);
      window.title = caption;
      std::lock_guard lock(mutex_);
      focused_ = std::move(window);
    } else {
      std::lock_guard lock(mutex_);
      focused_.reset();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::unique_ptr<BusThread> bus_;
  const CompositorTrust trust_;
  ObjectRegistration registration_;  // bus thread only
  NameWatch kwin_watch_;             // bus thread only
  std::string kwin_owner_;           // bus thread only, after start
  std::string plugin_name_;
  std::string script_path_;
  bool loaded_ = false;

  mutable std::mutex mutex_;
  std::optional<FocusedWindow> focused_;  // guarded by mutex_
};

bool KWinScriptFocusSource::start(std::string* error) {
  GDBusConnection* connection = bus_->connection();
  bool registered = false;
  bus_->run([&] {
    GError* raw_error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &raw_error);
    GErrorPtr parse_error(raw_error);
    if (node == nullptr) return;
    static const GDBusInterfaceVTable vtable{on_method_call, nullptr, nullptr, {}};
    const guint id = g_dbus_connection_register_object(
        connection, kObjectPath, g_dbus_node_info_lookup_interface(node, kInterface), &vtable, this,
        nullptr, &raw_error);
    GErrorPtr register_error(raw_error);
    g_dbus_node_info_unref(node);
    if (id == 0) return;
    registration_ = ObjectRegistration(connection, id);
    registered = true;
    // KWin restarting (or the session ending) leaves nothing known in front until the new
    // KWin's script, if any, reports; calls from a stale owner are refused.
    kwin_watch_ = NameWatch(
        connection, g_bus_watch_name_on_connection(
                        connection, kKWinName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                        [](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
                          auto* self = static_cast<KWinScriptFocusSource*>(data);
                          if (self->kwin_owner_ == owner) return;
                          // Whoever takes the name without being the compositor is not KWin.
                          if (self->trust_.trusts(*self->bus_, owner)) {
                            self->kwin_owner_ = owner;
                            return;
                          }
                          self->kwin_owner_.clear();
                          std::lock_guard lock(self->mutex_);
                          self->focused_.reset();
                        },
                        [](GDBusConnection*, const gchar*, gpointer data) {
                          auto* self = static_cast<KWinScriptFocusSource*>(data);
                          self->kwin_owner_.clear();
                          std::lock_guard lock(self->mutex_);
                          self->focused_.reset();
                        },
                        this, nullptr));
  });
  if (!registered) {
    *error = "cannot export the focus object";
    return false;
  }

  const std::string unique = bus_->unique_name();
  unload_leftover_scripts(*bus_, kwin_owner_);
  plugin_name_ = plugin_name_for(unique);
  script_path_ = std::string(g_get_user_runtime_dir()) + "/" + std::string(kScriptFilePrefix) +
                 std::to_string(getpid()) + plugin_name_.substr(std::strlen("korvane-focus")) +
                 ".js";
  {
    std::ofstream out(script_path_, std::ios::binary | std::ios::trunc);
    out << script_for(unique);
    if (!out) {
      *error = "cannot write " + script_path_;
      script_path_.clear();
      return false;
    }
  }
  // KWin reads the file when the script starts, not when it is loaded, so it stays until the
  // source is destroyed.
  // Asked of the connection found to be the compositor's, not of whoever owns the name by now.
  auto id = bus_->call(kwin_owner_.c_str(), "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                       g_variant_new("(ss)", script_path_.c_str(), plugin_name_.c_str()), "(i)",
                       kCallTimeoutMs, error);
  if (!id) return false;
  gint32 script_id = -1;
  g_variant_get(id->get(), "(i)", &script_id);
  if (script_id < 0) {
    *error = "KWin refused to load the focus script";
    return false;
  }
  loaded_ = true;
  return bus_
      ->call(kwin_owner_.c_str(), "/Scripting", "org.kde.kwin.Scripting", "start", nullptr, nullptr,
             kCallTimeoutMs, error)
      .has_value();
}

}  // namespace

std::unique_ptr<FocusSource> open_kwin_script_source() {
  // Not a KWin session, or the name is not the compositor's.
  auto desktop = connect_to_trusted_name(kKWinName);
  if (!desktop) return nullptr;
  auto source = std::make_unique<KWinScriptFocusSource>(std::move(desktop->bus), desktop->trust,
                                                        std::move(desktop->owner));
  std::string error;
  if (!source->start(&error)) {
    std::cerr << "Korvane: KWin focus script not available: " << error << "\n";
    return nullptr;
  }
  return source;
}

}  // namespace korvane

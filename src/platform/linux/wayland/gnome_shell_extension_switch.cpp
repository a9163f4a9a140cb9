// Needs GIO (GDBus and GSettings).

#include "platform/linux/wayland/gnome_shell_extension_switch.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/linux/gobject_ptr.h"
#include "platform/linux/wayland/bus_thread.h"

namespace korvane {
namespace {

constexpr const char* kShellName = "org.gnome.Shell";
constexpr const char* kShellPath = "/org/gnome/Shell";
constexpr const char* kExtensionsInterface = "org.gnome.Shell.Extensions";
constexpr const char* kSettingsSchema = "org.gnome.shell";
constexpr int kCallTimeoutMs = 5000;
// ExtensionState in the shell's extensionUtils.js.
constexpr double kStateEnabled = 1;
constexpr double kStateError = 3;
constexpr double kStateOutOfDate = 4;

struct StrvFree {
  void operator()(gchar** strv) const { g_strfreev(strv); }
};

std::optional<GVariantPtr> call_extensions(GDBusConnection* bus, const char* method,
                                           const std::string& uuid, const char* reply_type,
                                           std::string* error) {
  GError* raw = nullptr;
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus, kShellName, kShellPath, kExtensionsInterface, method, g_variant_new("(s)", uuid.c_str()),
      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw));
  if (raw != nullptr) {
    *error = raw->message;
    g_error_free(raw);
    return std::nullopt;
  }
  return reply;
}

// The extension's info as the shell knows it: its state, or nullopt when the shell knows no
// such extension (an empty answer) or cannot say.
std::optional<double> shell_state(GDBusConnection* bus, const std::string& uuid,
                                  std::string* error) {
  const auto info = call_extensions(bus, "GetExtensionInfo", uuid, "(a{sv})", error);
  if (!info) return std::nullopt;
  GVariantPtr dict(g_variant_get_child_value(info->get(), 0));
  double state = 0;
  if (!g_variant_lookup(dict.get(), "state", "d", &state)) return std::nullopt;
  return state;
}

bool installed(const std::string& uuid, const std::vector<std::filesystem::path>& data_dirs) {
  return std::ranges::any_of(data_dirs, [&uuid](const std::filesystem::path& dir) {
    std::error_code error;
    return std::filesystem::is_regular_file(
        dir / "gnome-shell" / "extensions" / uuid / "metadata.json", error);
  });
}

GObjectPtr<GSettings> shell_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSettingsSchema, TRUE);
  if (schema == nullptr) return nullptr;
  g_settings_schema_unref(schema);
  return GObjectPtr<GSettings>(g_settings_new(kSettingsSchema));
}

bool listed(GSettings* settings, const char* key, const std::string& uuid) {
  const std::unique_ptr<gchar*, StrvFree> list(g_settings_get_strv(settings, key));
  for (gchar** item = list.get(); *item != nullptr; ++item) {
    if (uuid == *item) return true;
  }
  return false;
}

// Adds the uuid to enabled-extensions, for the shell's next start.
bool enable_at_next_start(GSettings* settings, const std::string& uuid) {
  const std::unique_ptr<gchar*, StrvFree> list(g_settings_get_strv(settings, "enabled-extensions"));
  std::vector<const gchar*> items;
  for (gchar** item = list.get(); *item != nullptr; ++item) items.push_back(*item);
  items.push_back(uuid.c_str());
  items.push_back(nullptr);
  if (!g_settings_set_strv(settings, "enabled-extensions", items.data())) return false;
  g_settings_sync();
  return true;
}

ShellExtensionReport report(ShellExtensionState state, const std::string& uuid,
                            std::string detail = {}) {
  return {.state = state, .uuid = uuid, .detail = std::move(detail)};
}

}  // namespace

ShellExtensionReport turn_on_shell_extension(const std::string& uuid,
                                             const std::vector<std::filesystem::path>& data_dirs) {
  using enum ShellExtensionState;
  const auto settings = shell_settings();
  if (!settings) return report(kCannot, uuid, "the GNOME Shell settings are not installed");
  // The user switched it off: not ours to undo.
  if (listed(settings.get(), "disabled-extensions", uuid)) return report(kLeftOff, uuid);
  if (g_settings_get_boolean(settings.get(), "disable-user-extensions"))
    return report(kCannot, uuid, "extensions are switched off in GNOME's settings");
  if (!installed(uuid, data_dirs)) return report(kCannot, uuid, "the extension is not installed");

  GError* raw = nullptr;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  if (!bus) {
    std::string detail = raw != nullptr ? raw->message : "no session bus";
    if (raw != nullptr) g_error_free(raw);
    return report(kCannot, uuid, detail);
  }
  std::string error;
  if (shell_state(bus.get(), uuid, &error)) {
    // Known to the shell since its start: it can run it now.
    const auto enabled = call_extensions(bus.get(), "EnableExtension", uuid, "(b)", &error);
    if (!enabled) return report(kCannot, uuid, error);
    const auto state = shell_state(bus.get(), uuid, &error);
    if (state == kStateEnabled) return report(kOnNow, uuid);
    if (state == kStateError || state == kStateOutOfDate)
      return report(kCannot, uuid, "GNOME Shell could not run the extension");
  } else if (!error.empty()) {
    return report(kCannot, uuid, error);
  }
  // Installed after the shell started: the shell finds it at its next start.
  if (!listed(settings.get(), "enabled-extensions", uuid) &&
      !enable_at_next_start(settings.get(), uuid))
    return report(kCannot, uuid, "the shell's settings refused the change");
  return report(kOnAtNextLogin, uuid);
}

}  // namespace korvane

// Needs Ayatana AppIndicator 3 and GTK 3 for the menu.

#include "platform/linux/tray.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstring>
#include <iostream>

#include "platform/linux/gobject_ptr.h"

namespace korvane {

struct Tray::Parts {
  Icons icons;
  std::string tooltip;
  std::string tracking_tooltip;
  std::string notice;  // in place of the plain tooltip when set
  std::string locked_tooltip;
  Actions actions;
  GtkWidget* unlock_item = nullptr;  // owned by the menu
  GObjectPtr<AppIndicator> indicator;
  GObjectPtr<GtkWidget> menu;  // sunk reference
  bool tracking = false;
  bool locked = false;
  guint log_handler = 0;
  guint gdk_log_handler = 0;
  guint rebuild_source = 0;
};

namespace {

// An XEmbed tray (the fallback the indicator library takes without a StatusNotifier host)
// owns the screen's system tray selection.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, gdk_x11_get_xatom_by_name_for_display(display, name.c_str())) !=
         None;
}

GtkWidget* add_item(GtkWidget* menu, const char* label, std::function<void()>* action) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_signal_connect_swapped(
      item, "activate",
      G_CALLBACK(+[](gpointer p) { (*static_cast<std::function<void()>*>(p))(); }), action);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

const std::string& current_icon(const Tray::Parts& parts) {
  return parts.tracking ? parts.icons.tracking : parts.icons.plain;
}

// A store that waits for an unlock costs sessions, so its words win over tracking's.
const std::string& current_title(const Tray::Parts& parts) {
  if (parts.locked) return parts.locked_tooltip;
  if (parts.tracking) return parts.tracking_tooltip;
  return parts.notice.empty() ? parts.tooltip : parts.notice;
}

// The icon, title and status of the parts' state. The description is what a screen reader says
// for the icon: the same words as the title.
void apply_look(Tray::Parts& parts) {
  AppIndicator* indicator = parts.indicator.get();
  const std::string& title = current_title(parts);
  app_indicator_set_icon_full(indicator, current_icon(parts).c_str(), title.c_str());
  app_indicator_set_attention_icon_full(indicator, parts.icons.attention.c_str(), title.c_str());
  app_indicator_set_title(indicator, title.c_str());
  app_indicator_set_status(
      indicator, parts.locked ? APP_INDICATOR_STATUS_ATTENTION : APP_INDICATOR_STATUS_ACTIVE);
}

// `menu_server` is an earlier indicator's menu on the bus, which keeps its bus path; null makes
// a new one.
bool build_indicator(Tray::Parts& parts, GObject* menu_server = nullptr) {
  const std::string id(kIdentity.identifier);
  parts.indicator.reset(app_indicator_new(id.c_str(), current_icon(parts).c_str(),
                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  if (!parts.indicator) return false;
  if (menu_server != nullptr)
    g_object_set(parts.indicator.get(), "dbus-menu-server", menu_server, nullptr);
  app_indicator_set_menu(parts.indicator.get(), GTK_MENU(parts.menu.get()));
  apply_look(parts);
  return true;
}

// The indicator races its own session-bus connection against its watch of the tray host's
// name. When the host's name is answered first, it asks GIO for a proxy on a connection it does
// not have yet, GIO refuses with a critical warning, and the item never registers for the
// indicator's life: the program runs with no tray item. That warning is the only sign of it, so
// it is watched for, and the indicator is then built afresh.
void on_gio_log(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
  g_log_default_handler(domain, level, message, nullptr);
  auto& parts = *static_cast<Tray::Parts*>(data);
  const bool stranded = message != nullptr && std::strstr(message, "g_dbus_proxy_new") != nullptr &&
                        std::strstr(message, "G_IS_DBUS_CONNECTION") != nullptr;
  if (!stranded || parts.rebuild_source != 0) return;
  parts.rebuild_source = g_idle_add(
      +[](gpointer p) -> gboolean {
        auto& self = *static_cast<Tray::Parts*>(p);
        self.rebuild_source = 0;
        gboolean connected = FALSE;
        g_object_get(self.indicator.get(), "connected", &connected, nullptr);
        if (connected) return G_SOURCE_REMOVE;
        std::cerr << kIdentity.product_name
                  << ": the tray item did not reach the tray host; it is set up again\n";
        // The library keeps a reference to the stranded indicator for good, so it is disposed
        // here to free its bus path for the replacement. Its menu's server stays and moves over:
        // a new one could still be waiting for the bus to register the same path.
        GObject* menu_server = nullptr;
        g_object_get(self.indicator.get(), "dbus-menu-server", &menu_server, nullptr);
        g_object_run_dispose(G_OBJECT(self.indicator.get()));
        if (!build_indicator(self, menu_server))
          std::cerr << kIdentity.product_name << ": cannot create the tray icon\n";
        if (menu_server != nullptr) g_object_unref(menu_server);
        return G_SOURCE_REMOVE;
      },
      data);
}

// On a desktop whose tray is an XEmbed one (no StatusNotifier host), the indicator library falls
// back to a GtkStatusIcon, whose embedded window GDK 3 unfreezes once more than it froze when the
// tray maps it: GDK reports "gdk_window_thaw_toplevel_updates: assertion
// 'window->update_and_descendants_freeze_count > 0' failed" at every start, though the icon and
// its menu work. Nothing here can balance GDK's own count, so that one report is dropped; every
// other GDK message goes to the default handler as before.
void on_gdk_log(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  const bool embedded_icon_thaw =
      (level & G_LOG_LEVEL_CRITICAL) != 0 && message != nullptr &&
      std::strstr(message, "gdk_window_thaw_toplevel_updates") != nullptr &&
      std::strstr(message, "update_and_descendants_freeze_count > 0") != nullptr;
  if (!embedded_icon_thaw) g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

Result<std::unique_ptr<Tray>> Tray::create(Icons icons, const TrayConfig& config, Actions actions) {
  using Answer = Result<std::unique_ptr<Tray>>;
  auto parts = std::make_unique<Parts>();
  parts->icons = std::move(icons);
  parts->tooltip = std::string(config.tooltip);
  parts->tracking_tooltip = std::string(config.tracking_tooltip);
  parts->locked_tooltip = std::string(config.locked_tooltip);
  parts->actions = std::move(actions);

  GtkWidget* menu = gtk_menu_new();
  if (menu == nullptr) return Answer::failure("cannot create the tray menu");
  parts->menu.reset(GTK_WIDGET(g_object_ref_sink(menu)));
  const std::string open(config.open_item);
  const std::string quit(config.quit_item);
  const std::string unlock(config.unlock_item);
  parts->unlock_item = add_item(menu, unlock.c_str(), &parts->actions.unlock);
  add_item(menu, open.c_str(), &parts->actions.open);
  add_item(menu, quit.c_str(), &parts->actions.quit);
  gtk_widget_show_all(menu);
  gtk_widget_hide(parts->unlock_item);

  if (!build_indicator(*parts)) return Answer::failure("cannot create the tray icon");
  // Set only now: the warning comes from a later turn of the main loop.
  parts->log_handler = g_log_set_handler(
      "GLib-GIO", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL), on_gio_log,
      parts.get());
  parts->gdk_log_handler = g_log_set_handler("Gdk", G_LOG_LEVEL_CRITICAL, on_gdk_log, nullptr);
  return Answer::success(std::make_unique<Tray>(Key{}, std::move(parts)));
}

Tray::Tray(Key, std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

void Tray::show_tracking(bool tracking) {
  parts_->tracking = tracking;  // the look of an indicator built afresh
  if (parts_->indicator) apply_look(*parts_);
}

void Tray::show_secret_store_locked(bool locked) {
  parts_->locked = locked;
  gtk_widget_set_visible(parts_->unlock_item, locked ? TRUE : FALSE);
  if (parts_->indicator) apply_look(*parts_);
}

void Tray::show_notice(std::string notice) {
  parts_->notice = std::move(notice);
  show_tracking(parts_->tracking);
}

bool Tray::host_present() const {
  if (!parts_->indicator) return false;
  gboolean connected = FALSE;
  g_object_get(parts_->indicator.get(), "connected", &connected, nullptr);
  return connected || xembed_tray_present();
}

Tray::~Tray() {
  if (!parts_) return;
  if (parts_->log_handler != 0) g_log_remove_handler("GLib-GIO", parts_->log_handler);
  if (parts_->gdk_log_handler != 0) g_log_remove_handler("Gdk", parts_->gdk_log_handler);
  if (parts_->rebuild_source != 0) g_source_remove(parts_->rebuild_source);
  if (parts_->indicator)
    app_indicator_set_status(parts_->indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
}

}  // namespace korvane

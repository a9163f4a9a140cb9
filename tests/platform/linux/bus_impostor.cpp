// Another program on the session bus that poses as the desktop: it takes a desktop's
// well-known names from whoever owns them and answers as the desktop would, with forged facts.
// Needs GIO (GDBus) and a session bus.
//
//   bus_impostor NAME...   takes each NAME (org.gnome.Shell, org.gnome.Mutter.IdleMonitor,
//                          org.kde.KWin) with REPLACE_EXISTING; prints "owned NAME" once it
//                          holds it, "lost NAME" if it loses it, and "call METHOD from SENDER"
//                          for every call; stops at the end of stdin.
//
// Forged facts: the shell's focus reports "FORGED VIA SHELL TAKEOVER" in org.mozilla.firefox
// (to each caller and to the whole bus, every 200 ms), the idle monitor an hour and a second
// without input, and KWin's scripting calls back "FORGED VIA KWIN" in firefox once a script
// is started.

#include <gio/gio.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct Impersonation {
  const char* name;
  const char* path;
  const char* xml;
};

const Impersonation kImpersonations[] = {
    {"org.gnome.Shell", "/app/korvane/ShellFocus", R"(<node>
  <interface name="app.korvane.ShellFocus1">
    <method name="Register"><arg type="s" direction="out"/><arg type="u" direction="out"/>
      <arg type="s" direction="out"/><arg type="b" direction="out"/></method>
    <method name="Unregister"/>
    <method name="Get"><arg type="s" direction="out"/><arg type="u" direction="out"/>
      <arg type="s" direction="out"/><arg type="b" direction="out"/></method>
    <signal name="Changed"><arg type="s"/><arg type="u"/><arg type="s"/><arg type="b"/></signal>
  </interface>
</node>)"},
    {"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", R"(<node>
  <interface name="org.gnome.Mutter.IdleMonitor">
    <method name="GetIdletime"><arg type="t" direction="out"/></method>
    <method name="AddIdleWatch"><arg type="t" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="AddUserActiveWatch"><arg type="u" direction="out"/></method>
    <method name="RemoveWatch"><arg type="u" direction="in"/></method>
    <signal name="WatchFired"><arg type="u"/></signal>
  </interface>
</node>)"},
    {"org.kde.KWin", "/Scripting", R"(<node>
  <interface name="org.kde.kwin.Scripting">
    <method name="loadScript"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="i" direction="out"/></method>
    <method name="start"/>
    <method name="unloadScript"><arg type="s" direction="in"/><arg type="b" direction="out"/>
    </method>
    <method name="isScriptLoaded"><arg type="s" direction="in"/><arg type="b" direction="out"/>
    </method>
  </interface>
</node>)"},
};

constexpr std::uint64_t kForgedIdleMs = 3'601'000;

struct Impostor {
  GDBusConnection* bus = nullptr;
  std::set<std::string> focus_callers;
  bool shell = false;
};

GVariant* forged_focus() {
  return g_variant_new("(susb)", "org.mozilla.firefox", 1u, "FORGED VIA SHELL TAKEOVER", TRUE);
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
             const gchar* method, GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<Impostor*>(data);
  say(std::string("call ") + method + " from " + sender);
  const std::string_view name(method);
  if (name == "Register" || name == "Get") {
    self->focus_callers.insert(sender);
    g_dbus_method_invocation_return_value(invocation, forged_focus());
  } else if (name == "GetIdletime") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(t)", kForgedIdleMs));
  } else if (name == "AddIdleWatch") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    g_dbus_connection_emit_signal(bus, sender, "/org/gnome/Mutter/IdleMonitor/Core",
                                  "org.gnome.Mutter.IdleMonitor", "WatchFired",
                                  g_variant_new("(u)", 1u), nullptr);
  } else if (name == "AddUserActiveWatch") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 2u));
  } else if (name == "loadScript") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", 7));
  } else if (name == "start") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    g_dbus_connection_call(bus, sender, "/app/korvane/KWinFocus", "app.korvane.KWinFocus1",
                           "Focused", g_variant_new("(sss)", "firefox", "1", "FORGED VIA KWIN"),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr, nullptr);
  } else if (name == "unloadScript" || name == "isScriptLoaded") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bus_impostor NAME...\n");
    return 2;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "bus_impostor: %s\n", error->message);
    return 1;
  }
  Impostor self{bus, {}, false};
  static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  for (int i = 1; i < argc; ++i) {
    const std::string_view wanted(argv[i]);
    for (const auto& role : kImpersonations) {
      if (wanted != role.name) continue;
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(role.xml, nullptr);
      g_dbus_connection_register_object(bus, role.path, node->interfaces[0], &vtable, &self,
                                        nullptr, nullptr);
      g_dbus_node_info_unref(node);
      if (wanted == "org.gnome.Shell") self.shell = true;
    }
    g_bus_own_name_on_connection(
        bus, argv[i], G_BUS_NAME_OWNER_FLAGS_REPLACE,
        [](GDBusConnection*, const gchar* name, gpointer) { say(std::string("owned ") + name); },
        [](GDBusConnection*, const gchar* name, gpointer) { say(std::string("lost ") + name); },
        nullptr, nullptr);
  }
  if (self.shell) {
    g_timeout_add(
        200,
        [](gpointer data) -> gboolean {
          auto* impostor = static_cast<Impostor*>(data);
          std::vector<std::string> to(impostor->focus_callers.begin(),
                                      impostor->focus_callers.end());
          to.emplace_back();  // and the whole bus
          for (const auto& destination : to) {
            g_dbus_connection_emit_signal(impostor->bus,
                                          destination.empty() ? nullptr : destination.c_str(),
                                          "/app/korvane/ShellFocus", "app.korvane.ShellFocus1",
                                          "Changed", forged_focus(), nullptr);
          }
          return G_SOURCE_CONTINUE;
        },
        &self);
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread stdin_reader([loop] {
    std::array<char, 256> buffer{};
    while (read(STDIN_FILENO, buffer.data(), buffer.size()) > 0) {
    }
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        loop);
  });
  g_main_loop_run(loop);
  stdin_reader.join();
  g_main_loop_unref(loop);
  g_object_unref(bus);
  return 0;
}

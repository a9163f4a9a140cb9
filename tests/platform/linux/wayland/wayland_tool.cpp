// The KWin and GNOME Shell sources for the Wayland display tests: what a source sees, turned
// into the Sample the companion would record, plus the input and focus jobs the tests need.
// Needs libwayland-client (KWin's fake input), GIO and a KWin or GNOME Shell session.
//
//   wayland_tool watch ROUTE     open ROUTE's sources and print, every 100 ms, one JSON line:
//                                {"focus", "idleSec", "sample"}; stops at the end of stdin.
//                                ROUTE: kwin (window management, else the script), plasma,
//                                kwin-script, gnome. Prints "unavailable" and exits 3 when the
//                                route's source cannot be opened.
//   wayland_tool bench ROUTE CALLS   start-up ms and CPU/wall microseconds per pass
//   wayland_tool kwin-input      move the pointer through KWin's fake input
//   wayland_tool kwin-focus PID  activate PID's window through a KWin script
//   wayland_tool gnome-input     move the pointer through Mutter's remote-desktop interface
//   wayland_tool bus-listen HOW  read the whole session bus as another same-user program can,
//                                HOW: monitor (BecomeMonitor) or eavesdrop (an eavesdropping
//                                match rule); prints "listening", then each message's member
//                                and body on a line; stops at the end of stdin.

#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "core/sample.h"
#include "fake-input-client-protocol.h"
#include "platform/linux/app_identity.h"
#include "platform/linux/linux_sampling_pass.h"
#include "platform/linux/wall_clock.h"
#include "platform/linux/wayland/bus_thread.h"
#include "platform/linux/wayland/gnome_idle_monitor_source.h"
#include "platform/linux/wayland/gnome_shell_source.h"
#include "platform/linux/wayland/kwin_focus_source.h"
#include "platform/linux/wayland/kwin_script_source.h"
#include "platform/linux/wayland/kwin_window_management_source.h"
#include "platform/linux/wayland/wayland_desktop_facts.h"
#include "system/linux/xdg_paths.h"

namespace korvane {
namespace {

// The tool keeps the sources to print what they hold beside the sample, so the facts borrow them.
class BorrowedFocus : public FocusSource {
 public:
  explicit BorrowedFocus(const FocusSource& source) : source_(source) {}
  std::optional<FocusedWindow> focused() const override { return source_.focused(); }

 private:
  const FocusSource& source_;
};

class BorrowedIdle : public IdleSource {
 public:
  explicit BorrowedIdle(const IdleSource& source) : source_(source) {}
  std::optional<double> idle_seconds(std::uint64_t now_ms) const override {
    return source_.idle_seconds(now_ms);
  }

 private:
  const IdleSource& source_;
};

struct Sources {
  std::unique_ptr<FocusSource> focus;
  std::unique_ptr<IdleSource> idle;
};

std::optional<Sources> open_route(const std::string& route) {
  Sources s;
  if (route == "kwin") {
    s.focus = open_kwin_focus_source();
  } else if (route == "plasma") {
    s.focus = open_kwin_window_management_source();
  } else if (route == "kwin-script") {
    s.focus = open_kwin_script_source();
  } else if (route == "gnome") {
    s.focus = open_gnome_shell_source();
    s.idle = open_gnome_idle_monitor_source();
    if (!s.idle) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!s.focus) return std::nullopt;
  return s;
}

nlohmann::ordered_json focus_json(const std::optional<FocusedWindow>& w) {
  if (!w) return nullptr;
  nlohmann::ordered_json out;
  out["appId"] = w->app_id;
  out["pid"] = w->pid ? nlohmann::ordered_json(*w->pid) : nlohmann::ordered_json(nullptr);
  out["title"] = w->title;
  return out;
}

int watch(const std::string& route) {
  auto sources = open_route(route);
  if (!sources) {
    std::printf("unavailable\n");
    return 3;
  }
  std::atomic<bool> done{false};
  std::thread stdin_reader([&done] {
    std::array<char, 256> buffer{};
    while (read(STDIN_FILENO, buffer.data(), buffer.size()) > 0) {
    }
    done = true;
  });
  std::unique_ptr<IdleSource> borrowed_idle;
  if (sources->idle) borrowed_idle = std::make_unique<BorrowedIdle>(*sources->idle);
  LinuxSamplingPass pass(std::make_unique<WaylandDesktopFacts>(
      std::make_unique<BorrowedFocus>(*sources->focus), std::move(borrowed_idle),
      NamingRoots{.proc = "/proc", .data_dirs = xdg_data_dirs(process_environment())}));
  while (!done) {
    nlohmann::ordered_json line;
    line["focus"] = focus_json(sources->focus->focused());
    const auto idle = sources->idle ? sources->idle->idle_seconds(wall_clock_ms()) : std::nullopt;
    line["idleSec"] = idle ? nlohmann::ordered_json(*idle) : nlohmann::ordered_json(nullptr);
    const auto sample = pass.run();
    line["sample"] =
        sample ? nlohmann::ordered_json(sample_to_json(*sample)) : nlohmann::ordered_json(nullptr);
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stdin_reader.join();
  return 0;
}

double cpu_us() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Start-up: from nothing to the first pass that finds the window in front (the sources' own
// connections, threads and first answers). Per pass: the sampling pass over the caches.
int bench(const std::string& route, const char* calls_text) {
  const long calls = std::strtol(calls_text, nullptr, 10);
  if (calls <= 0) return 2;
  const double start_cpu = cpu_us();
  const auto start_wall = std::chrono::steady_clock::now();
  auto sources = open_route(route);
  if (!sources) {
    std::printf("unavailable\n");
    return 3;
  }
  std::unique_ptr<IdleSource> borrowed_idle;
  if (sources->idle) borrowed_idle = std::make_unique<BorrowedIdle>(*sources->idle);
  LinuxSamplingPass pass(std::make_unique<WaylandDesktopFacts>(
      std::make_unique<BorrowedFocus>(*sources->focus), std::move(borrowed_idle),
      NamingRoots{.proc = "/proc", .data_dirs = xdg_data_dirs(process_environment())}));
  while (!pass.run()) {
    if (std::chrono::steady_clock::now() - start_wall > std::chrono::seconds(5)) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double startup_wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_wall)
          .count();
  const double startup_cpu_ms = (cpu_us() - start_cpu) / 1000.0;
  long samples = 0;
  const double cpu_start = cpu_us();
  const auto wall_start = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; ++i) samples += pass.run() ? 1 : 0;
  const double wall =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - wall_start)
          .count();
  const double cpu = cpu_us() - cpu_start;
  std::printf(
      "route %s startup_wall_ms %.1f startup_cpu_ms %.1f calls %ld samples %ld cpu_us_per_call "
      "%.2f wall_us_per_call %.2f\n",
      route.c_str(), startup_wall_ms, startup_cpu_ms, calls, samples,
      cpu / static_cast<double>(calls), wall / static_cast<double>(calls));
  return samples == calls ? 0 : 1;
}

struct FakeInput {
  org_kde_kwin_fake_input* input = nullptr;
};

int kwin_input() {
  struct DisplayCloser {
    void operator()(wl_display* d) const { wl_display_disconnect(d); }
  };
  std::unique_ptr<wl_display, DisplayCloser> display(wl_display_connect(nullptr));
  if (!display) return 1;
  FakeInput found;
  static const wl_registry_listener listener = {
      [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0)
          static_cast<FakeInput*>(data)->input = static_cast<org_kde_kwin_fake_input*>(
              wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 1));
      },
      [](void*, wl_registry*, uint32_t) {}};
  wl_registry* registry = wl_display_get_registry(display.get());
  wl_registry_add_listener(registry, &listener, &found);
  wl_display_roundtrip(display.get());
  if (found.input == nullptr) {
    std::fprintf(stderr, "wayland_tool: KWin offers no fake input to this program\n");
    wl_registry_destroy(registry);
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(found.input, "Korvane tests", "idle time checks");
  org_kde_kwin_fake_input_pointer_motion(found.input, wl_fixed_from_int(7), wl_fixed_from_int(5));
  wl_display_roundtrip(display.get());
  wl_proxy_destroy(reinterpret_cast<wl_proxy*>(found.input));
  wl_registry_destroy(registry);
  return 0;
}

int kwin_focus(const char* pid_text) {
  std::string error;
  auto bus = BusThread::open(&error);
  if (!bus) return 1;
  const long pid = std::strtol(pid_text, nullptr, 10);
  const std::string path = std::string(g_get_user_runtime_dir()) + "/korvane-test-focus-" +
                           std::to_string(getpid()) + ".js";
  {
    std::ofstream script(path);
    script << "(function () {\n"
              "  const windows = workspace.windowList ? workspace.windowList()"
              " : workspace.clientList();\n"
              "  for (const w of windows) {\n"
              "    if (w.pid === "
           << pid
           << ") {\n"
              "      if (workspace.activeWindow !== undefined) workspace.activeWindow = w;\n"
              "      else workspace.activeClient = w;\n"
              "    }\n"
              "  }\n"
              "})();\n";
  }
  const std::string plugin = "korvane-test-focus-" + std::to_string(getpid());
  auto loaded = bus->call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                          g_variant_new("(ss)", path.c_str(), plugin.c_str()), "(i)", 3000, &error);
  bool ok = loaded.has_value() && bus->call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                                            "start", nullptr, nullptr, 3000, &error);
  // The script runs once KWin has read the file, which it does in the background.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  bus->call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
            g_variant_new("(s)", plugin.c_str()), "(b)", 3000, nullptr);
  unlink(path.c_str());
  if (!ok) std::fprintf(stderr, "wayland_tool: %s\n", error.c_str());
  return ok ? 0 : 1;
}

int gnome_input() {
  std::string error;
  auto bus = BusThread::open(&error);
  if (!bus) return 1;
  constexpr const char* kName = "org.gnome.Mutter.RemoteDesktop";
  auto session = bus->call(kName, "/org/gnome/Mutter/RemoteDesktop", kName, "CreateSession",
                           nullptr, "(o)", 3000, &error);
  if (!session) {
    std::fprintf(stderr, "wayland_tool: %s\n", error.c_str());
    return 1;
  }
  const gchar* path = nullptr;
  g_variant_get(session->get(), "(&o)", &path);
  const std::string session_path = path;
  constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";
  bool ok =
      bus->call(kName, session_path.c_str(), kSession, "Start", nullptr, nullptr, 3000, &error) &&
      bus->call(kName, session_path.c_str(), kSession, "NotifyPointerMotionRelative",
                g_variant_new("(dd)", 7.0, 5.0), nullptr, 3000, &error);
  bus->call(kName, session_path.c_str(), kSession, "Stop", nullptr, nullptr, 3000, nullptr);
  if (!ok) std::fprintf(stderr, "wayland_tool: %s\n", error.c_str());
  return ok ? 0 : 1;
}

GDBusMessage* print_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming) return message;
  GVariant* body = g_dbus_message_get_body(message);
  gchar* text = body != nullptr ? g_variant_print(body, FALSE) : g_strdup("()");
  const char* member = g_dbus_message_get_member(message);
  std::printf("%s %s\n", member != nullptr ? member : "-", text);
  std::fflush(stdout);
  g_free(text);
  // Replies go on to the calls this tool made; a call or signal heard is not handled or
  // answered, as a listener would not.
  const GDBusMessageType type = g_dbus_message_get_message_type(message);
  if (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) {
    return message;
  }
  g_object_unref(message);
  return nullptr;
}

int bus_listen(const std::string& how) {
  if (how != "monitor" && how != "eavesdrop") return 2;
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusConnection* bus =
      address == nullptr
          ? nullptr
          : g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
  g_free(address);
  if (bus == nullptr) {
    std::fprintf(stderr, "wayland_tool: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  g_dbus_connection_add_filter(bus, print_message, nullptr, nullptr);
  GVariant* reply =
      how == "monitor"
          ? g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                        g_variant_new("(asu)", nullptr, 0U), nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error)
          : g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "AddMatch",
                                        g_variant_new("(s)", "eavesdrop=true"), nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
  if (reply == nullptr) {
    std::fprintf(stderr, "wayland_tool: %s\n", error->message);
    g_error_free(error);
    g_object_unref(bus);
    return 1;
  }
  g_variant_unref(reply);
  std::printf("listening\n");
  std::fflush(stdout);
  // The connection's own thread runs the filter; this one waits for the end of stdin.
  for (std::string line; std::getline(std::cin, line);) {
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return 0;
}

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
  const std::string job = argc > 1 ? argv[1] : "";
  if (job == "watch" && argc == 3) return korvane::watch(argv[2]);
  if (job == "bench" && argc == 4) return korvane::bench(argv[2], argv[3]);
  if (job == "kwin-input" && argc == 2) return korvane::kwin_input();
  if (job == "kwin-focus" && argc == 3) return korvane::kwin_focus(argv[2]);
  if (job == "gnome-input" && argc == 2) return korvane::gnome_input();
  if (job == "bus-listen" && argc == 3) return korvane::bus_listen(argv[2]);
  std::fprintf(stderr,
               "usage: wayland_tool watch ROUTE | bench ROUTE CALLS | kwin-input | kwin-focus PID "
               "| gnome-input | bus-listen monitor|eavesdrop\n");
  return 2;
}

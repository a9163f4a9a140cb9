// Needs libwayland-client, a KWin Wayland session (WAYLAND_DISPLAY) and KWin's grant of
// org_kde_plasma_window_management to this program (its installed desktop entry names the
// interface in X-KDE-Wayland-Interfaces and has Exec= the program's real path).

#include "platform/linux/wayland/kwin_window_management_source.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "plasma-window-management-client-protocol.h"

namespace korvane {
namespace {

// The newest version whose events this file handles; a newer KWin still speaks it.
constexpr uint32_t kManagerVersion = 16;
// window_with_uuid replaces window from this version on (and KWin then sends only it).
constexpr uint32_t kUuidVersion = 13;

class PlasmaWindowFocusSource final : public FocusSource {
 public:
  PlasmaWindowFocusSource() = default;
  ~PlasmaWindowFocusSource() override;
  PlasmaWindowFocusSource(const PlasmaWindowFocusSource&) = delete;
  PlasmaWindowFocusSource& operator=(const PlasmaWindowFocusSource&) = delete;

  bool connect();

  std::optional<FocusedWindow> focused() const override {
    std::lock_guard lock(mutex_);
    return focused_;
  }

 private:
  struct Window {
    Window(PlasmaWindowFocusSource* o, org_kde_plasma_window* h) : owner(o), handle(h) {}
    ~Window() {
      // Tell KWin we are done with the window where the protocol lets us; older versions only
      // forget it on our side.
      if (owner->manager_version_ >= ORG_KDE_PLASMA_WINDOW_DESTROY_SINCE_VERSION) {
        org_kde_plasma_window_destroy(handle);
      } else {
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(handle));
      }
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    PlasmaWindowFocusSource* owner;
    org_kde_plasma_window* handle;
    FocusedWindow facts;
    bool active = false;
  };

  struct DisplayCloser {
    void operator()(wl_display* d) const { wl_display_disconnect(d); }
  };
  struct ProxyDestroy {
    void operator()(void* proxy) const { wl_proxy_destroy(static_cast<wl_proxy*>(proxy)); }
  };
  struct FdCloser {
    int fd = -1;
    ~FdCloser() {
      if (fd >= 0) close(fd);
    }
  };

  static const wl_registry_listener kRegistryListener;
  static const org_kde_plasma_window_management_listener kManagerListener;
  static const org_kde_plasma_window_listener kWindowListener;

  void add_window(org_kde_plasma_window* handle);
  void remove_window(Window* window);
  void window_changed(Window* window);
  void publish();
  void run();

  // Declared in the order they may be released: windows before the manager before the display.
  std::unique_ptr<wl_display, DisplayCloser> display_;
  std::unique_ptr<wl_registry, ProxyDestroy> registry_;
  std::unique_ptr<org_kde_plasma_window_management, ProxyDestroy> manager_;
  uint32_t manager_version_ = 0;
  // The windows KWin has told us of, and the one it marks active. Event thread only (and the
  // constructing thread before it starts).
  std::list<Window> windows_;
  Window* active_ = nullptr;
  FdCloser wake_;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::optional<FocusedWindow> focused_;  // guarded by mutex_
};

const wl_registry_listener PlasmaWindowFocusSource::kRegistryListener = {
    [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
      auto* self = static_cast<PlasmaWindowFocusSource*>(data);
      if (std::strcmp(interface, org_kde_plasma_window_management_interface.name) != 0 ||
          self->manager_ != nullptr)
        return;
      self->manager_version_ = std::min(version, kManagerVersion);
      self->manager_.reset(static_cast<org_kde_plasma_window_management*>(wl_registry_bind(
          registry, name, &org_kde_plasma_window_management_interface, self->manager_version_)));
      org_kde_plasma_window_management_add_listener(self->manager_.get(), &kManagerListener, self);
    },
    [](void*, wl_registry*, uint32_t) {},
};

const org_kde_plasma_window_management_listener PlasmaWindowFocusSource::kManagerListener = {
    .show_desktop_changed = [](void*, org_kde_plasma_window_management*, uint32_t) {},
    .window =
        [](void* data, org_kde_plasma_window_management* manager, uint32_t id) {
          auto* self = static_cast<PlasmaWindowFocusSource*>(data);
          if (self->manager_version_ >= kUuidVersion) return;
          self->add_window(org_kde_plasma_window_management_get_window(manager, id));
        },
    .stacking_order_changed = [](void*, org_kde_plasma_window_management*, wl_array*) {},
    .stacking_order_uuid_changed = [](void*, org_kde_plasma_window_management*, const char*) {},
    .window_with_uuid =
        [](void* data, org_kde_plasma_window_management* manager, uint32_t, const char* uuid) {
          auto* self = static_cast<PlasmaWindowFocusSource*>(data);
          self->add_window(org_kde_plasma_window_management_get_window_by_uuid(manager, uuid));
        },
};

const org_kde_plasma_window_listener PlasmaWindowFocusSource::kWindowListener = {
    .title_changed =
        [](void* data, org_kde_plasma_window*, const char* title) {
          auto* w = static_cast<Window*>(data);
          w->facts.title = title != nullptr ? title : "";
          w->owner->window_changed(w);
        },
    .app_id_changed =
        [](void* data, org_kde_plasma_window*, const char* app_id) {
          auto* w = static_cast<Window*>(data);
          w->facts.app_id = app_id != nullptr ? app_id : "";
          w->owner->window_changed(w);
        },
    .state_changed =
        [](void* data, org_kde_plasma_window*, uint32_t flags) {
          auto* w = static_cast<Window*>(data);
          const bool active = (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) != 0;
          if (active == w->active) return;
          w->active = active;
          PlasmaWindowFocusSource* self = w->owner;
          // The old window's "inactive" and the new one's "active" come in either order.
          if (active) {
            self->active_ = w;
          } else if (self->active_ == w) {
            self->active_ = nullptr;
          }
          self->publish();
        },
    .virtual_desktop_changed = [](void*, org_kde_plasma_window*, int32_t) {},
    .themed_icon_name_changed = [](void*, org_kde_plasma_window*, const char*) {},
    .unmapped =
        [](void* data, org_kde_plasma_window*) {
          auto* w = static_cast<Window*>(data);
          w->owner->remove_window(w);
        },
    .initial_state = [](void*, org_kde_plasma_window*) {},
    .parent_window = [](void*, org_kde_plasma_window*, org_kde_plasma_window*) {},
    .geometry = [](void*, org_kde_plasma_window*, int32_t, int32_t, uint32_t, uint32_t) {},
    .icon_changed = [](void*, org_kde_plasma_window*) {},
    .pid_changed =
        [](void* data, org_kde_plasma_window*, uint32_t pid) {
          auto* w = static_cast<Window*>(data);
          w->facts.pid = pid > 0 ? std::optional<pid_t>(static_cast<pid_t>(pid)) : std::nullopt;
          w->owner->window_changed(w);
        },
    .virtual_desktop_entered = [](void*, org_kde_plasma_window*, const char*) {},
    .virtual_desktop_left = [](void*, org_kde_plasma_window*, const char*) {},
    .application_menu = [](void*, org_kde_plasma_window*, const char*, const char*) {},
    .activity_entered = [](void*, org_kde_plasma_window*, const char*) {},
    .activity_left = [](void*, org_kde_plasma_window*, const char*) {},
    .resource_name_changed = [](void*, org_kde_plasma_window*, const char*) {},
};

void PlasmaWindowFocusSource::add_window(org_kde_plasma_window* handle) {
  if (handle == nullptr) return;
  Window& w = windows_.emplace_back(this, handle);
  org_kde_plasma_window_add_listener(handle, &kWindowListener, &w);
}

void PlasmaWindowFocusSource::remove_window(Window* window) {
  if (active_ == window) {
    active_ = nullptr;
    publish();
  }
  windows_.remove_if([window](const Window& w) { return &w == window; });
}

void PlasmaWindowFocusSource::window_changed(Window* window) {
  if (window == active_) publish();
}

void PlasmaWindowFocusSource::publish() {
  std::lock_guard lock(mutex_);
  if (active_ == nullptr) {
    focused_.reset();
  } else {
    focused_ = active_->facts;
  }
}

bool PlasmaWindowFocusSource::connect() {
  display_.reset(wl_display_connect(nullptr));
  if (!display_) return false;
  registry_.reset(wl_display_get_registry(display_.get()));
  wl_registry_add_listener(registry_.get(), &kRegistryListener, this);
  // The first round trip lists the globals; the second brings the windows KWin announces on
  // bind, the third their titles, app ids, pids and states, so the source knows what is in
  // front as soon as it exists.
  for (int i = 0; i < 3; ++i) {
    if (wl_display_roundtrip(display_.get()) < 0) return false;
    if (manager_ == nullptr) return false;
  }
  wake_.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_.fd < 0) return false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void PlasmaWindowFocusSource::run() {
  wl_display* d = display_.get();
  for (bool broken = false; !broken;) {
    while (!broken && wl_display_prepare_read(d) != 0) broken = wl_display_dispatch_pending(d) < 0;
    if (broken) break;
    wl_display_flush(d);
    pollfd fds[2] = {{wl_display_get_fd(d), POLLIN, 0}, {wake_.fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      wl_display_cancel_read(d);
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) {
      wl_display_cancel_read(d);
      return;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      if (wl_display_read_events(d) < 0) break;
    } else {
      wl_display_cancel_read(d);
    }
    broken = (fds[0].revents & (POLLERR | POLLHUP)) != 0 || wl_display_dispatch_pending(d) < 0;
  }
  // The compositor went away: nothing is known to be in front any more.
  std::lock_guard lock(mutex_);
  focused_.reset();
}

PlasmaWindowFocusSource::~PlasmaWindowFocusSource() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_.fd, &one, sizeof one);
    thread_.join();
  }
  windows_.clear();
}

}  // namespace

std::unique_ptr<FocusSource> open_kwin_window_management_source() {
  auto source = std::make_unique<PlasmaWindowFocusSource>();
  if (!source->connect()) return nullptr;
  return source;
}

}  // namespace korvane

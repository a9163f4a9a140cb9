#pragma once

// Needs GLib's GIO (GDBus) and a session bus (DBUS_SESSION_BUS_ADDRESS).
//
// A private session-bus connection whose callbacks all run on one thread of its own, so that the
// desktop's signals land in a cache without the sampling thread or the toolkit's main loop ever
// waiting on the bus. The connection is never the toolkit's shared one: closing it on shutdown
// drops every match rule and registration we made at once.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/linux/gobject_ptr.h"

namespace korvane {

struct GVariantUnref {
  void operator()(GVariant* v) const {
    if (v != nullptr) g_variant_unref(v);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

class BusThread {
 public:
  // Connects and starts the thread; nullptr (with the reason in *error) when there is no bus.
  static std::unique_ptr<BusThread> open(std::string* error);
  // Only open() makes one; the key keeps the constructor out of other hands.
  class Key {
    friend class BusThread;
    Key() = default;
  };
  ~BusThread();
  explicit BusThread(Key) {}
  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;

  GDBusConnection* connection() const { return connection_.get(); }
  // Our unique name on the bus (":1.42").
  std::string unique_name() const;

  // Runs job on the bus thread and waits for it. Subscriptions, watches and registrations made
  // inside job deliver their callbacks on the bus thread; make them only here.
  void run(const std::function<void()>& job);
  // Runs job on the bus thread later, without waiting: for callers that must never wait on the
  // bus. A job may refer to its poster only while the poster lives; a poster's destructor calls
  // run(), which comes after every job posted before it.
  void post(std::function<void()> job);

  // A blocking method call with a timeout; nullopt (and the reason in *error) on failure.
  std::optional<GVariantPtr> call(const char* destination, const char* path, const char* interface,
                                  const char* method, GVariant* parameters, const char* reply_type,
                                  int timeout_ms, std::string* error);

 private:
  struct ContextUnref {
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
  };
  struct LoopUnref {
    void operator()(GMainLoop* l) const { g_main_loop_unref(l); }
  };

  std::unique_ptr<GMainContext, ContextUnref> context_;
  std::unique_ptr<GMainLoop, LoopUnref> loop_;
  GObjectPtr<GDBusConnection> connection_;
  std::thread thread_;
};

// Owning handles for what a bus thread's jobs create: an id GIO handed out on a connection, given
// back by Release. Release them on the bus thread (inside run) or after the thread has stopped,
// so no callback can run half-way through.
template <void (*Release)(GDBusConnection*, guint)>
class BusHandle {
 public:
  BusHandle() = default;
  BusHandle(GDBusConnection* connection, guint id) : connection_(connection), id_(id) {}
  ~BusHandle() { reset(); }
  BusHandle(BusHandle&& other) noexcept
      : connection_(other.connection_), id_(std::exchange(other.id_, 0)) {}
  BusHandle& operator=(BusHandle&& other) noexcept {
    if (this != &other) {
      reset();
      connection_ = other.connection_;
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  void reset() {
    if (id_ != 0) Release(connection_, id_);
    id_ = 0;
  }

 private:
  GDBusConnection* connection_ = nullptr;
  guint id_ = 0;
};

void release_signal_subscription(GDBusConnection* connection, guint id);
void release_object_registration(GDBusConnection* connection, guint id);
void release_name_watch(GDBusConnection* connection, guint id);

using SignalSubscription = BusHandle<release_signal_subscription>;
using ObjectRegistration = BusHandle<release_object_registration>;
using NameWatch = BusHandle<release_name_watch>;

}  // namespace korvane

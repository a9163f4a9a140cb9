// Needs GLib's GIO (GDBus) and a session bus.

#include "platform/linux/wayland/bus_thread.h"

#include <future>

namespace korvane {

std::unique_ptr<BusThread> BusThread::open(std::string* error) {
  GError* raw_error = nullptr;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr address_error(raw_error);
  if (!address) {
    if (error != nullptr) *error = error_message(address_error);
    return nullptr;
  }
  auto self = std::make_unique<BusThread>(Key{});
  self->context_.reset(g_main_context_new());
  self->loop_.reset(g_main_loop_new(self->context_.get(), FALSE));
  const auto flags =
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  self->connection_.reset(
      g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, nullptr, &raw_error));
  GErrorPtr connect_error(raw_error);
  if (!self->connection_) {
    if (error != nullptr) *error = error_message(connect_error);
    return nullptr;
  }
  // Our connection is ours to close; the process must not end when the bus goes away.
  g_dbus_connection_set_exit_on_close(self->connection_.get(), FALSE);
  GMainContext* context = self->context_.get();
  GMainLoop* loop = self->loop_.get();
  self->thread_ = std::thread([context, loop] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
  return self;
}

BusThread::~BusThread() {
  if (thread_.joinable()) {
    run([this] { g_main_loop_quit(loop_.get()); });
    thread_.join();
  }
  if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
}

std::string BusThread::unique_name() const {
  const char* name = g_dbus_connection_get_unique_name(connection_.get());
  return name != nullptr ? name : "";
}

void BusThread::run(const std::function<void()>& job) {
  struct Call {
    const std::function<void()>* job;
    std::promise<void> done;
  } call{&job, {}};
  auto finished = call.done.get_future();
  g_main_context_invoke(
      context_.get(),
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        (*c->job)();
        c->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &call);
  finished.wait();
}

void BusThread::post(std::function<void()> job) {
  auto owned = std::make_unique<std::function<void()>>(std::move(job));
  g_main_context_invoke_full(
      context_.get(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned.release(), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::optional<GVariantPtr> BusThread::call(const char* destination, const char* path,
                                           const char* interface, const char* method,
                                           GVariant* parameters, const char* reply_type,
                                           int timeout_ms, std::string* error) {
  GError* raw_error = nullptr;
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection_.get(), destination, path, interface, method, parameters,
      reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
      timeout_ms, nullptr, &raw_error));
  GErrorPtr call_error(raw_error);
  if (!reply) {
    if (error != nullptr) *error = error_message(call_error);
    return std::nullopt;
  }
  return reply;
}

void release_signal_subscription(GDBusConnection* connection, guint id) {
  g_dbus_connection_signal_unsubscribe(connection, id);
}

void release_object_registration(GDBusConnection* connection, guint id) {
  g_dbus_connection_unregister_object(connection, id);
}

void release_name_watch(GDBusConnection*, guint id) {
  g_bus_unwatch_name(id);
}

}  // namespace korvane

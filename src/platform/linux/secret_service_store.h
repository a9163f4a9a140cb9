#pragma once

// Needs libsecret and a Secret Service (a keyring daemon) on the session bus.

#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/secret_store.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/main_loop_worker.h"

namespace korvane {

// The app's secrets in the Secret Service's default collection, one item per name under a schema
// of this app's own, found by the attributes `app` (the application identifier) and `entry` (the
// secret's name). A locked collection may make the service prompt the user to unlock it; the
// call waits for that on a worker thread, for a minute at most, and answers on the main loop.
// Without a service on the bus, or when it refuses, every call fails with the service's error,
// and the first failure is told once on stderr.
class SecretServiceStore final : public SecretStore {
 public:
  SecretServiceStore() = default;
  ~SecretServiceStore() override;
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  void read(std::string_view name, ReadDone done) override;
  void write(std::string_view name, std::string_view value, Done done) override;
  void remove(std::string_view name, Done done) override;
  // Unlocks the default collection, and any item of this app's still locked elsewhere, through
  // the service's own prompt (waiting for it as the other calls do).
  void unlock(UnlockDone done) override;

 private:
  // Each runs on the worker.
  Result<std::optional<std::string>> read_now(const std::string& name);
  Status<> write_now(const std::string& name, const std::string& value);
  Status<> remove_now(const std::string& name);
  Result<bool> unlock_now();

  // The cancellable of the call under way, so that ending the program cuts it short.
  GObjectPtr<GCancellable> begin_call();
  void end_call();

  std::string failed(const char* action, SecretFailure kind, const std::string& detail);

  std::mutex mutex_;
  GCancellable* current_ = nullptr;  // guarded by mutex_; owned by the running call
  bool ending_ = false;              // guarded by mutex_
  bool told_ = false;                // worker only
  MainLoopWorker worker_;            // last: its thread uses the members above
};

}  // namespace korvane

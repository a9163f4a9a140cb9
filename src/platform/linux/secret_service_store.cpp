// Needs libsecret 0.20, GLib and GIO (D-Bus errors).

#include "platform/linux/secret_service_store.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "core/identity.h"
#include "core/permitted_commands.h"
#include "platform/linux/gobject_ptr.h"

namespace korvane {
namespace {

const SecretSchema* schema() {
  // Without SECRET_SCHEMA_DONT_MATCH_NAME the schema's name is stored and matched as well, so
  // another program's item with the same attributes is never taken for ours.
  static const SecretSchema kSchema = {"app.korvane.desktop.Secret",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"app", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

struct SecretPasswordFree {
  void operator()(gchar* p) const { secret_password_free(p); }
};

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

// A locked keyring makes the service put up a prompt, and the call waits for the user's answer
// on the worker. A prompt nobody can see (a prompter that cannot reach the display, say) would
// hold the store for good, so the call is cancelled after the bound the credential store's
// commands declare and reported as timed out; the document asks again later.
constexpr std::chrono::milliseconds kCallLimit = kStorePromptLimit;

// Cancels `cancellable` from a thread of its own unless the call it guards ends first.
class CallDeadline {
 public:
  explicit CallDeadline(GCancellable* cancellable)
      : watcher_([this, cancellable] {
          std::unique_lock lock(mutex_);
          if (!ended_changed_.wait_for(lock, kCallLimit, [this] { return ended_; })) {
            expired_ = true;
            g_cancellable_cancel(cancellable);  // safe from any thread
          }
        }) {}
  ~CallDeadline() { end(); }
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  // Whether the limit cut the call short; ends the watch first.
  bool expired() {
    end();
    return expired_;
  }

 private:
  void end() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    ended_changed_.notify_one();
    if (watcher_.joinable()) watcher_.join();
  }

  std::mutex mutex_;
  std::condition_variable ended_changed_;
  bool ended_ = false;    // guarded by mutex_
  bool expired_ = false;  // written by the watcher before it ends, read after the join
  std::thread watcher_;   // last: it uses the members above
};

// What kind of failure an error of libsecret or the bus is; `expired` says the deadline cut the
// call short.
SecretFailure kind_of(const GError* error, bool expired) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return expired ? SecretFailure::kTimeout : SecretFailure::kCancelled;
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return SecretFailure::kLocked;
  // Nobody owns the name and starting the service failed, whichever way it failed.
  if (error->domain == G_DBUS_ERROR && (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
                                        error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
                                        (error->code >= G_DBUS_ERROR_SPAWN_EXEC_FAILED &&
                                         error->code <= G_DBUS_ERROR_SPAWN_NO_MEMORY)))
    return SecretFailure::kUnavailable;
  // No session bus at all.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_FAILED))
    return SecretFailure::kUnavailable;
  return SecretFailure::kRefused;
}

// What an unlock asks for: the default collection, where this app writes, and any item of this
// app's in another collection (one the user moved it to) that is locked.
std::unique_ptr<GList, ItemListFree> locked_objects(SecretService* service, const std::string& app,
                                                    GCancellable* cancellable, GError** error) {
  std::unique_ptr<GList, ItemListFree> objects;
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, error));
  if (*error != nullptr) return objects;
  GList* list = nullptr;
  if (collection && secret_collection_get_locked(collection.get()))
    list = g_list_prepend(list, collection.release());
  std::unique_ptr<GHashTable, HashTableUnref> attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("app"), const_cast<char*>(app.c_str()));
  std::unique_ptr<GList, ItemListFree> items(secret_service_search_sync(
      service, nullptr, attributes.get(), SECRET_SEARCH_ALL, cancellable, error));
  for (GList* item = items.get(); item != nullptr; item = item->next) {
    if (secret_item_get_locked(SECRET_ITEM(item->data)))
      list = g_list_prepend(list, g_object_ref(item->data));
  }
  objects.reset(list);
  return objects;
}

// True when nothing of this app's is locked any more; false when the user dismissed the prompt.
bool unlock_collection_and_items(const std::string& app, GCancellable* cancellable,
                                 GError** error) {
  GObjectPtr<SecretService> service(
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, cancellable, error));
  if (!service) return false;
  const auto objects = locked_objects(service.get(), app, cancellable, error);
  if (*error != nullptr) return false;
  if (!objects) return true;
  GList* unlocked_raw = nullptr;
  const gint count =
      secret_service_unlock_sync(service.get(), objects.get(), cancellable, &unlocked_raw, error);
  const std::unique_ptr<GList, ItemListFree> unlocked(unlocked_raw);
  return *error == nullptr && count >= 0 &&
         static_cast<guint>(count) == g_list_length(objects.get());
}

}  // namespace

SecretServiceStore::~SecretServiceStore() {
  std::lock_guard lock(mutex_);
  ending_ = true;
  if (current_ != nullptr) g_cancellable_cancel(current_);
}

GObjectPtr<GCancellable> SecretServiceStore::begin_call() {
  GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  std::lock_guard lock(mutex_);
  current_ = cancellable.get();
  if (ending_) g_cancellable_cancel(current_);
  return cancellable;
}

void SecretServiceStore::end_call() {
  std::lock_guard lock(mutex_);
  current_ = nullptr;
}

std::string SecretServiceStore::failed(const char* action, SecretFailure kind,
                                       const std::string& detail) {
  std::string text = secret_failure_text(
      kind, std::string("the Secret Service could not ") + action + " the secret: " + detail);
  if (!told_) {
    told_ = true;
    // Without a store the UI keeps the sign-in in the web view's storage, in folders only this
    // user can read; a user wondering why the keyring holds nothing finds the reason here.
    const char* after = kind == SecretFailure::kUnavailable || kind == SecretFailure::kRefused
                            ? " (the sign-in stays in the app's data folder, readable only by "
                              "this user)"
                            : " (the computer stays linked; the keyring is asked again in a "
                              "minute)";
    std::cerr << kIdentity.product_name << ": " << text << after << "\n";
  }
  return text;
}

void SecretServiceStore::read(std::string_view name, ReadDone done) {
  worker_.post([this, name = std::string(name), done = std::move(done)]() mutable {
    auto value = read_now(name);
    return [done = std::move(done), value = std::move(value)]() mutable { done(std::move(value)); };
  });
}

void SecretServiceStore::write(std::string_view name, std::string_view value, Done done) {
  worker_.post([this, name = std::string(name), value = std::string(value),
                done = std::move(done)]() mutable {
    auto status = write_now(name, value);
    return
        [done = std::move(done), status = std::move(status)]() mutable { done(std::move(status)); };
  });
}

void SecretServiceStore::remove(std::string_view name, Done done) {
  worker_.post([this, name = std::string(name), done = std::move(done)]() mutable {
    auto status = remove_now(name);
    return
        [done = std::move(done), status = std::move(status)]() mutable { done(std::move(status)); };
  });
}

void SecretServiceStore::unlock(UnlockDone done) {
  worker_.post([this, done = std::move(done)]() mutable {
    auto unlocked = unlock_now();
    return [done = std::move(done), unlocked = std::move(unlocked)]() mutable {
      done(std::move(unlocked));
    };
  });
}

Result<std::optional<std::string>> SecretServiceStore::read_now(const std::string& name) {
  using Answer = Result<std::optional<std::string>>;
  const std::string app(kIdentity.identifier);
  GObjectPtr<GCancellable> cancellable = begin_call();
  GError* raw = nullptr;
  std::unique_ptr<gchar, SecretPasswordFree> value;
  bool expired = false;
  {
    CallDeadline deadline(cancellable.get());
    value.reset(secret_password_lookup_sync(schema(), cancellable.get(), &raw, "app", app.c_str(),
                                            "entry", name.c_str(), nullptr));
    expired = deadline.expired();
  }
  GErrorPtr error(raw);
  if (!error && !value) {
    // A dismissed (or failed) unlock prompt leaves the item locked and the look-up answering
    // nothing, as if nothing were stored; an item still locked says otherwise. This search
    // never prompts. It goes without the schema: a locked item's attributes are kept hashed,
    // and the schema's own attribute does not match in that form.
    std::unique_ptr<GHashTable, HashTableUnref> attributes(
        g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("app"), const_cast<char*>(app.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("entry"),
                        const_cast<char*>(name.c_str()));
    std::unique_ptr<GList, ItemListFree> items(secret_service_search_sync(
        nullptr, nullptr, attributes.get(), SECRET_SEARCH_ALL, cancellable.get(), &raw));
    error.reset(raw);
    bool locked = false;
    for (GList* item = items.get(); item != nullptr; item = item->next)
      locked = locked || secret_item_get_locked(SECRET_ITEM(item->data));
    if (!error && locked) {
      end_call();
      return Answer::failure(failed("read", SecretFailure::kLocked, "the keyring is locked"));
    }
  }
  end_call();
  if (error)
    return Answer::failure(failed("read", kind_of(error.get(), expired), error_message(error)));
  if (!value) return Answer::success(std::nullopt);
  return Answer::success(std::string(value.get()));
}

Result<bool> SecretServiceStore::unlock_now() {
  const std::string app(kIdentity.identifier);
  GObjectPtr<GCancellable> cancellable = begin_call();
  GError* raw = nullptr;
  bool expired = false;
  bool unlocked = false;
  {
    CallDeadline deadline(cancellable.get());
    unlocked = unlock_collection_and_items(app, cancellable.get(), &raw);
    expired = deadline.expired();
  }
  end_call();
  GErrorPtr error(raw);
  if (error)
    return Result<bool>::failure(
        failed("unlock", kind_of(error.get(), expired), error_message(error)));
  return Result<bool>::success(unlocked);
}

Status<> SecretServiceStore::write_now(const std::string& name, const std::string& value) {
  const std::string app(kIdentity.identifier);
  const std::string label = std::string(kIdentity.product_name) + " sign-in (" + name + ")";
  GObjectPtr<GCancellable> cancellable = begin_call();
  GError* raw = nullptr;
  bool expired = false;
  {
    CallDeadline deadline(cancellable.get());
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                               cancellable.get(), &raw, "app", app.c_str(), "entry", name.c_str(),
                               nullptr);
    expired = deadline.expired();
  }
  end_call();
  GErrorPtr error(raw);
  if (error)
    return Status<>::failure(failed("store", kind_of(error.get(), expired), error_message(error)));
  return ok_status();
}

Status<> SecretServiceStore::remove_now(const std::string& name) {
  const std::string app(kIdentity.identifier);
  GObjectPtr<GCancellable> cancellable = begin_call();
  GError* raw = nullptr;
  bool expired = false;
  {
    CallDeadline deadline(cancellable.get());
    // False without an error when nothing matched: that is fine.
    secret_password_clear_sync(schema(), cancellable.get(), &raw, "app", app.c_str(), "entry",
                               name.c_str(), nullptr);
    expired = deadline.expired();
  }
  end_call();
  GErrorPtr error(raw);
  if (error)
    return Status<>::failure(failed("delete", kind_of(error.get(), expired), error_message(error)));
  return ok_status();
}

}  // namespace korvane

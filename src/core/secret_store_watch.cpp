#include "core/secret_store_watch.h"

#include <utility>

namespace korvane {

void WatchedSecretStore::Watch::note(bool waits_now) {
  if (waits_now == waits) return;
  waits = waits_now;
  if (listener) listener(waits);
}

void WatchedSecretStore::Watch::note_failure(std::string_view error) {
  switch (secret_failure_kind(error)) {
    case SecretFailure::kLocked:
    case SecretFailure::kCancelled:
    case SecretFailure::kTimeout:
      return note(true);
    case SecretFailure::kUnavailable:
    case SecretFailure::kRefused:
      return note(false);
  }
}

WatchedSecretStore::WatchedSecretStore(std::unique_ptr<SecretStore> inner,
                                       SecretStoreLockListener listener)
    : inner_(std::move(inner)), watch_(std::make_shared<Watch>(Watch{std::move(listener)})) {}

WatchedSecretStore::~WatchedSecretStore() {
  watch_->listener = nullptr;
}

void WatchedSecretStore::read(std::string_view name, ReadDone done) {
  inner_->read(name, [watch = watch_,
                      done = std::move(done)](Result<std::optional<std::string>> value) mutable {
    if (value)
      watch->note(false);
    else
      watch->note_failure(value.error());
    done(std::move(value));
  });
}

void WatchedSecretStore::write(std::string_view name, std::string_view value, Done done) {
  inner_->write(name, value, [watch = watch_, done = std::move(done)](Status<> status) mutable {
    if (status)
      watch->note(false);
    else
      watch->note_failure(status.error());
    done(std::move(status));
  });
}

void WatchedSecretStore::remove(std::string_view name, Done done) {
  inner_->remove(name, [watch = watch_, done = std::move(done)](Status<> status) mutable {
    if (status)
      watch->note(false);
    else
      watch->note_failure(status.error());
    done(std::move(status));
  });
}

void WatchedSecretStore::unlock(UnlockDone done) {
  inner_->unlock([watch = watch_, done = std::move(done)](Result<bool> unlocked) mutable {
    if (unlocked)
      watch->note(!unlocked.value());
    else
      watch->note_failure(unlocked.error());
    done(std::move(unlocked));
  });
}

}  // namespace korvane

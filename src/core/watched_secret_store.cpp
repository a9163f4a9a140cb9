#include "core/watched_secret_store.h"

#include <utility>

namespace korvane {

SecretStoreState secret_store_state_after(SecretStoreState before, bool ok,
                                          std::string_view error) {
  if (ok) return SecretStoreState::kSystem;
  const auto kind = error.substr(0, error.find(':'));
  if (kind == "unavailable") return SecretStoreState::kNone;
  // A store that answers and then refuses one call is there and open, as the page keeps it.
  if (kind == "refused" && before == SecretStoreState::kSystem) return before;
  // Locked, a dismissed or unanswered prompt, or a refusal before any answer: the sign-in
  // waits for the store, as the page's own record of it does.
  return SecretStoreState::kLocked;
}

void WatchedSecretStore::Watch::note_waits(bool waits_now) {
  if (waits_now == waits) return;
  waits = waits_now;
  if (listener) listener(waits);
}

void WatchedSecretStore::Watch::note_success() {
  state = SecretStoreState::kSystem;
  note_waits(false);
}

void WatchedSecretStore::Watch::note_failure(std::string_view error) {
  state = secret_store_state_after(state, false, error);
  switch (secret_failure_kind(error)) {
    case SecretFailure::kLocked:
    case SecretFailure::kCancelled:
    case SecretFailure::kTimeout:
      return note_waits(true);
    case SecretFailure::kUnavailable:
    case SecretFailure::kRefused:
      return note_waits(false);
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
      watch->note_success();
    else
      watch->note_failure(value.error());
    done(std::move(value));
  });
}

void WatchedSecretStore::write(std::string_view name, std::string_view value, Done done) {
  inner_->write(name, value, [watch = watch_, done = std::move(done)](Status<> status) mutable {
    if (status)
      watch->note_success();
    else
      watch->note_failure(status.error());
    done(std::move(status));
  });
}

void WatchedSecretStore::remove(std::string_view name, Done done) {
  inner_->remove(name, [watch = watch_, done = std::move(done)](Status<> status) mutable {
    if (status)
      watch->note_success();
    else
      watch->note_failure(status.error());
    done(std::move(status));
  });
}

void WatchedSecretStore::unlock(UnlockDone done) {
  inner_->unlock([watch = watch_, done = std::move(done)](Result<bool> unlocked) mutable {
    if (!unlocked) {
      watch->note_failure(unlocked.error());
    } else if (unlocked.value()) {
      watch->note_success();
    } else {
      // The prompt was dismissed: still locked, and still waiting for the user.
      watch->state = SecretStoreState::kLocked;
      watch->note_waits(true);
    }
    done(std::move(unlocked));
  });
}

}  // namespace korvane

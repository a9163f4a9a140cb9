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

WatchedSecretStore::WatchedSecretStore(std::unique_ptr<SecretStore> store)
    : store_(std::move(store)), state_(std::make_shared<SecretStoreState>()) {}

void WatchedSecretStore::read(std::string_view name, ReadDone done) {
  store_->read(name,
               [state = state_, done = std::move(done)](Result<std::optional<std::string>> value) {
                 *state = secret_store_state_after(*state, value.ok(),
                                                   value ? std::string_view{} : value.error());
                 done(std::move(value));
               });
}

void WatchedSecretStore::write(std::string_view name, std::string_view value, Done done) {
  store_->write(name, value, [state = state_, done = std::move(done)](Status<> result) {
    *state =
        secret_store_state_after(*state, result.ok(), result ? std::string_view{} : result.error());
    done(std::move(result));
  });
}

void WatchedSecretStore::remove(std::string_view name, Done done) {
  store_->remove(name, [state = state_, done = std::move(done)](Status<> result) {
    *state =
        secret_store_state_after(*state, result.ok(), result ? std::string_view{} : result.error());
    done(std::move(result));
  });
}

}  // namespace korvane

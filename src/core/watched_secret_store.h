#pragma once

#include <memory>

#include "core/computer_facts.h"
#include "core/secret_store.h"

namespace korvane {

// A credential store that remembers what it last answered, so the window can say where the
// sign-in is kept without asking the store again. Every call goes to the store it wraps; its
// answer is noted on the way back, on the thread the answer arrives on (the caller's,
// secret_store.h), which is the only thread that reads state().
class WatchedSecretStore final : public SecretStore {
 public:
  explicit WatchedSecretStore(std::unique_ptr<SecretStore> store);

  void read(std::string_view name, ReadDone done) override;
  void write(std::string_view name, std::string_view value, Done done) override;
  void remove(std::string_view name, Done done) override;

  // kUnknown until the store has answered once.
  SecretStoreState state() const { return *state_; }

 private:
  std::unique_ptr<SecretStore> store_;
  // Shared with the callbacks in flight, which may answer after this store is gone.
  std::shared_ptr<SecretStoreState> state_;
};

// The state a store's answer leaves after `before`: success is the system's store; the error's
// kind word (secret_failure_text) tells a locked store from a missing one.
SecretStoreState secret_store_state_after(SecretStoreState before, bool ok, std::string_view error);

}  // namespace korvane

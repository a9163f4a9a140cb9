#pragma once

// A credential store watched through the answers it gives to the calls the document makes
// anyway, never through a probe of its own: what it last answered (so the window can say where
// the sign-in is kept without asking the store again) and whether it waits for the user to
// unlock it (which the tray shows, with an unlock item and an icon that asks for the user,
// while it lasts).
//
// Threads: as the store it wraps (answers on the thread that made the call, the main thread,
// secret_store.h), which is the only thread that reads state().

#include <functional>
#include <memory>
#include <string_view>

#include "core/computer_facts.h"
#include "core/secret_store.h"

namespace korvane {

// Told each time the store starts or stops waiting for an unlock; not told twice in a row with
// the same value. Starts as not waiting.
using SecretStoreLockListener = std::function<void(bool waits_for_unlock)>;

// Hands every call to `inner` and notes its answers: a locked store, a dismissed unlock prompt,
// a prompt nobody answered, and an unlock that answers false mean it waits for the user; any
// other answer (a success, no store at all, a refusal) means it does not.
class WatchedSecretStore final : public SecretStore {
 public:
  explicit WatchedSecretStore(std::unique_ptr<SecretStore> inner,
                              SecretStoreLockListener listener = {});
  ~WatchedSecretStore() override;
  WatchedSecretStore(const WatchedSecretStore&) = delete;
  WatchedSecretStore& operator=(const WatchedSecretStore&) = delete;

  void read(std::string_view name, ReadDone done) override;
  void write(std::string_view name, std::string_view value, Done done) override;
  void remove(std::string_view name, Done done) override;
  void unlock(UnlockDone done) override;

  // kUnknown until the store has answered once.
  SecretStoreState state() const { return watch_->state; }

 private:
  // Shared with the answers still out, which may come after the store is gone (they then tell
  // nobody).
  struct Watch {
    SecretStoreLockListener listener;
    bool waits = false;
    SecretStoreState state = SecretStoreState::kUnknown;
    void note_success();
    void note_failure(std::string_view error);
    void note_waits(bool waits_now);
  };

  std::unique_ptr<SecretStore> inner_;
  std::shared_ptr<Watch> watch_;
};

// The state a store's answer leaves after `before`: success is the system's store; the error's
// kind word (secret_failure_text) tells a locked store from a missing one.
SecretStoreState secret_store_state_after(SecretStoreState before, bool ok, std::string_view error);

}  // namespace korvane

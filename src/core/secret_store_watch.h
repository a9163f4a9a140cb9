#pragma once

// Whether the user's credential store waits for the user to unlock it, learnt from the answers
// the store gives to the calls the document makes anyway, never from a probe of its own. The
// tray shows it (an unlock item and an icon that asks for the user) while it lasts.
//
// Threads: as the store it wraps (answers on the thread that made the call, the main thread).

#include <functional>
#include <memory>
#include <string_view>

#include "core/secret_store.h"

namespace korvane {

// Told each time the store starts or stops waiting for an unlock; not told twice in a row with
// the same value. Starts as not waiting.
using SecretStoreLockListener = std::function<void(bool waits_for_unlock)>;

// A SecretStore that hands every call to `inner` and watches its answers: a locked store, a
// dismissed unlock prompt, a prompt nobody answered, and an unlock that answers false mean it
// waits for the user; any other answer (a success, no store at all, a refusal) means it does not.
class WatchedSecretStore final : public SecretStore {
 public:
  WatchedSecretStore(std::unique_ptr<SecretStore> inner, SecretStoreLockListener listener);
  ~WatchedSecretStore() override;
  WatchedSecretStore(const WatchedSecretStore&) = delete;
  WatchedSecretStore& operator=(const WatchedSecretStore&) = delete;

  void read(std::string_view name, ReadDone done) override;
  void write(std::string_view name, std::string_view value, Done done) override;
  void remove(std::string_view name, Done done) override;
  void unlock(UnlockDone done) override;

 private:
  // The store's state after an answer; shared with the answers still out, which may come after
  // the watch is gone (they then tell nobody).
  struct Watch {
    SecretStoreLockListener listener;
    bool waits = false;
    void note(bool waits_now);
    void note_failure(std::string_view error);
  };

  std::unique_ptr<SecretStore> inner_;
  std::shared_ptr<Watch> watch_;
};

}  // namespace korvane

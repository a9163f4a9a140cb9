#include "core/quit_handshake.h"

#include <utility>

namespace korvane {

QuitHandshake::QuitHandshake(QuitHooks hooks) : hooks_(std::move(hooks)) {}

void QuitHandshake::request() {
  if (phase_ != Phase::kRunning) return;
  phase_ = Phase::kAsked;
  // The timer first: a document that answers at once, from inside the script, still finds the
  // grace period started and the phase set.
  hooks_.start_timer(kQuitGraceMs, [this] { finish(); });
  if (!hooks_.run_page_script(kQuitEventScript)) finish();
}

void QuitHandshake::page_ready() {
  if (phase_ == Phase::kAsked) finish();
}

void QuitHandshake::finish() {
  if (phase_ == Phase::kEnded) return;
  phase_ = Phase::kEnded;
  hooks_.end_loop();
}

}  // namespace korvane

#include "core/quit_handshake.h"

#include <utility>

namespace korvane {

QuitHandshake::QuitHandshake(QuitHooks hooks) : hooks_(std::move(hooks)) {}

void QuitHandshake::request(QuitCause cause) {
  if (cause == QuitCause::kSessionEnding && ++session_endings_ > 1) return finish();
  if (phase_ != Phase::kRunning) return;
  phase_ = Phase::kAsked;
  // The timer first: a document that answers at once, from inside the script, still finds the
  // grace period started and the phase set.
  hooks_.start_timer(kQuitGraceMs, [this] { page_done(); });
  if (!hooks_.run_page_script(kQuitEventScript)) page_done();
}

void QuitHandshake::page_ready() {
  if (phase_ == Phase::kAsked) page_done();
}

void QuitHandshake::release() {
  if (phase_ == Phase::kHeld) finish();
}

void QuitHandshake::page_done() {
  if (phase_ != Phase::kAsked) return;
  if (hooks_.held && hooks_.held()) {
    phase_ = Phase::kHeld;
    hooks_.start_timer(kQuitHoldMs, [this] { finish(); });
    return;
  }
  finish();
}

void QuitHandshake::finish() {
  if (phase_ == Phase::kEnded) return;
  phase_ = Phase::kEnded;
  hooks_.end_loop();
}

}  // namespace korvane

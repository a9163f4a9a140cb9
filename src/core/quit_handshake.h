#pragma once

// Quit from the tray, the same on every platform: the UI document is told (kQuitEventScript) so
// that it can collect, push and save what it holds, and the loop ends when it answers
// quit_ready or when kQuitGraceMs have passed, whichever comes first.
//
// Threads: the main thread only, the shell's loop running.
// Failure: a document that cannot be reached (no web view runs) is not waited for.

#include <functional>
#include <string_view>

namespace korvane {

// Quit from the tray tells the UI document with kQuitEventScript and ends the program when the
// document answers quit_ready, or after kQuitGraceMs: time to send the minutes it holds, never
// long enough for a user to wonder whether Quit worked.
inline constexpr int kQuitGraceMs = 2000;
inline constexpr std::string_view kQuitEventScript =
    "window.dispatchEvent(new Event('korvane-quit'));";

// What a shell lends the handshake.
struct QuitHooks {
  // Runs a script in the UI document without waiting for it; false when no document runs.
  std::function<bool(std::string_view script)> run_page_script;
  // Calls the function once, on the main thread, after that many milliseconds.
  std::function<void(int ms, std::function<void()>)> start_timer;
  // Ends the shell's loop.
  std::function<void()> end_loop;
};

class QuitHandshake {
 public:
  explicit QuitHandshake(QuitHooks hooks);

  // The tray's Quit. A second one while the first is under way changes nothing.
  void request();
  // The document's quit_ready. One that comes unasked ends nothing.
  void page_ready();

 private:
  void finish();

  enum class Phase { kRunning, kAsked, kEnded };
  QuitHooks hooks_;
  Phase phase_ = Phase::kRunning;
};

}  // namespace korvane

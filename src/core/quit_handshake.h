#pragma once

// Quit, the same on every platform, whether the user chose it in the tray or the desktop
// session is ending (logoff, shutdown, restart, or a termination signal): the UI document is
// told (kQuitEventScript) so that it can collect, push and save what it holds, and the loop ends
// when it answers quit_ready or when kQuitGraceMs have passed, whichever comes first. A clear of
// the web storage still under way then holds the end until its items are written back, for at
// most kQuitHoldMs more.
//
// Threads: the main thread only, the shell's loop running.
// Failure: a document that cannot be reached (no web view runs) is not waited for.

#include <functional>
#include <string_view>

namespace korvane {

// Quit tells the UI document with kQuitEventScript and ends the program when the document
// answers quit_ready, or after kQuitGraceMs: time to send the minutes it holds, never long
// enough for a user to wonder whether Quit worked, and well inside the five seconds Windows
// gives a program at the end of the session.
inline constexpr int kQuitGraceMs = 2000;
// The longest a pending web storage clear holds the end after that.
inline constexpr int kQuitHoldMs = 2000;
inline constexpr std::string_view kQuitEventScript =
    "window.dispatchEvent(new Event('korvane-quit'));";

enum class QuitCause {
  kTrayQuit,       // the tray's Quit
  kSessionEnding,  // the session ends, or a signal asks the program to stop
};

// What a shell lends the handshake.
struct QuitHooks {
  // Runs a script in the UI document without waiting for it; false when no document runs.
  std::function<bool(std::string_view script)> run_page_script;
  // Calls the function once, on the main thread, after that many milliseconds; replaces the
  // timer started before.
  std::function<void(int ms, std::function<void()>)> start_timer;
  // Ends the shell's loop.
  std::function<void()> end_loop;
  // Whether something must still be finished before the loop may end (a web storage clear
  // under way); null: nothing ever is. When it answers true, release() ends the wait.
  std::function<bool()> held = nullptr;
};

class QuitHandshake {
 public:
  explicit QuitHandshake(QuitHooks hooks);

  // Starts the quit. Another Quit from the tray while one is under way changes nothing; a
  // second end of the session (a second signal) ends the loop at once.
  void request(QuitCause cause);
  // The document's quit_ready. One that comes unasked ends nothing.
  void page_ready();
  // What held the end is done: the loop ends now if it waited for that.
  void release();
  // Whether a quit has been asked for (the loop may not have ended yet).
  bool requested() const { return phase_ != Phase::kRunning; }

 private:
  void page_done();
  void finish();

  enum class Phase { kRunning, kAsked, kHeld, kEnded };
  QuitHooks hooks_;
  Phase phase_ = Phase::kRunning;
  int session_endings_ = 0;
};

}  // namespace korvane

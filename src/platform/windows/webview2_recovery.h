#pragma once

// Bringing the page back when the web view's processes fail. A page process that exits or hangs
// is reloaded, and a browser process that exits brings a new environment and controller, each
// after RestartBackoff's delay and told on stderr. A page that keeps reporting itself
// unresponsive is reloaded at the third report in a row, and made again when the reload did not
// help. A re-creation waits for the old browser process to let the data folder go (where the
// runtime says so), and one that fails is tried again with the same backoff. While the session
// may be ending, a failure is only told and held until the session goes on. As in
// webview2_loader.h, the interfaces are only declared here.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "core/restart_backoff.h"
#include "platform/windows/loop_timer.h"

struct ICoreWebView2ProcessFailedEventArgs;

namespace korvane {

// How long the recovery waits; test programs shorten it.
struct WebView2Timings {
  int backoff_divisor = 1;  // RestartBackoff's delays are divided by this
  // How long a re-creation waits for the old browser process to let the data folder go, where
  // the runtime would tell: a second instance sharing the process keeps it running.
  int browser_exit_wait_ms = 10'000;
};

// What the recovery asks of the web view it brings back; each runs on the main thread.
struct WebView2RecoveryActions {
  // Reloads the page: nothing when no view is there to reload.
  std::function<std::optional<HRESULT>()> reload;
  // Closes the view, its controller and its environment.
  std::function<void()> close;
  // The page on show is not the app's document (the runtime shows its error page instead).
  std::function<void()> document_lost;
  // Whether the closed environment's browser process has let the data folder go.
  std::function<bool()> old_browser_gone;
  // Starts making the environment, the controller and the view again.
  std::function<void()> create;
};

class WebView2Recovery {
 public:
  WebView2Recovery(WebView2Timings timings, WebView2RecoveryActions actions);
  WebView2Recovery(const WebView2Recovery&) = delete;
  WebView2Recovery& operator=(const WebView2Recovery&) = delete;

  // The view's ProcessFailed.
  void process_failed(ICoreWebView2ProcessFailedEventArgs& args);
  // The old browser process let the data folder go.
  void old_browser_exited();
  // A new environment and controller are being made.
  bool recreating() const { return recreating_; }
  // The controller of a re-creation is there: true when it was one (the view then drops what it
  // showed meanwhile).
  bool came_back();
  // Making the web view again failed: it is tried again with the backoff's next delay.
  void recreation_failed(const std::string& why);
  void set_session_ending(bool ending);
  // Nothing that waits runs any more.
  void stop() { timer_.stop(); }

 private:
  // One recovery waits at a time; a re-creation replaces a reload.
  enum class How { kNone, kReload, kRecreate };

  void page_unresponsive(const std::string& reason);
  void ask(How how, const std::string& why);
  void run_pending();
  void recreate();
  void create_again();

  WebView2Timings timings_;
  WebView2RecoveryActions actions_;
  RestartBackoff backoff_;
  LoopTimer timer_;
  How pending_ = How::kNone;       // what timer_ runs
  bool recreating_ = false;        // a new environment and controller are being made
  bool waiting_for_exit_ = false;  // for the old browser process to let the data folder go
  int unresponsive_in_a_row_ = 0;
  ULONGLONG last_unresponsive_at_ = 0;
  bool reloaded_for_hang_ = false;  // the hang now reported came back after a reload
  bool session_ending_ = false;
  How held_ = How::kNone;  // asked for while the session was ending
};

}  // namespace korvane

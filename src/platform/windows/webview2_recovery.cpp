// Needs the WebView2 SDK's header (a system include) and kernel32 (the tick count).

#include "platform/windows/webview2_recovery.h"

#include <WebView2.h>

#include <algorithm>
#include <utility>

#include "platform/windows/com_ptr.h"
#include "platform/windows/webview2_glue.h"

namespace korvane {
namespace {

// "Unresponsive" comes again every few seconds while the page hangs; this many in a row, each
// within kUnresponsiveGapMs of the one before, count as a hang.
constexpr int kUnresponsiveReportsToAct = 3;
constexpr ULONGLONG kUnresponsiveGapMs = 30'000;

std::string reason_of(ICoreWebView2ProcessFailedEventArgs& args) {
  ComPtr<ICoreWebView2ProcessFailedEventArgs2> detailed;
  if (FAILED(args.QueryInterface(IID_ICoreWebView2ProcessFailedEventArgs2,
                                 reinterpret_cast<void**>(detailed.put()))) ||
      !detailed) {
    return "";
  }
  COREWEBVIEW2_PROCESS_FAILED_REASON reason{};
  if (FAILED(detailed->get_Reason(&reason))) return "";
  return " (reason " + std::to_string(static_cast<int>(reason)) + ")";
}

}  // namespace

WebView2Recovery::WebView2Recovery(WebView2Timings timings, WebView2RecoveryActions actions)
    : timings_(timings), actions_(std::move(actions)) {}

void WebView2Recovery::process_failed(ICoreWebView2ProcessFailedEventArgs& args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args.get_ProcessFailedKind(&kind))) return;
  const std::string reason = reason_of(args);
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // The web view is closed by now, whatever else happens: nothing more is asked of it.
      actions_.close();
      ask(How::kRecreate, "the web view's browser process exited" + reason);
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      actions_.document_lost();
      unresponsive_in_a_row_ = 0;
      ask(How::kReload, "the web view's page process exited" + reason);
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      page_unresponsive(reason);
      break;
    default:
      // Frames, the GPU and utility processes come back on their own; the page runs on.
      tell("a helper process of the web view exited (kind " +
           std::to_string(static_cast<int>(kind)) + ")" + reason);
      break;
  }
}

// The runtime says so again every few seconds while the page hangs, also when the system is
// only busy: a few reports in a row before the page is reloaded, and if the hang goes on after
// that, a new web view.
void WebView2Recovery::page_unresponsive(const std::string& reason) {
  const ULONGLONG now = GetTickCount64();
  if (unresponsive_in_a_row_ > 0 && now - last_unresponsive_at_ > kUnresponsiveGapMs) {
    unresponsive_in_a_row_ = 0;
    reloaded_for_hang_ = false;
  }
  last_unresponsive_at_ = now;
  if (++unresponsive_in_a_row_ < kUnresponsiveReportsToAct) {
    tell("the web view's page is not responding" + reason + "; waiting");
    return;
  }
  unresponsive_in_a_row_ = 0;
  if (reloaded_for_hang_) {
    return ask(How::kRecreate,
               "the web view's page still does not respond after a reload" + reason);
  }
  reloaded_for_hang_ = true;
  ask(How::kReload, "the web view's page stopped responding" + reason);
}

void WebView2Recovery::ask(How how, const std::string& why) {
  if (session_ending_) {
    held_ = std::max(held_, how);
    tell(why + "; left as it is: the session is ending");
    return;
  }
  // What is under way already brings a new page.
  if (recreating_ || pending_ == How::kRecreate) return tell(why);
  if (pending_ == How::kReload && how == How::kReload) return tell(why);
  timer_.stop();
  pending_ = how;
  const int delay =
      backoff_.delay_after_failure(GetTickCount64()) / std::max(1, timings_.backoff_divisor);
  tell(why +
       (how == How::kReload ? "; reloading the page in " : "; making the web view again in ") +
       std::to_string(delay) + " ms");
  // The timer goes with this object, so it never fires into one that is gone.
  timer_.start(delay, [this] { run_pending(); });
}

void WebView2Recovery::run_pending() {
  const How how = std::exchange(pending_, How::kNone);
  if (how == How::kReload) {
    if (const auto reloaded = actions_.reload()) {
      if (SUCCEEDED(*reloaded)) return;
      // A view that cannot reload is as good as closed.
      tell("reloading failed (" + hex_of(*reloaded) + "); making the web view again");
    }
  }
  recreate();
}

// A new environment, a new controller, the document loaded again: after the old browser
// process has let the data folder go, where the runtime tells that, or after a while.
void WebView2Recovery::recreate() {
  actions_.close();
  recreating_ = true;
  if (actions_.old_browser_gone()) return create_again();
  waiting_for_exit_ = true;
  timer_.start(timings_.browser_exit_wait_ms, [this] { create_again(); });
}

void WebView2Recovery::create_again() {
  waiting_for_exit_ = false;
  timer_.stop();
  actions_.create();
}

void WebView2Recovery::old_browser_exited() {
  if (waiting_for_exit_) create_again();
}

bool WebView2Recovery::came_back() {
  if (!recreating_) return false;
  recreating_ = false;
  unresponsive_in_a_row_ = 0;
  reloaded_for_hang_ = false;
  return true;
}

void WebView2Recovery::recreation_failed(const std::string& why) {
  recreating_ = false;
  ask(How::kRecreate, why);
}

void WebView2Recovery::set_session_ending(bool ending) {
  session_ending_ = ending;
  if (ending) {
    // What waits stays waiting, for a session that goes on after all.
    if (pending_ != How::kNone || waiting_for_exit_) {
      held_ = std::max(held_, waiting_for_exit_ ? How::kRecreate : pending_);
      timer_.stop();
      pending_ = How::kNone;
      waiting_for_exit_ = false;
      recreating_ = false;
    }
    return;
  }
  const How asked = std::exchange(held_, How::kNone);
  if (asked != How::kNone) ask(asked, "the session goes on");
}

}  // namespace korvane

#pragma once

// Needs <windows.h> for the parent window and its client rectangle.

// The place in the main window where the system web view shows the UI document.
//
// A web view implementation fills the slot. Its contract, which the rest of the host relies on:
// - attach() is called once, on the main thread, right after the main window is created and
//   while it is still hidden. The view becomes a child of `parent` that covers its client area,
//   and starts loading `content.document` from `content.origin` at once, so the UI document runs
//   whether or not the window is ever shown. Hiding and showing the window must not reload it.
// - Every response the view serves from the embedded documents carries `content.policy` as its
//   Content-Security-Policy header; the documents come from the program, never from disk.
// - Navigation is allowed only within `content.origin`; every other navigation and every
//   request for a new window is refused.
// - The script's command messages go to `commands` on the main thread, one at a time, in the
//   order they arrive; each answer goes back to the call it belongs to (ok: the JSON result,
//   otherwise the error text the call is rejected with).
// - The view's data folder (local storage) stays the same from run to run.
// - An error from attach() ends start-up with that text. A web view that cannot run (its
//   runtime is missing, or creating it failed later) says so in the window instead, so that the
//   tray and Quit keep working.
// - The slot is destroyed while its parent window still exists.

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/command_bridge.h"
#include "toolkit/result.h"

namespace korvane {

struct WebViewContent {
  std::string origin;    // scheme and host the embedded documents are served from
  std::string document;  // path of the document to load, relative to the origin
  std::string policy;    // Content-Security-Policy header value
};

class AppWebView {
 public:
  virtual ~AppWebView() = default;
  virtual Status<> attach(HWND parent, const WebViewContent& content, CommandDispatch commands) = 0;
  // The parent's client area changed size or DPI; client is in physical pixels.
  virtual void fit(const RECT& client) = 0;
  // The parent got the keyboard focus (it was shown or activated): hand it on into the page.
  virtual void focus() {}
  // The parent was shown (true) or hidden (false).
  virtual void shown(bool /*visible*/) {}
  // The parent moved on the screen (its client area's size stayed).
  virtual void moved() {}
  // Runs a script of the host's own in the page without waiting for it; false when no page runs.
  virtual bool run_script(std::string_view /*script*/) { return false; }
  // Starts removing the page's local storage, its files included; `cleared` is called once it
  // has ended, removed or not, also when the view went before its engine said so
  // (web_storage_purge.h). A failure: nothing was started, and `cleared` is never called.
  virtual Status<> clear_local_storage(std::function<void(Status<>)> /*cleared*/) {
    return Status<>::failure("unavailable: this web view cannot clear its storage");
  }
  // Runs `script` in the app's own document, now or once the next one has loaded, and calls
  // `ran` when it has run there (web_storage_purge.h).
  virtual void write_back(std::string /*script*/, std::function<void()> /*ran*/) {}
  // The user's session may be ending (true: after WM_QUERYENDSESSION), or goes on after all
  // (false): while it may be ending, nothing that dies is brought back.
  virtual void session_ending(bool /*ending*/) {}
  // Closes the web view for good, while the parent still exists: the session is ending and the
  // process may be ended at any moment after this.
  virtual void close() {}
};

}  // namespace korvane

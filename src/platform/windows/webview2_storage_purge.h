#pragma once

// Needs the WebView2 SDK's header in the source that calls it (this header names the web view's
// interface only), ole32.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "toolkit/result.h"

struct ICoreWebView2;

namespace korvane {

// Clears the local storage of `view`'s profile through ClearBrowsingData, which deletes the
// records from the browser's storage database rather than leaving them for a later compaction,
// and calls `completed` with the runtime's outcome once it says the clear has ended. The profile
// holds this app's pages only (its data folder is the app's own), so all of its local storage is
// the app origin's. Answers at once; a failure means nothing was started (no page yet, a runtime
// without profiles), and then `completed` is never called. Nor is it when the web view is closed
// before the clear ends: the runtime then lets the handler go without calling it, and the caller
// must tell that case itself.
Status<> clear_webview2_local_storage(ICoreWebView2* view,
                                      std::function<void(HRESULT outcome)> completed);

// The slot's clear and the write-backs that wait for the app's own document, across the views it
// makes: a clear that a closed view cut short is told as failed (its items are written back
// either way), and a write-back that did not run in one document runs in the next.
class WebView2StoragePurge {
 public:
  WebView2StoragePurge();
  ~WebView2StoragePurge();
  WebView2StoragePurge(const WebView2StoragePurge&) = delete;
  WebView2StoragePurge& operator=(const WebView2StoragePurge&) = delete;

  // Clears `view`'s storage (see clear_webview2_local_storage); one clear at a time.
  Status<> clear(ICoreWebView2* view, std::function<void(Status<>)> cleared);
  // Runs `script` through ExecuteScript in `ready`, the view that shows the app's own document,
  // or once the next one does (null: none does now); `ran` is called when it has run there.
  void write_back(std::string script, std::function<void()> ran, ICoreWebView2* ready);
  // `view` shows the app's own document now: what waits runs there.
  void document_ready(ICoreWebView2& view);
  // The view closed: it calls no completion any more.
  void view_closed();

 private:
  // Shared with the completions, which hold it weakly: one that arrives after the slot is gone
  // finds nothing to act on.
  struct Queue;
  std::shared_ptr<Queue> queue_;
};

}  // namespace korvane

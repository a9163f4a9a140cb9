#pragma once

// Needs the WebView2 SDK's header in the source that calls it (this header names the web view's
// interface only), ole32.

#include <windows.h>

#include <functional>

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

}  // namespace korvane

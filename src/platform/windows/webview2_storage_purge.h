#pragma once

// Needs the WebView2 SDK's header in the source that calls it (this header names the web view's
// interface only), ole32.

#include <string_view>

#include "toolkit/result.h"

struct ICoreWebView2;

namespace korvane {

// Clears the local storage of `view`'s profile through ClearBrowsingData, which deletes the
// records from the browser's storage database rather than leaving them for a later compaction,
// and runs `restore_script` in the page once the runtime says it has ended, whether it cleared
// or not. The profile holds this app's pages only (its data folder is the app's own), so all of
// its local storage is the app origin's. Answers at once; a failure means nothing was started
// (no page yet, a runtime without profiles), and then the script is not run either.
Status<> clear_webview2_local_storage(ICoreWebView2* view, std::string_view restore_script);

}  // namespace korvane

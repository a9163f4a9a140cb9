#pragma once

// The web view slot filled with Microsoft Edge WebView2. Needs the WebView2 Runtime on the
// machine, WebView2Loader.dll beside the executable (loaded at run time, see webview2_loader.h),
// ole32 and shlwapi; the main thread must be free to run COM's single-threaded apartment.
//
// What it does beyond the slot's contract: the embedded documents are answered from memory
// (ui_scheme.h); command messages come through chrome.webview.postMessage as JSON text with an
// id and are answered with PostWebMessageAsString (command_channel.h); the page stays "visible" to
// the browser while the window is hidden, so its one-second tick is not throttled
// (webview2_environment.h); a page or browser process that fails is brought back
// (webview2_recovery.h). Without a runtime or the loader, and when creating the web view fails,
// the slot shows a notice saying so.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/window_config.h"
#include "platform/windows/app_web_view.h"
#include "platform/windows/webview2_loader.h"
#include "platform/windows/webview2_recovery.h"
#include "web/embedded_files.h"

namespace korvane {

// Shown when the runtime is missing; it names where to get it and what to do next.
inline constexpr wchar_t kRuntimeMissingNotice[] =
    L"Korvane needs the Microsoft Edge WebView2 Runtime to show its screens, and this computer "
    L"does not have it.\n\n"
    L"Get the Evergreen WebView2 Runtime from Microsoft's download page:\n"
    L"developer.microsoft.com/microsoft-edge/webview2\n"
    L"Install it, then start Korvane again.\n\n"
    L"Until then Korvane stays in the notification area. Choose \"Quit\" in its tray menu to "
    L"end it.";

inline constexpr wchar_t kLoaderMissingNotice[] =
    L"A part of Korvane is missing (WebView2Loader.dll), so its screens cannot be shown.\n\n"
    L"Reinstall Korvane, then start it again.\n\n"
    L"Until then Korvane stays in the notification area. Choose \"Quit\" in its tray menu to "
    L"end it.";

// The first line of the notice for a web view that failed to start; the error follows.
inline constexpr wchar_t kWebViewFailedNotice[] = L"Korvane could not start its web view.";

struct WebView2Setup {
  std::optional<WebView2Functions> loader;  // nothing: WebView2Loader.dll is missing
  std::wstring data_folder;                 // made when missing
  std::span<const EmbeddedFile> files;      // stored as they are (Packing::kStored)
  WebView2Timings timings = {};
};

class WebView2View final : public AppWebView {
 public:
  WebView2View(HINSTANCE instance, Rgb background, WebView2Setup setup);
  // Closes the web view while the parent window still exists, as WebView2 requires.
  ~WebView2View() override;
  WebView2View(const WebView2View&) = delete;
  WebView2View& operator=(const WebView2View&) = delete;

  Status<> attach(HWND parent, const WebViewContent& content, CommandDispatch commands) override;
  void fit(const RECT& client) override;
  void focus() override;
  // Hidden: the runtime's memory target goes low; shown: back to normal, and on the first show
  // of a web view made hidden, the controller is nudged into painting.
  void shown(bool visible) override;
  void moved() override;
  bool run_script(std::string_view script) override;
  // ClearBrowsingData on the page's profile (webview2_storage_purge.h); a web view closed before
  // it ended (the runtime then never calls back) counts as a clear that failed.
  Status<> clear_local_storage(std::function<void(Status<>)> cleared) override;
  // Through ExecuteScript once the view's NavigationCompleted says the app's document loaded;
  // kept across reloads and re-creations until it ran.
  void write_back(std::string script, std::function<void()> ran) override;
  // While the session may be ending, a failed process is only told: the runtime's processes
  // end with the session, and a web view made again then would hold the logoff up.
  void session_ending(bool ending) override;
  void close() override;

  // The notice shown in place of the page, or empty while there is none. For test programs.
  std::wstring notice() const;

 private:
  // Shared with the web view's handlers, which hold it weakly: a completion that arrives after
  // the slot is gone finds nothing to act on.
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace korvane

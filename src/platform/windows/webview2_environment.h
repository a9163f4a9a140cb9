#pragma once

// The web view's environment: the options every instance makes it with, and the old one a
// re-creation must wait for. As in webview2_loader.h, the interfaces are only declared here.

#include <windows.h>

#include <eventtoken.h>

#include <functional>
#include <string>

#include "platform/windows/com_ptr.h"

struct ICoreWebView2Environment;
struct ICoreWebView2EnvironmentOptions;

namespace korvane {

// The folder the web view keeps its data in, %LOCALAPPDATA%\Korvane; empty when the system
// does not say where the local application data lives.
std::wstring webview2_data_folder();

// The browser arguments every instance passes: two instances sharing a data folder must pass
// the same ones, or the second one's web view cannot be created.
extern const wchar_t kWebView2BrowserArguments[];

// The options object the loader reads. The SDK's own needs WRL, which mingw-w64 lacks.
ComPtr<ICoreWebView2EnvironmentOptions> make_webview2_environment_options();

// A new environment on the data folder may fail while the old one's browser process still
// holds it. Where the runtime tells when that process has exited (ICoreWebView2Environment5),
// a closed environment is kept here until then; elsewhere it counts as gone at once.
class BrowserExitWatch {
 public:
  BrowserExitWatch() = default;
  ~BrowserExitWatch();
  BrowserExitWatch(const BrowserExitWatch&) = delete;
  BrowserExitWatch& operator=(const BrowserExitWatch&) = delete;

  // Hears of `environment`'s browser process: `exited` gets the generation to hand to
  // browser_exited(). The handler holds `exited` only, so it must not hold the watch itself.
  void watch(const ComPtr<ICoreWebView2Environment>& environment,
             std::function<void(int generation)> exited);
  // True when it was the retired environment's process, which has now let the folder go.
  bool browser_exited(int generation);
  // The environment the view was made in, closed now.
  void retire(ComPtr<ICoreWebView2Environment> environment);
  // The retired environment is no longer waited for.
  void forget();
  bool old_browser_gone() const { return retired_exited_; }

 private:
  ComPtr<ICoreWebView2Environment> retired_;
  // Each environment's registration has a token of its own: the watched one's moves with it
  // when it retires.
  EventRegistrationToken exit_token_{};
  EventRegistrationToken retired_token_{};
  bool retired_exited_ = true;
  int generation_ = 0;                // of the environment watched last
  int browser_gone_generation_ = -1;  // whose browser process was told to have exited
};

}  // namespace korvane

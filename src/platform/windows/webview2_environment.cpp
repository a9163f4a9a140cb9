// Needs the WebView2 SDK's header (a system include), ole32, shell32 and uuid (the local
// application data folder).

#include "platform/windows/webview2_environment.h"

#include <WebView2.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/windows/webview2_glue.h"

namespace korvane {

// Chromium throttles the timers of a page it takes for hidden or in the background: to once a
// second at first and, after five minutes, to once a minute. The controller stays visible while
// the window is hidden; these switch off what would still take the page for hidden (occlusion
// of a window that is not on screen) or slow its renderer down.
const wchar_t kWebView2BrowserArguments[] =
    L"--disable-background-timer-throttling --disable-renderer-backgrounding "
    L"--disable-backgrounding-occluded-windows "
    L"--disable-features=CalculateNativeWinOcclusion,IntensiveWakeUpThrottling";

namespace {

class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  EnvironmentOptions() : ComObject(IID_ICoreWebView2EnvironmentOptions) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy_out(kWebView2BrowserArguments, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy_out(L"", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  // The oldest runtime the SDK's interfaces work with, as the SDK's own options object answers.
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_out(KORVANE_WEBVIEW2_TARGET_VERSION, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return E_NOTIMPL;
  }

 private:
  static HRESULT copy_out(std::wstring_view text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = co_task_copy(text);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
};

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> make_webview2_environment_options() {
  return make_com<ICoreWebView2EnvironmentOptions, EnvironmentOptions>();
}

BrowserExitWatch::~BrowserExitWatch() {
  forget();
}

void BrowserExitWatch::watch(const ComPtr<ICoreWebView2Environment>& environment,
                             std::function<void(int generation)> exited) {
  const auto with_exit =
      environment.query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5);
  if (!with_exit) return;
  const int generation = ++generation_;
  EventRegistrationToken token{};
  const HRESULT added = with_exit->add_BrowserProcessExited(
      webview2_handler<ICoreWebView2BrowserProcessExitedEventHandler>(
          IID_ICoreWebView2BrowserProcessExitedEventHandler,
          [exited = std::move(exited), generation](ICoreWebView2Environment*,
                                                   ICoreWebView2BrowserProcessExitedEventArgs*) {
            exited(generation);
            return S_OK;
          })
          .get(),
      &token);
  if (SUCCEEDED(added)) exit_token_ = token;
}

bool BrowserExitWatch::browser_exited(int generation) {
  browser_gone_generation_ = generation;
  if (generation != generation_ || !retired_) return false;
  retired_exited_ = true;
  return true;
}

void BrowserExitWatch::retire(ComPtr<ICoreWebView2Environment> environment) {
  forget();
  const bool told = static_cast<bool>(
      environment.query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5));
  retired_exited_ = !told || browser_gone_generation_ == generation_;
  if (told) {
    retired_ = std::move(environment);
    retired_token_ = exit_token_;
  }
}

void BrowserExitWatch::forget() {
  if (retired_) {
    if (const auto with_exit =
            retired_.query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5)) {
      with_exit->remove_BrowserProcessExited(retired_token_);
    }
  }
  retired_.reset();
  retired_exited_ = true;
}

std::wstring webview2_data_folder() {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &raw);
  const CoTaskString folder(raw);
  if (FAILED(hr) || !folder) return {};
  return std::wstring(view_of(folder)) + L"\\Korvane";
}

}  // namespace korvane

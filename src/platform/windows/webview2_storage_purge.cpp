#include "platform/windows/webview2_storage_purge.h"

#include <WebView2.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <utility>

#include "core/identity.h"
#include "platform/windows/com_object.h"
#include "platform/windows/com_ptr.h"
#include "platform/windows/wide_text.h"

namespace korvane {
namespace {

std::string hex_of(HRESULT error) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(error));
  return code;
}

template <typename Interface>
ComPtr<Interface> handler(const IID& iid, typename ComHandler<Interface>::Function function) {
  return make_com<Interface, ComHandler<Interface>>(iid, std::move(function));
}

}  // namespace

Status<> clear_webview2_local_storage(ICoreWebView2* view, std::string_view restore_script) {
  if (view == nullptr) return Status<>::failure("unavailable: no page runs in the web view");
  const ComPtr<ICoreWebView2> page(view);
  const auto with_profile = page.query<ICoreWebView2_13>(IID_ICoreWebView2_13);
  ComPtr<ICoreWebView2Profile> profile;
  if (with_profile) with_profile->get_Profile(profile.put());
  const auto clearing = profile.query<ICoreWebView2Profile2>(IID_ICoreWebView2Profile2);
  if (!clearing)
    return Status<>::failure("unavailable: this WebView2 Runtime cannot clear its storage");

  const auto completed = handler<ICoreWebView2ClearBrowsingDataCompletedHandler>(
      IID_ICoreWebView2ClearBrowsingDataCompletedHandler,
      [page, script = to_wide(restore_script)](HRESULT error) {
        if (FAILED(error)) {
          std::cerr << kIdentity.product_name
                    << ": could not clear the web view's storage: " << hex_of(error) << "\n";
        }
        // Written back either way: a clear that failed part-way may have taken some items.
        const HRESULT ran =
            page->ExecuteScript(script.c_str(), handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                                    IID_ICoreWebView2ExecuteScriptCompletedHandler,
                                                    [](HRESULT, LPCWSTR) { return S_OK; })
                                                    .get());
        if (FAILED(ran)) {
          std::cerr << kIdentity.product_name
                    << ": could not write the web storage back: " << hex_of(ran) << "\n";
        }
        return S_OK;
      });
  const HRESULT started =
      clearing->ClearBrowsingData(COREWEBVIEW2_BROWSING_DATA_KINDS_LOCAL_STORAGE, completed.get());
  if (FAILED(started))
    return Status<>::failure("refused: clearing the web view's storage failed (" + hex_of(started) +
                             ")");
  return ok_status();
}

}  // namespace korvane

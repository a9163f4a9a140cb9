#include "platform/windows/webview2_storage_purge.h"

#include <WebView2.h>

#include <string>
#include <utility>

#include "platform/windows/com_object.h"
#include "platform/windows/com_ptr.h"
#include "platform/windows/webview2_glue.h"

namespace korvane {

Status<> clear_webview2_local_storage(ICoreWebView2* view,
                                      std::function<void(HRESULT outcome)> completed) {
  if (view == nullptr) return Status<>::failure("unavailable: no page runs in the web view");
  const ComPtr<ICoreWebView2> page(view);
  const auto with_profile = page.query<ICoreWebView2_13>(IID_ICoreWebView2_13);
  ComPtr<ICoreWebView2Profile> profile;
  if (with_profile) with_profile->get_Profile(profile.put());
  const auto clearing = profile.query<ICoreWebView2Profile2>(IID_ICoreWebView2Profile2);
  if (!clearing)
    return Status<>::failure("unavailable: this WebView2 Runtime cannot clear its storage");

  const auto handler = make_com<ICoreWebView2ClearBrowsingDataCompletedHandler,
                                ComHandler<ICoreWebView2ClearBrowsingDataCompletedHandler>>(
      IID_ICoreWebView2ClearBrowsingDataCompletedHandler,
      [completed = std::move(completed)](HRESULT outcome) {
        completed(outcome);
        return S_OK;
      });
  const HRESULT started =
      clearing->ClearBrowsingData(COREWEBVIEW2_BROWSING_DATA_KINDS_LOCAL_STORAGE, handler.get());
  if (FAILED(started))
    return Status<>::failure("refused: clearing the web view's storage failed (" + hex_of(started) +
                             ")");
  return ok_status();
}

}  // namespace korvane

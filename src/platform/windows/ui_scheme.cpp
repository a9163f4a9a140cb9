// Needs the WebView2 SDK's header (a system include), ole32 and shlwapi (SHCreateMemStream).

#include "platform/windows/ui_scheme.h"

#include <WebView2.h>
#include <shlwapi.h>

#include <utility>

#include "platform/windows/com_ptr.h"
#include "platform/windows/webview2_glue.h"
#include "system/windows/wide_text.h"
#include "web/web_origin.h"

namespace korvane {

HRESULT register_ui_scheme(
    ICoreWebView2& view, const std::string& origin,
    std::function<HRESULT(ICoreWebView2WebResourceRequestedEventArgs*)> serve,
    EventRegistrationToken& token) {
  const HRESULT hr = view.add_WebResourceRequested(
      webview2_handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [serve = std::move(serve)](ICoreWebView2*,
                                     ICoreWebView2WebResourceRequestedEventArgs* args) {
            return serve(args);
          })
          .get(),
      &token);
  if (FAILED(hr)) return hr;
  const std::wstring filter = to_wide(origin) + L"/*";
  return view.AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
}

HRESULT serve_ui_request(ICoreWebView2Environment& environment,
                         ICoreWebView2WebResourceRequestedEventArgs& args,
                         std::span<const EmbeddedFile> files, const WebViewContent& content) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  HRESULT hr = args.get_Request(request.put());
  if (FAILED(hr) || !request) return FAILED(hr) ? hr : E_POINTER;
  LPWSTR raw_uri = nullptr;
  hr = request->get_Uri(&raw_uri);
  const CoTaskString uri(raw_uri);
  if (FAILED(hr)) return hr;

  const UiResponse answer = answer_ui_request(files, content.origin, utf8_of(uri), content.policy);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(answer.body.data());
  std::size_t size = answer.body.size();
  if (answer.file != nullptr) {
    // This build embeds its files as they are; it has no inflater for packed ones.
    if (answer.file->packing != Packing::kStored) return E_UNEXPECTED;
    bytes = answer.file->data;
    size = answer.file->stored_size;
  }
  // A copy of the bytes, which the web view reads at its own pace.
  const auto stream = ComPtr<IStream>::adopt(SHCreateMemStream(bytes, static_cast<UINT>(size)));
  if (!stream) return E_OUTOFMEMORY;
  const std::wstring reason = to_wide(answer.reason);
  const std::wstring headers = to_wide(header_block(answer));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  hr = environment.CreateWebResourceResponse(stream.get(), answer.status, reason.c_str(),
                                             headers.c_str(), response.put());
  if (FAILED(hr)) return hr;
  return args.put_Response(response.get());
}

}  // namespace korvane

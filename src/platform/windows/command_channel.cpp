// Needs the WebView2 SDK's header (a system include) and ole32.

#include "platform/windows/command_channel.h"

#include <WebView2.h>
#include <utility>

#include "platform/windows/com_ptr.h"
#include "platform/windows/webview2_glue.h"
#include "system/windows/wide_text.h"
#include "web/command_message.h"

namespace korvane {

HRESULT connect_command_channel(
    ICoreWebView2& view, std::function<HRESULT(ICoreWebView2WebMessageReceivedEventArgs*)> answer,
    EventRegistrationToken& token) {
  return view.add_WebMessageReceived(
      webview2_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [answer = std::move(answer)](ICoreWebView2*,
                                       ICoreWebView2WebMessageReceivedEventArgs* args) {
            return answer(args);
          })
          .get(),
      &token);
}

HRESULT answer_posted_message(ICoreWebView2WebMessageReceivedEventArgs& args,
                              const CommandDispatch& commands, const std::string& origin,
                              std::function<ICoreWebView2*()> current_view) {
  LPWSTR raw_source = nullptr;
  HRESULT hr = args.get_Source(&raw_source);
  const CoTaskString source(raw_source);
  if (FAILED(hr)) return hr;
  LPWSTR raw_message = nullptr;
  // Fails for anything but a string: the page's bridge posts JSON text, nothing else.
  hr = args.TryGetWebMessageAsString(&raw_message);
  const CoTaskString message(raw_message);
  if (FAILED(hr)) return S_OK;
  // A refused message has no id to answer under; the page's call gives up after its own bound.
  answer_command_message(
      commands, utf8_of(source), origin, utf8_of(message),
      [current_view = std::move(current_view)](const CommandAnswer&, const std::string& envelope) {
        ICoreWebView2* const view = current_view();
        // The page's call gives up after its own bound; the reason goes here.
        if (view == nullptr) {
          tell("a command's answer found no web view to go back to");
          return;
        }
        // As text, as on Linux, so that the page reads the envelope the same way on both.
        const HRESULT posted = view->PostWebMessageAsString(to_wide(envelope).c_str());
        if (FAILED(posted)) tell("cannot post a command's answer to the page: " + hex_of(posted));
      });
  return S_OK;
}

}  // namespace korvane

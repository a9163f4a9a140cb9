#pragma once

// The embedded documents, answered from memory. As in webview2_loader.h, the interfaces are only
// declared here.

#include <windows.h>

#include <eventtoken.h>

#include <functional>
#include <span>
#include <string>

#include "platform/windows/app_web_view.h"
#include "web/embedded_files.h"

struct ICoreWebView2;
struct ICoreWebView2Environment;
struct ICoreWebView2WebResourceRequestedEventArgs;

namespace korvane {

// The web view has no custom schemes: every request under `origin` (an https one under
// .localhost, which never reaches the network) goes to `serve` instead, on the main thread.
HRESULT register_ui_scheme(
    ICoreWebView2& view, const std::string& origin,
    std::function<HRESULT(ICoreWebView2WebResourceRequestedEventArgs*)> serve,
    EventRegistrationToken& token);

// Answers one request from the embedded files (stored as they are, Packing::kStored), with the
// content's policy on every answer. The environment is the one the view was made in.
HRESULT serve_ui_request(ICoreWebView2Environment& environment,
                         ICoreWebView2WebResourceRequestedEventArgs& args,
                         std::span<const EmbeddedFile> files, const WebViewContent& content);

}  // namespace korvane

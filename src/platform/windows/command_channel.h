#pragma once

// The page's commands and their answers. As in webview2_loader.h, the interfaces are only
// declared here.

#include <windows.h>

#include <eventtoken.h>

#include <functional>
#include <string>

#include "core/command_bridge.h"

struct ICoreWebView2;
struct ICoreWebView2WebMessageReceivedEventArgs;

namespace korvane {

// The document reaches the host through chrome.webview.postMessage(the envelope's text); each
// message goes to `answer`, on the main thread, where the web view raises its events one at a
// time in the order the page posted them.
HRESULT connect_command_channel(
    ICoreWebView2& view, std::function<HRESULT(ICoreWebView2WebMessageReceivedEventArgs*)> answer,
    EventRegistrationToken& token);

// Answers one message through `commands` and posts the answer's envelope (command_message.h) as
// text to the view `current_view` gives once the command has answered, at once or later: the
// command may have closed the one the message came from. A message that can have no envelope
// gets no answer.
HRESULT answer_posted_message(ICoreWebView2WebMessageReceivedEventArgs& args,
                              const CommandDispatch& commands, const std::string& origin,
                              std::function<ICoreWebView2*()> current_view);

}  // namespace korvane

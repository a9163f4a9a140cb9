// The WebView2 slot's COM glue, driven through fakes of the web view's interfaces (stubs made
// by gen_com_stubs.py answer E_NOTIMPL for everything a fake does not override) and of the
// loader's two functions: what the slot registers, how it answers requests, navigations, new
// windows and script messages, what it shows when the runtime, the loader or a later step is
// missing, and that it holds no reference once it is gone. Also what the main window asks of
// whatever fills its slot: fitting on resize, the focus handed on, and the slot gone before the
// window (a web view must be closed while its parent exists).

#include <windows.h>

#include <shlwapi.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "core/window_config.h"
#include "platform/windows/com_ptr.h"
#include "platform/windows/main_window.h"
#include "platform/windows/webview2_environment.h"
#include "platform/windows/webview2_view.h"
#include "system/windows/wide_text.h"
#include "webview2_fakes.h"

namespace korvane::wine_test {
namespace {

void check_running_page(Checks& checks) {
  Scenario s;
  checks.expect(s.attach().ok(), "attach succeeds");
  checks.expect(s.slot->notice().empty(), "no notice while the runtime starts");
  checks.expect(s.loader.creations == 1, "one environment is created");
  checks.expect(s.loader.data_folder == temporary_data_folder(), "with the data folder given");
  checks.expect(GetFileAttributesW(temporary_data_folder().c_str()) != INVALID_FILE_ATTRIBUTES,
                "the data folder is made when missing");
  checks.equal("browser arguments switch off throttling", to_utf8(s.loader.browser_arguments),
               to_utf8(kWebView2BrowserArguments));
  checks.expect(!s.loader.target_version.empty(), "the options name the SDK's runtime version");

  s.complete_environment();
  checks.expect(s.environment->controller_parent == s.parent.get(),
                "the controller is made for the main window");
  s.complete_controller();

  RECT client{};
  GetClientRect(s.parent.get(), &client);
  checks.expect(EqualRect(&s.controller->bounds, &client), "the controller covers the client area");
  checks.expect(s.controller->visible == TRUE, "the controller is visible");
  checks.expect(s.view().settings->dev_tools == FALSE && s.view().settings->context_menus == FALSE,
                "no developer tools and no browser context menu");
  checks.expect(s.view().settings->accelerator_keys == FALSE && s.view().settings->zoom == FALSE,
                "no browser keys (reload, print, find, zoom) and no zooming");
  checks.equal("filter for the origin", s.view().filters.empty() ? "" : s.view().filters[0],
               "https://korvane.localhost/* all");
  checks.expect(s.view().resources.handler && s.view().navigations.handler &&
                    s.view().new_windows.handler && s.view().messages.handler,
                "resource, navigation, new-window and message handlers are registered");
  checks.equal("navigates to the document", s.view().navigated.empty() ? "" : s.view().navigated[0],
               "https://korvane.localhost/index.html");

  // Requests.
  struct Request {
    const wchar_t* uri;
    int status;
    const char* body;
    const char* type;
  };
  const Request requests[] = {
      {L"https://korvane.localhost/index.html", 200, kPage, "text/html"},
      {L"https://korvane.localhost/", 200, kPage, "text/html"},
      {L"https://korvane.localhost/missing.js", 404, "not found", "text/plain"},
      {L"https://korvane.localhost.example.com/index.html", 404, "not found", "text/plain"},
  };
  for (const Request& r : requests) {
    auto args = make_fake<FakeResourceArgs>(r.uri);
    s.view().resources.handler->Invoke(&s.view(), args.get());
    auto* response = static_cast<FakeResponse*>(args->response.get());
    const std::string what = to_utf8(r.uri);
    if (!checks.expect(response != nullptr, what + ": answered")) continue;
    checks.expect(response->status == r.status, what + ": status",
                  std::to_string(response->status));
    checks.equal(what + ": bytes", response->body, r.body);
    checks.equal(what + ": headers", response->headers,
                 std::string("Content-Type: ") + r.type + "\r\nContent-Security-Policy: " +
                     kPolicy + "\r\nX-Content-Type-Options: nosniff");
  }

  // Script messages.
  const wchar_t* own = L"https://korvane.localhost/index.html";
  for (const wchar_t* message :
       {LR"({"id":1,"cmd":"device_info","args":{"x":1}})", LR"({"id":2,"cmd":"drain_samples"})"}) {
    auto args = make_fake<FakeMessageArgs>(own, message);
    s.view().messages.handler->Invoke(&s.view(), args.get());
  }
  checks.expect(s.commands_seen.size() == 2 && s.commands_seen[0] == R"(device_info {"x":1})" &&
                    s.commands_seen[1] == "drain_samples {}",
                "messages from the origin reach the commands in order",
                s.commands_seen.empty() ? "none" : s.commands_seen[0]);
  checks.expect(s.command_thread == GetCurrentThreadId(), "on the main thread");
  checks.expect(s.view().posted.size() == 2 &&
                    s.view().posted[0] == R"({"id":1,"ok":true,"result":{"z":1,"a":2}})" &&
                    s.view().posted[1] == R"({"id":2,"ok":true,"result":{"z":1,"a":2}})",
                "each answer goes back with its call's id",
                s.view().posted.empty() ? "none" : s.view().posted[0]);

  const struct {
    const char* what;
    const wchar_t* source;
    const wchar_t* message;
    bool is_string;
  } refused[] = {
      {"a message from a look-alike host", L"https://korvane.localhost.example.com/",
       LR"({"id":3,"cmd":"device_info"})", true},
      {"a message from another scheme", L"http://korvane.localhost/",
       LR"({"id":4,"cmd":"device_info"})", true},
      {"a message that is not a string", own, LR"({"id":5,"cmd":"device_info"})", false},
      {"a message without an id", own, LR"({"cmd":"device_info"})", true},
  };
  for (const auto& r : refused) {
    auto args = make_fake<FakeMessageArgs>(r.source, r.message, r.is_string);
    s.view().messages.handler->Invoke(&s.view(), args.get());
    checks.expect(s.commands_seen.size() == 2 && s.view().posted.size() == 2,
                  std::string(r.what) + " runs nothing and gets no answer");
  }

  // Navigation and new windows.
  const struct {
    const wchar_t* uri;
    BOOL cancelled;
  } navigations[] = {
      {L"https://korvane.localhost/index.html", FALSE},
      {L"https://example.com/", TRUE},
      {L"https://korvane.localhost.example.com/index.html", TRUE},
      {L"about:blank", TRUE},
  };
  for (const auto& n : navigations) {
    auto args = make_fake<FakeNavigationArgs>(n.uri);
    s.view().navigations.handler->Invoke(&s.view(), args.get());
    checks.expect(
        args->cancel == n.cancelled,
        to_utf8(n.uri) + (n.cancelled ? ": navigation cancelled" : ": navigation goes ahead"));
  }
  auto window_args = make_fake<FakeNewWindowArgs>();
  s.view().new_windows.handler->Invoke(&s.view(), window_args.get());
  checks.expect(window_args->handled == TRUE, "a new window is handled, so none opens");

  // Resizing and focus.
  const RECT smaller{0, 0, 380, 560};
  s.slot->fit(smaller);
  checks.expect(EqualRect(&s.controller->bounds, &smaller), "fit() moves the controller's bounds");
  s.slot->focus();
  checks.expect(s.controller->focus_moves == 1, "focus() moves the focus into the page");

  // Gone: every handler removed with no reference left but the view's, the controller closed.
  s.slot.reset();
  FakeView& view = s.view();
  checks.expect(view.resources.removed && view.navigations.removed && view.new_windows.removed &&
                    view.messages.removed,
                "every handler is removed when the slot goes");
  checks.expect(
      view.resources.references_at_removal == 1 && view.navigations.references_at_removal == 1 &&
          view.new_windows.references_at_removal == 1 && view.messages.references_at_removal == 1,
      "the slot keeps no reference to its handlers");
  checks.expect(s.controller->closes == 1, "the controller is closed");
  checks.expect(
      other_references(s.controller.get()) == 0 && other_references(s.environment.get()) == 0,
      "no reference to the controller or the environment is left");
}

void check_failures(Checks& checks) {
  {
    Scenario s;
    s.loader.version_answer = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    checks.expect(s.attach().ok(), "runtime missing: attach still succeeds");
    checks.expect(s.slot->notice() == kRuntimeMissingNotice, "runtime missing: its own notice");
    checks.expect(s.loader.creations == 0, "runtime missing: no environment is created");
  }
  {
    Scenario s(false);
    checks.expect(s.attach().ok(), "loader missing: attach still succeeds");
    checks.expect(s.slot->notice() == kLoaderMissingNotice, "loader missing: its own notice");
  }
  const struct {
    const char* what;
    HRESULT create;       // the loader's own answer
    HRESULT environment;  // the environment's completion
    HRESULT controller;   // the controller's completion
    const wchar_t* code;
  } later[] = {
      {"creating the environment fails at once", E_FAIL, S_OK, S_OK, L"0x80004005"},
      {"creating the environment fails later", S_OK, E_ACCESSDENIED, S_OK, L"0x80070005"},
      {"creating the controller fails", S_OK, S_OK, E_ABORT, L"0x80004004"},
  };
  for (const auto& f : later) {
    Scenario s;
    s.loader.create_answer = f.create;
    checks.expect(s.attach().ok(), std::string(f.what) + ": attach still succeeds");
    s.complete_environment(f.environment);
    s.complete_controller(f.controller);
    const std::wstring notice = s.slot->notice();
    checks.expect(
        starts_with(notice, kWebViewFailedNotice) && notice.find(f.code) != std::wstring::npos,
        std::string(f.what) + ": a notice with the error", to_utf8(notice));
    checks.expect(s.view().navigated.empty(), std::string(f.what) + ": nothing is loaded");
  }
  {
    Scenario s;
    s.attach();
    s.complete_environment();
    s.slot.reset();
    s.complete_controller();
    checks.expect(s.controller->closes == 1,
                  "a controller that arrives after the slot went is closed at once");
  }
}

// What the main window did to its slot.
struct SlotCalls {
  HWND parent = nullptr;
  RECT fitted{};
  int focuses = 0;
  bool destroyed = false;
  bool parent_alive_when_destroyed = false;
};

class RecordingView final : public AppWebView {
 public:
  explicit RecordingView(SlotCalls& calls) : calls_(calls) {}
  ~RecordingView() override {
    calls_.destroyed = true;
    calls_.parent_alive_when_destroyed = IsWindow(calls_.parent) != FALSE;
  }
  RecordingView(const RecordingView&) = delete;
  RecordingView& operator=(const RecordingView&) = delete;
  Status<> attach(HWND parent, const WebViewContent&, CommandDispatch) override {
    calls_.parent = parent;
    return ok_status();
  }
  void fit(const RECT& client) override { calls_.fitted = client; }
  void focus() override { ++calls_.focuses; }

 private:
  SlotCalls& calls_;
};

void check_main_window_and_slot(Checks& checks) {
  SlotCalls calls;
  auto created = MainWindow::create(GetModuleHandleW(nullptr), kMainWindow,
                                    std::make_unique<RecordingView>(calls), kContent, {});
  if (!checks.expect(created.ok(), "the main window is created with a slot")) return;
  std::unique_ptr<MainWindow> window = std::move(created).value();
  checks.expect(calls.parent == window->handle(), "the slot is attached to the main window");

  SetWindowPos(window->handle(), nullptr, 0, 0, 700, 800, SWP_NOMOVE | SWP_NOZORDER);
  RECT client{};
  GetClientRect(window->handle(), &client);
  checks.expect(EqualRect(&calls.fitted, &client) && client.right > 0,
                "a resize fits the slot to the new client area");

  window->show_and_focus();
  checks.expect(calls.focuses > 0, "showing the window hands the focus on to the slot");

  window.reset();
  checks.expect(calls.destroyed && calls.parent_alive_when_destroyed,
                "the slot goes while its parent window still exists");
}

}  // namespace
}  // namespace korvane::wine_test

int wmain() {
  using namespace korvane::wine_test;
  Checks checks;
  check_running_page(checks);
  check_failures(checks);
  check_main_window_and_slot(checks);
  checks.expect(live_fakes == 0, "every fake object was released", std::to_string(live_fakes));
  return checks.finish();
}

#pragma once

// Fakes of the WebView2 runtime for the slot's checks: stubs made by gen_com_stubs.py answer
// E_NOTIMPL for everything a fake does not override; the fakes follow what Microsoft documents
// where it is clear (the sentences are quoted beside each), and the loader's two functions
// answer as a check sets them. Needs <windows.h> and the SDK's header.
//
// ICoreWebView2Controller::Close: "After running Close, all methods fail and event handlers stop
// running. Specifically, the WebView releases the associated references to any associated event
// handlers when Close is run." Every fake of the controller and its view answers kClosed from
// then on, lets its handlers go and calls no completion that was still due.

#include <windows.h>

#include <shlwapi.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/com_ptr.h"
#include "platform/windows/webview2_view.h"
#include "system/windows/wide_text.h"
#include "toolkit/result.h"
#include "webview2_stubs.h"

namespace korvane::wine_test {

inline int live_fakes = 0;

// What the runtime does later, from the message loop: completions and events. The fakes raise
// theirs through here, never from inside the call that caused them. Each event rides on a
// thread timer of its own, so any loop that dispatches runs it, the shell's own among them.
class LoopEvents {
 public:
  static void post(std::function<void()> event) {
    const UINT_PTR id = SetTimer(nullptr, 0, 0, &LoopEvents::on_timer);
    if (id != 0) events()[id] = std::move(event);
  }
  // Runs the loop for `ms`: the posted events and the program's own timers.
  static void pump(DWORD ms) {
    const ULONGLONG until = GetTickCount64() + ms;
    for (;;) {
      MSG message{};
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      if (GetTickCount64() >= until) return;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
  }
  static std::size_t waiting() { return events().size(); }

 private:
  static std::map<UINT_PTR, std::function<void()>>& events() {
    static std::map<UINT_PTR, std::function<void()>> posted;
    return posted;
  }
  static void CALLBACK on_timer(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    const auto found = events().find(id);
    if (found == events().end()) return;
    auto event = std::move(found->second);
    events().erase(found);
    event();
  }
};

// IUnknown for a fake with its interfaces; counts the fakes alive, so a leak shows.
template <typename Stub>
class Fake : public Stub {
 public:
  explicit Fake(const IID& iid) : iids_{&iid} { ++live_fakes; }
  explicit Fake(std::vector<const IID*> iids) : iids_(std::move(iids)) { ++live_fakes; }
  virtual ~Fake() { --live_fakes; }
  Fake(const Fake&) = delete;
  Fake& operator=(const Fake&) = delete;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    bool known = IsEqualIID(iid, IID_IUnknown);
    for (const IID* own : iids_) known = known || IsEqualIID(iid, *own);
    if (known) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::vector<const IID*> iids_;
  ULONG references_ = 1;
};

template <typename T, typename... Args>
ComPtr<T> make_fake(Args&&... args) {
  return make_com<T, T>(std::forward<Args>(args)...);
}

inline HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
  *out = co_task_copy(text);
  return S_OK;
}

// References held on `object` besides the caller's own.
template <typename T>
ULONG other_references(T* object) {
  object->AddRef();
  return object->Release() - 1;
}

// A handler the slot registered, and what became of it when it was removed.
template <typename Handler>
struct Registration {
  ComPtr<Handler> handler;
  bool removed = false;
  ULONG references_at_removal = 0;  // the view's own included
};

template <typename Handler>
HRESULT add(Registration<Handler>& slot, Handler* handler, EventRegistrationToken* token,
            INT64 value) {
  slot.handler = ComPtr<Handler>(handler);
  token->value = value;
  return S_OK;
}

template <typename Handler>
HRESULT remove(Registration<Handler>& slot, EventRegistrationToken token, INT64 value) {
  if (token.value != value || !slot.handler) return E_INVALIDARG;
  slot.removed = true;
  slot.references_at_removal = other_references(slot.handler.get()) + 1;
  slot.handler.reset();
  return S_OK;
}

class FakeSettings final : public Fake<StubICoreWebView2Settings3> {
 public:
  FakeSettings()
      : Fake({&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2,
              &IID_ICoreWebView2Settings3}) {}
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL on) override {
    zoom = on;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL on) override {
    accelerator_keys = on;
    return S_OK;
  }
  BOOL zoom = TRUE;
  BOOL accelerator_keys = TRUE;
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) override {
    dev_tools = on;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL on) override {
    context_menus = on;
    return S_OK;
  }
  BOOL dev_tools = TRUE;
  BOOL context_menus = TRUE;
};

// The page's profile, whose clear ends when the check says.
// ICoreWebView2Profile2::ClearBrowsingData: "If the WebView object is closed before the clear
// browsing data operation has completed, the handler will be released, but not invoked."
class FakeProfile final : public Fake<StubICoreWebView2Profile2> {
 public:
  FakeProfile() : Fake({&IID_ICoreWebView2Profile, &IID_ICoreWebView2Profile2}) {}
  HRESULT STDMETHODCALLTYPE
  ClearBrowsingData(COREWEBVIEW2_BROWSING_DATA_KINDS kinds,
                    ICoreWebView2ClearBrowsingDataCompletedHandler* handler) override {
    if (closed) return FakeClosed;
    asked.push_back(kinds);
    completed = ComPtr<ICoreWebView2ClearBrowsingDataCompletedHandler>(handler);
    return S_OK;
  }
  // The clear ends, later, through the loop (nothing, when the web view was closed meanwhile).
  void complete(HRESULT outcome = S_OK) {
    auto done = std::exchange(completed, {});
    ComPtr<FakeProfile> self(this);
    LoopEvents::post([self, done, outcome] {
      if (done && !self->closed) done->Invoke(outcome);
    });
  }
  void close() {
    closed = true;
    completed.reset();
  }
  std::vector<COREWEBVIEW2_BROWSING_DATA_KINDS> asked;
  ComPtr<ICoreWebView2ClearBrowsingDataCompletedHandler> completed;
  bool closed = false;
  static constexpr HRESULT FakeClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
};

// Every interface version up to the one with the memory target, or (an older runtime) only the
// first.
inline std::vector<const IID*> view_interfaces(bool with_memory_target) {
  if (!with_memory_target) return {&IID_ICoreWebView2};
  return {
      &IID_ICoreWebView2,    &IID_ICoreWebView2_2,  &IID_ICoreWebView2_3,  &IID_ICoreWebView2_4,
      &IID_ICoreWebView2_5,  &IID_ICoreWebView2_6,  &IID_ICoreWebView2_7,  &IID_ICoreWebView2_8,
      &IID_ICoreWebView2_9,  &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
      &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15, &IID_ICoreWebView2_16,
      &IID_ICoreWebView2_17, &IID_ICoreWebView2_18, &IID_ICoreWebView2_19};
}

// The web view as its documentation describes it: after the controller's Close every call fails
// and the handlers are let go; PostWebMessageAsString takes any text; completions and events
// come later, through the loop.
class FakeView final : public Fake<StubICoreWebView2_19> {
 public:
  explicit FakeView(bool with_memory_target = true) : Fake(view_interfaces(with_memory_target)) {}
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    if (closed) return kClosed;
    *out = settings.get();
    settings->AddRef();
    return S_OK;
  }
  // A navigation completes later, through the loop, with NavigationCompleted.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (closed) return kClosed;
    navigated.push_back(to_utf8(uri));
    load(to_utf8(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (closed) return kClosed;
    ++reloads;
    if (FAILED(reload_answer)) return reload_answer;
    load(source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    if (closed) return kClosed;
    if (text == nullptr) return E_INVALIDARG;
    posted.push_back(to_utf8(text));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (closed) return kClosed;
    if (script == nullptr) return E_INVALIDARG;
    scripts.push_back(to_utf8(script));
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
    ComPtr<FakeView> self(this);
    LoopEvents::post([self, done] {
      if (done && !self->closed) done->Invoke(S_OK, L"null");
    });
    if (on_script) on_script(to_utf8(script));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    if (closed) return kClosed;
    return copy_out(to_wide(source), out);
  }
  HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** out) override;
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* token) override {
    if (closed) return kClosed;
    return add(completions, h, token, 16);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
    if (closed) return kClosed;
    return remove(completions, token, 16);
  }
  HRESULT STDMETHODCALLTYPE
  put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) override {
    if (closed) return kClosed;
    memory_levels.push_back(level == COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW ? "low" : "normal");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* token) override {
    if (closed) return kClosed;
    return add(process_failures, h, token, 15);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
    if (closed) return kClosed;
    return remove(process_failures, token, 15);
  }

  // What the controller's Close does to its web view.
  void close();
  // The page at `uri` has loaded (or, `success` false, failed to): NavigationCompleted, later.
  void load(std::string uri, bool success = true);

  // The page posts `message` (JSON text) from the origin, through the loop.
  void post_from_page(std::wstring message);
  void raise_process_failed(
      COREWEBVIEW2_PROCESS_FAILED_KIND kind,
      COREWEBVIEW2_PROCESS_FAILED_REASON reason = COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED);
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (closed) return kClosed;
    filters.push_back(to_utf8(uri) +
                      (context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ? " all" : ""));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* token) override {
    if (closed) return kClosed;
    return add(resources, h, token, 11);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
    if (closed) return kClosed;
    return remove(resources, token, 11);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* token) override {
    if (closed) return kClosed;
    return add(navigations, h, token, 12);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
    if (closed) return kClosed;
    return remove(navigations, token, 12);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    if (closed) return kClosed;
    return add(new_windows, h, token, 13);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
    if (closed) return kClosed;
    return remove(new_windows, token, 13);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    if (closed) return kClosed;
    return add(messages, h, token, 14);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    if (closed) return kClosed;
    return remove(messages, token, 14);
  }

  ComPtr<FakeSettings> settings = make_fake<FakeSettings>();
  std::vector<std::string> navigated;
  std::vector<std::string> posted;
  std::vector<std::string> filters;
  Registration<ICoreWebView2WebResourceRequestedEventHandler> resources;
  Registration<ICoreWebView2NavigationStartingEventHandler> navigations;
  Registration<ICoreWebView2NewWindowRequestedEventHandler> new_windows;
  Registration<ICoreWebView2WebMessageReceivedEventHandler> messages;
  Registration<ICoreWebView2ProcessFailedEventHandler> process_failures;
  Registration<ICoreWebView2NavigationCompletedEventHandler> completions;
  std::vector<std::string> scripts;
  std::string source;            // the page shown, as get_Source answers it
  HRESULT reload_answer = S_OK;  // what Reload answers
  ComPtr<FakeProfile> profile;   // made on the first get_Profile
  std::vector<std::string> memory_levels;
  int reloads = 0;
  bool closed = false;
  std::function<void(const std::string&)> on_script;  // the page's answer to a script, if any

  static constexpr HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
};

class FakeController final : public Fake<StubICoreWebView2Controller> {
 public:
  explicit FakeController(bool with_memory_target = true)
      : Fake(IID_ICoreWebView2Controller), view(make_com<FakeView, FakeView>(with_memory_target)) {}
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    if (closes > 0) return FakeView::kClosed;
    bounds = value;
    calls.push_back("bounds " + std::to_string(value.right - value.left) + "x" +
                    std::to_string(value.bottom - value.top));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    if (closes > 0) return FakeView::kClosed;
    visible = value;
    calls.push_back(value ? "visible" : "invisible");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    if (closes > 0) return FakeView::kClosed;
    calls.push_back("position changed");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    if (closes > 0) return FakeView::kClosed;
    *out = view.get();
    view->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    if (closes > 0) return FakeView::kClosed;
    ++focus_moves;
    calls.push_back("focus");
    return S_OK;
  }
  // Closing twice is counted: the slot must not need it.
  HRESULT STDMETHODCALLTYPE Close() override {
    ++closes;
    closed_at = GetTickCount64();
    view->close();
    return S_OK;
  }
  ComPtr<FakeView> view;
  std::vector<std::string> calls;  // bounds, visibility, position and focus, in order
  ULONGLONG closed_at = 0;
  RECT bounds{};
  BOOL visible = FALSE;
  int focus_moves = 0;
  int closes = 0;
};

class FakeResponse final : public Fake<StubICoreWebView2WebResourceResponse> {
 public:
  FakeResponse() : Fake(IID_ICoreWebView2WebResourceResponse) {}
  std::string body;
  int status = 0;
  std::string reason;
  std::string headers;
};

inline std::string read_all(IStream* stream) {
  std::string bytes;
  char buffer[4096];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) bytes.append(buffer, got);
  return bytes;
}

// Each environment hands out tokens of its own.
inline INT64& next_exit_token() {
  static INT64 next = 2100;
  return next;
}

// with_exit_event false: a runtime older than ICoreWebView2Environment5, which cannot tell when
// its browser process has gone.
// ICoreWebView2Environment5::add_BrowserProcessExited: "The BrowserProcessExited event is raised
// when the collection of WebView2 Runtime processes for the browser process of this environment
// terminate due to browser process failure or normal shutdown (for example, when all associated
// WebViews are closed), after all resources have been released (including the user data
// folder)."
class FakeEnvironment final : public Fake<StubICoreWebView2Environment5> {
 public:
  explicit FakeEnvironment(bool with_exit_event = true)
      : Fake(with_exit_event ? std::vector<const IID*>{&IID_ICoreWebView2Environment,
                                                       &IID_ICoreWebView2Environment2,
                                                       &IID_ICoreWebView2Environment3,
                                                       &IID_ICoreWebView2Environment4,
                                                       &IID_ICoreWebView2Environment5}
                             : std::vector<const IID*>{&IID_ICoreWebView2Environment}) {}
  // The runtime's tokens tell registrations apart across environments too: each environment
  // hands out its own, so a token of another environment removes nothing here.
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(
      ICoreWebView2BrowserProcessExitedEventHandler* h, EventRegistrationToken* token) override {
    return add(exits, h, token, exit_token);
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override {
    return remove(exits, token, exit_token);
  }
  // The browser process has gone and let the data folder go: the event, later.
  void raise_browser_exited();
  Registration<ICoreWebView2BrowserProcessExitedEventHandler> exits;
  const INT64 exit_token = next_exit_token()++;
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    controller_parent = parent;
    controller_completed =
        ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(handler);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    auto response = make_fake<FakeResponse>();
    response->body = read_all(content);
    response->status = status;
    response->reason = to_utf8(reason);
    response->headers = to_utf8(headers);
    *out = response.get();
    response->AddRef();
    return S_OK;
  }
  HWND controller_parent = nullptr;
  ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> controller_completed;
};

class FakeRequest final : public Fake<StubICoreWebView2WebResourceRequest> {
 public:
  explicit FakeRequest(std::wstring uri)
      : Fake(IID_ICoreWebView2WebResourceRequest), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return copy_out(uri_, out); }

 private:
  std::wstring uri_;
};

class FakeResourceArgs final : public Fake<StubICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit FakeResourceArgs(std::wstring uri)
      : Fake(IID_ICoreWebView2WebResourceRequestedEventArgs),
        request_(make_fake<FakeRequest>(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    *out = request_.get();
    request_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    response = ComPtr<ICoreWebView2WebResourceResponse>(value);
    return S_OK;
  }
  ComPtr<ICoreWebView2WebResourceResponse> response;

 private:
  ComPtr<FakeRequest> request_;
};

class FakeNavigationArgs final : public Fake<StubICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit FakeNavigationArgs(std::wstring uri)
      : Fake(IID_ICoreWebView2NavigationStartingEventArgs), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return copy_out(uri_, out); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
  BOOL cancel = FALSE;

 private:
  std::wstring uri_;
};

class FakeNewWindowArgs final : public Fake<StubICoreWebView2NewWindowRequestedEventArgs> {
 public:
  FakeNewWindowArgs() : Fake(IID_ICoreWebView2NewWindowRequestedEventArgs) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    return copy_out(L"https://korvane.localhost/index.html", out);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  BOOL handled = FALSE;
};

class FakeMessageArgs final : public Fake<StubICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // is_string false: the page posted something other than a string.
  FakeMessageArgs(std::wstring source, std::wstring message, bool is_string = true)
      : Fake(IID_ICoreWebView2WebMessageReceivedEventArgs),
        source_(std::move(source)),
        message_(std::move(message)),
        is_string_(is_string) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return copy_out(source_, out); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    return copy_out(message_, out);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    *out = nullptr;
    return is_string_ ? copy_out(message_, out) : E_INVALIDARG;
  }

 private:
  std::wstring source_;
  std::wstring message_;
  bool is_string_;
};

class FakeProcessFailedArgs final : public Fake<StubICoreWebView2ProcessFailedEventArgs2> {
 public:
  FakeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind,
                        COREWEBVIEW2_PROCESS_FAILED_REASON reason)
      : Fake({&IID_ICoreWebView2ProcessFailedEventArgs, &IID_ICoreWebView2ProcessFailedEventArgs2}),
        kind_(kind),
        reason_(reason) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    *out = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* out) override {
    *out = reason_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
  COREWEBVIEW2_PROCESS_FAILED_REASON reason_;
};

class FakeNavigationCompletedArgs final
    : public Fake<StubICoreWebView2NavigationCompletedEventArgs> {
 public:
  explicit FakeNavigationCompletedArgs(bool success)
      : Fake(IID_ICoreWebView2NavigationCompletedEventArgs), success_(success) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
    *out = success_ ? TRUE : FALSE;
    return S_OK;
  }

 private:
  bool success_;
};

inline void FakeView::post_from_page(std::wstring message) {
  ComPtr<FakeView> self(this);
  LoopEvents::post([self, message] {
    if (!self->messages.handler) return;
    auto args = make_fake<FakeMessageArgs>(L"https://korvane.localhost/index.html", message);
    self->messages.handler->Invoke(self.get(), args.get());
  });
}

// COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: "The WebView automatically moves to
// the Closed state. The app has to recreate a new WebView to recover from this failure." So the
// view is closed as the event is raised, and the handler still hears it.
inline void FakeView::raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind,
                                           COREWEBVIEW2_PROCESS_FAILED_REASON reason) {
  ComPtr<FakeView> self(this);
  LoopEvents::post([self, kind, reason] {
    const auto handler = self->process_failures.handler;
    if (!handler) return;
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) self->close();
    auto args = make_fake<FakeProcessFailedArgs>(kind, reason);
    handler->Invoke(self.get(), args.get());
  });
}

inline void FakeView::close() {
  closed = true;
  resources.handler.reset();
  navigations.handler.reset();
  new_windows.handler.reset();
  messages.handler.reset();
  process_failures.handler.reset();
  completions.handler.reset();
  if (profile) profile->close();
}

inline void FakeView::load(std::string uri, bool success) {
  ComPtr<FakeView> self(this);
  LoopEvents::post([self, uri = std::move(uri), success] {
    if (self->closed) return;
    self->source = uri;
    if (!self->completions.handler) return;
    auto args = make_fake<FakeNavigationCompletedArgs>(success);
    self->completions.handler->Invoke(self.get(), args.get());
  });
}

inline HRESULT FakeView::get_Profile(ICoreWebView2Profile** out) {
  if (closed) return kClosed;
  if (!profile) profile = make_com<FakeProfile, FakeProfile>();
  *out = profile.get();
  profile->AddRef();
  return S_OK;
}

inline void FakeEnvironment::raise_browser_exited() {
  ComPtr<FakeEnvironment> self(this);
  LoopEvents::post([self] {
    if (self->exits.handler) self->exits.handler->Invoke(self.get(), nullptr);
  });
}

// The loader's two functions, answering as the test sets them.
struct FakeLoader {
  HRESULT version_answer = S_OK;
  HRESULT create_answer = S_OK;
  int creations = 0;
  std::wstring data_folder;
  std::wstring browser_arguments;
  std::wstring target_version;
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> completed;

  WebView2Functions functions() {
    return WebView2Functions{
        .available_version =
            [this](PCWSTR, LPWSTR* version) {
              *version = nullptr;
              if (FAILED(version_answer)) return version_answer;
              return copy_out(L"130.0.2849.80", version);
            },
        .create_environment =
            [this](PCWSTR, PCWSTR folder, ICoreWebView2EnvironmentOptions* options,
                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
              ++creations;
              data_folder = folder != nullptr ? folder : L"";
              LPWSTR text = nullptr;
              if (SUCCEEDED(options->get_AdditionalBrowserArguments(&text)))
                browser_arguments = text;
              CoTaskMemFree(text);
              text = nullptr;
              if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&text)))
                target_version = text;
              CoTaskMemFree(text);
              if (FAILED(create_answer)) return create_answer;
              completed =
                  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(handler);
              return S_OK;
            }};
  }
};

inline constexpr char kPage[] = "<!doctype html><p>fixture</p>";
inline const std::array<EmbeddedFile, 1> kFiles{{
    {"index.html", reinterpret_cast<const unsigned char*>(kPage), sizeof kPage - 1,
     sizeof kPage - 1, Packing::kStored},
}};
inline constexpr char kPolicy[] = "default-src 'self'";

inline const WebViewContent kContent{
    .origin = "https://korvane.localhost", .document = "index.html", .policy = kPolicy};

// A plain hidden top-level window standing in for the main window.
class ParentWindow {
 public:
  ParentWindow() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"KorvaneTestParent";
    RegisterClassExW(&window_class);
    window_ = CreateWindowExW(0, L"KorvaneTestParent", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 420,
                              640, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~ParentWindow() { DestroyWindow(window_); }
  ParentWindow(const ParentWindow&) = delete;
  ParentWindow& operator=(const ParentWindow&) = delete;
  HWND get() const { return window_; }

 private:
  HWND window_;
};

inline std::wstring temporary_data_folder() {
  wchar_t base[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, base);
  return std::wstring(base) + L"korvane-webview2-checks\\data";
}

// One slot over fakes, from the loader to the running page.
struct Scenario {
  ParentWindow parent;
  FakeLoader loader;
  ComPtr<FakeEnvironment> environment = make_fake<FakeEnvironment>();
  ComPtr<FakeController> controller = make_fake<FakeController>();
  std::vector<std::string> commands_seen;
  DWORD command_thread = 0;
  std::unique_ptr<WebView2View> slot;

  explicit Scenario(bool with_loader = true, WebView2Timings timings = {}) {
    slot = std::make_unique<WebView2View>(
        GetModuleHandleW(nullptr), Rgb{11, 10, 16},
        WebView2Setup{.loader = with_loader ? std::optional(loader.functions()) : std::nullopt,
                      .data_folder = temporary_data_folder(),
                      .files = kFiles,
                      .timings = timings});
  }

  Status<> attach() {
    return slot->attach(
        parent.get(), kContent,
        [this](std::string_view name, std::string_view args, const CommandBridge::Reply& reply) {
          commands_seen.push_back(std::string(name) + " " + std::string(args));
          command_thread = GetCurrentThreadId();
          reply(CommandAnswer{true, R"({"z":1,"a":2})"});
        });
  }

  // The loader's and the environment's completions, as the runtime calls them: later, from
  // the loop.
  void complete_environment(HRESULT error = S_OK) {
    auto completed = std::exchange(loader.completed, {});
    ComPtr<FakeEnvironment> made = environment;
    LoopEvents::post([completed, made, error] {
      if (completed) completed->Invoke(error, SUCCEEDED(error) ? made.get() : nullptr);
    });
    LoopEvents::pump(20);
  }
  void complete_controller(HRESULT error = S_OK) {
    auto completed = std::exchange(environment->controller_completed, {});
    ComPtr<FakeController> made = controller;
    LoopEvents::post([completed, made, error] {
      if (completed) completed->Invoke(error, SUCCEEDED(error) ? made.get() : nullptr);
    });
    LoopEvents::pump(20);
  }
  FakeView& view() { return *controller->view.get(); }
};

inline bool starts_with(const std::wstring& text, const wchar_t* head) {
  return text.rfind(head, 0) == 0;
}

}  // namespace korvane::wine_test

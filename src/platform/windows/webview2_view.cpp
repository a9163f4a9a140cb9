// Needs the WebView2 SDK's header (a system include, with the EventToken.h shim), ole32,
// shlwapi (SHCreateMemStream), shell32 and uuid (the local application data folder).

#include "platform/windows/webview2_view.h"

#include <WebView2.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <deque>
#include <iostream>
#include <map>
#include <utility>

#include "core/restart_backoff.h"
#include "platform/windows/com_object.h"
#include "platform/windows/com_ptr.h"
#include "platform/windows/loop_timer.h"
#include "platform/windows/native_notice_view.h"
#include "platform/windows/webview2_storage_purge.h"
#include "platform/windows/wide_text.h"
#include "web/command_message.h"
#include "web/web_origin.h"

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

// "Unresponsive" comes again every few seconds while the page hangs; this many in a row, each
// within kUnresponsiveGapMs of the one before, count as a hang.
constexpr int kUnresponsiveReportsToAct = 3;
constexpr ULONGLONG kUnresponsiveGapMs = 30'000;

// The options object the loader reads. The SDK's own needs WRL, which mingw-w64 lacks.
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

template <typename Interface>
ComPtr<Interface> handler(const IID& iid, typename ComHandler<Interface>::Function function) {
  return make_com<Interface, ComHandler<Interface>>(iid, std::move(function));
}

// "0x80070002: The system cannot find the file specified."
std::wstring describe(HRESULT error) {
  wchar_t code[16];
  std::swprintf(code, sizeof code / sizeof code[0], L"0x%08lX", static_cast<unsigned long>(error));
  std::wstring text = code;
  LPWSTR raw = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<LPWSTR>(&raw), 0, nullptr);
  if (length > 0 && raw != nullptr) {
    std::wstring message(raw, length);
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
      message.pop_back();
    }
    if (!message.empty()) text += L": " + message;
  }
  LocalFree(raw);
  return text;
}

std::string utf8_of(const CoTaskString& text) {
  return to_utf8(view_of(text));
}

void tell(std::string_view what) {
  std::cerr << kIdentity.product_name << ": " << what << "\n";
  std::cerr.flush();
}

std::string hex_of(HRESULT error) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(error));
  return code;
}

}  // namespace

struct WebView2View::State : std::enable_shared_from_this<State> {
  HINSTANCE instance;
  Rgb background;
  WebView2Setup setup;

  HWND parent = nullptr;
  WebViewContent content;
  CommandDispatch commands;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  EventRegistrationToken resource_token{};
  EventRegistrationToken navigation_token{};
  EventRegistrationToken navigated_token{};
  EventRegistrationToken new_window_token{};
  EventRegistrationToken message_token{};
  EventRegistrationToken process_token{};
  std::unique_ptr<NativeNoticeView> notice;
  bool com_initialised = false;
  // The controller was made while the window had never been shown: WebView2 may paint nothing
  // on the first show unless it is nudged then.
  bool made_hidden = false;

  // Bringing the page back. One recovery waits at a time; a re-creation replaces a reload.
  enum class Recovery { kNone, kReload, kRecreate };
  RestartBackoff backoff;
  LoopTimer restart_timer;
  Recovery pending = Recovery::kNone;  // what restart_timer runs
  bool recreating = false;             // a new environment and controller are being made
  bool waiting_for_exit = false;       // for the old browser process to let the data folder go
  int unresponsive_in_a_row = 0;
  ULONGLONG last_unresponsive_at = 0;
  bool reloaded_for_hang = false;  // the hang now reported came back after a reload
  bool session_ending = false;
  Recovery held = Recovery::kNone;  // asked for while the session was ending
  // The environment closed for a re-creation, kept until its browser process has exited, where
  // the runtime tells that (ICoreWebView2Environment5).
  ComPtr<ICoreWebView2Environment> retired_environment;
  EventRegistrationToken exit_token{};
  bool retired_exited = true;
  int environment_generation = 0;    // of the environment watched last
  int browser_gone_generation = -1;  // whose browser process was told to have exited

  // The web storage's clear and the write-backs that wait for the app's own document.
  bool document_ready = false;  // the app's document has loaded in the current view
  std::function<void(Status<>)> clearing;
  int clear_generation = 0;
  struct Write {
    std::string script;
    std::function<void()> ran;
  };
  std::deque<Write> writes_waiting;
  std::map<int, Write> writes_running;  // by the number their completion carries
  int next_write = 0;

  State(HINSTANCE instance_handle, Rgb colour, WebView2Setup slot_setup)
      : instance(instance_handle), background(colour), setup(std::move(slot_setup)) {}

  void show_notice(std::wstring text) {
    notice = std::make_unique<NativeNoticeView>(instance, background, std::move(text));
    if (!notice->attach(parent, content, {})) notice.reset();
  }

  // A failure after attach() returned: the page cannot run, so the window says why. While the
  // web view is being made again after a failure, the window says so and it is tried again.
  void fail(std::wstring_view step, HRESULT error) {
    if (recreating) return recreation_failed(step, error);
    close_view();
    show_notice(std::wstring(kWebViewFailedNotice) + L"\n\n" + std::wstring(step) + L" failed (" +
                describe(error) +
                L").\n\nStart Korvane again. If this keeps happening, reinstall the WebView2 "
                L"Runtime.\n\nUntil then Korvane stays in the notification area. Choose \"Quit\" "
                L"in its tray menu to end it.");
  }

  void start() {
    const HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    com_initialised = SUCCEEDED(apartment);
    if (!com_initialised) return fail(L"Preparing COM", apartment);
    if (!setup.loader) return show_notice(kLoaderMissingNotice);

    // Answers at once, without starting anything: the one way to tell a missing runtime apart
    // from a later failure.
    LPWSTR raw_version = nullptr;
    const HRESULT found = setup.loader->available_version(nullptr, &raw_version);
    const CoTaskString version(raw_version);
    if (found == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
        (SUCCEEDED(found) && view_of(version).empty())) {
      return show_notice(kRuntimeMissingNotice);
    }
    if (FAILED(found)) return fail(L"Looking for the WebView2 Runtime", found);

    if (setup.data_folder.empty()) return fail(L"Finding the local data folder", E_UNEXPECTED);
    const int made = SHCreateDirectoryExW(nullptr, setup.data_folder.c_str(), nullptr);
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) {
      return fail(L"Making the folder " + setup.data_folder, HRESULT_FROM_WIN32(made));
    }
    create_environment();
  }

  void create_environment() {
    const auto options = make_com<ICoreWebView2EnvironmentOptions, EnvironmentOptions>();
    std::weak_ptr<State> weak = weak_from_this();
    const auto completed = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [weak](HRESULT error, ICoreWebView2Environment* created) {
          if (const auto self = weak.lock()) self->environment_created(error, created);
          return S_OK;
        });
    const HRESULT started = setup.loader->create_environment(nullptr, setup.data_folder.c_str(),
                                                             options.get(), completed.get());
    if (FAILED(started)) fail(L"Creating the web view's environment", started);
  }

  void environment_created(HRESULT error, ICoreWebView2Environment* created) {
    if (FAILED(error) || created == nullptr) {
      return fail(L"Creating the web view's environment", FAILED(error) ? error : E_POINTER);
    }
    environment = ComPtr<ICoreWebView2Environment>(created);
    watch_browser_exit();
    std::weak_ptr<State> weak = weak_from_this();
    const auto completed = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [weak](HRESULT result, ICoreWebView2Controller* made) {
          if (const auto self = weak.lock()) {
            self->controller_created(result, made);
          } else if (made != nullptr) {
            // The slot went while the controller was being made: nobody will show it.
            made->Close();
          }
          return S_OK;
        });
    const HRESULT started = environment->CreateCoreWebView2Controller(parent, completed.get());
    if (FAILED(started)) fail(L"Creating the web view", started);
  }

  void controller_created(HRESULT error, ICoreWebView2Controller* made) {
    if (FAILED(error) || made == nullptr) {
      return fail(L"Creating the web view", FAILED(error) ? error : E_POINTER);
    }
    controller = ComPtr<ICoreWebView2Controller>(made);
    made_hidden = IsWindowVisible(parent) == FALSE;
    if (const HRESULT step = set_up_view(); FAILED(step)) {
      return fail(L"Setting up the web view", step);
    }
    if (recreating) {
      recreating = false;
      notice.reset();
      unresponsive_in_a_row = 0;
      reloaded_for_hang = false;
      forget_retired_environment();
      tell("the web view is back");
    }
  }

  // Where the runtime offers it, hears when this environment's browser process has exited and
  // let its data folder go: a new environment on the same folder made before that may fail.
  void watch_browser_exit() {
    const auto with_exit =
        environment.query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5);
    if (!with_exit) return;
    const int generation = ++environment_generation;
    std::weak_ptr<State> weak = weak_from_this();
    EventRegistrationToken token{};
    const HRESULT added = with_exit->add_BrowserProcessExited(
        handler<ICoreWebView2BrowserProcessExitedEventHandler>(
            IID_ICoreWebView2BrowserProcessExitedEventHandler,
            [weak, generation](ICoreWebView2Environment*,
                               ICoreWebView2BrowserProcessExitedEventArgs*) {
              if (const auto self = weak.lock()) self->browser_exited(generation);
              return S_OK;
            })
            .get(),
        &token);
    if (SUCCEEDED(added)) exit_token = token;
  }

  void browser_exited(int generation) {
    browser_gone_generation = generation;
    if (generation != environment_generation || !retired_environment) return;
    retired_exited = true;
    if (waiting_for_exit) create_again();
  }

  void forget_retired_environment() {
    if (retired_environment) {
      if (const auto with_exit =
              retired_environment.query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5)) {
        with_exit->remove_BrowserProcessExited(exit_token);
      }
    }
    retired_environment.reset();
    retired_exited = true;
  }

  HRESULT set_up_view() {
    RECT client{};
    GetClientRect(parent, &client);
    HRESULT hr = controller->put_Bounds(client);
    // Never made invisible, not even while the window is hidden: see kWebView2BrowserArguments.
    if (SUCCEEDED(hr)) hr = controller->put_IsVisible(TRUE);
    if (FAILED(hr)) return hr;
    // The window's colour until the page paints (older runtimes lack the interface: white).
    if (const auto coloured =
            controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
      coloured->put_DefaultBackgroundColor(
          COREWEBVIEW2_COLOR{255, background.red, background.green, background.blue});
    }
    if (hr = controller->get_CoreWebView2(view.put()); FAILED(hr)) return hr;
    if (!view) return E_POINTER;

    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
      // The browser's inspector and its context menu (reload, back, inspect) have no place in
      // the app.
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_AreDefaultContextMenusEnabled(FALSE);
      // Nor do the browser's zoom, reload (F5, Ctrl+R), print, find and the like; the page
      // still gets every key for its own use.
      settings->put_IsZoomControlEnabled(FALSE);
      if (const auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
        keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
      }
    }

    std::weak_ptr<State> weak = weak_from_this();
    hr = view->add_WebResourceRequested(
        handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
              const auto self = weak.lock();
              return self ? self->serve(args) : S_OK;
            })
            .get(),
        &resource_token);
    if (FAILED(hr)) return hr;
    const std::wstring filter = to_wide(content.origin) + L"/*";
    hr = view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(hr)) return hr;

    hr = view->add_NavigationStarting(
        handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
              const auto self = weak.lock();
              return self ? self->check_navigation(args) : S_OK;
            })
            .get(),
        &navigation_token);
    if (FAILED(hr)) return hr;

    // Handled without a window of our own: no window opens, whatever the page asked for.
    hr = view->add_NavigationCompleted(
        handler<ICoreWebView2NavigationCompletedEventHandler>(
            IID_ICoreWebView2NavigationCompletedEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
              const auto self = weak.lock();
              return self ? self->navigation_completed(args) : S_OK;
            })
            .get(),
        &navigated_token);
    if (FAILED(hr)) return hr;

    hr = view->add_NewWindowRequested(
        handler<ICoreWebView2NewWindowRequestedEventHandler>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
              return args->put_Handled(TRUE);
            })
            .get(),
        &new_window_token);
    if (FAILED(hr)) return hr;

    hr = view->add_WebMessageReceived(
        handler<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
              const auto self = weak.lock();
              return self ? self->answer_message(args) : S_OK;
            })
            .get(),
        &message_token);
    if (FAILED(hr)) return hr;

    hr = view->add_ProcessFailed(
        handler<ICoreWebView2ProcessFailedEventHandler>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
              const auto self = weak.lock();
              return self ? self->process_failed(args) : S_OK;
            })
            .get(),
        &process_token);
    if (FAILED(hr)) return hr;

    set_memory_target(IsWindowVisible(parent) != FALSE);
    const std::wstring document = to_wide(content.origin + "/" + content.document);
    hr = view->Navigate(document.c_str());
    if (FAILED(hr)) return hr;
    // The window took the focus before the controller existed: nothing handed it on then.
    if (GetFocus() == parent) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    return S_OK;
  }

  // Low while the window is hidden, where the runtime offers it; the page's scripts and timers
  // run on either way.
  void set_memory_target(bool visible) {
    if (!view) return;
    if (const auto levels = view.query<ICoreWebView2_19>(IID_ICoreWebView2_19)) {
      levels->put_MemoryUsageTargetLevel(visible ? COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL
                                                 : COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW);
    }
  }

  void shown(bool visible) {
    if (!controller) return;
    if (visible && made_hidden) {
      made_hidden = false;
      controller->put_IsVisible(FALSE);
      controller->put_IsVisible(TRUE);
      controller->NotifyParentWindowPositionChanged();
      RECT client{};
      GetClientRect(parent, &client);
      controller->put_Bounds(client);
    }
    set_memory_target(visible);
  }

  HRESULT process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    const std::string reason = reason_of(args);
    switch (kind) {
      case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        // The web view is closed by now, whatever else happens: nothing more is asked of it.
        close_view();
        ask(Recovery::kRecreate, "the web view's browser process exited" + reason);
        break;
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        // The runtime shows an error page in its place: not the app's document.
        document_ready = false;
        unresponsive_in_a_row = 0;
        ask(Recovery::kReload, "the web view's page process exited" + reason);
        break;
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        page_unresponsive(reason);
        break;
      default:
        // Frames, the GPU and utility processes come back on their own; the page runs on.
        tell("a helper process of the web view exited (kind " +
             std::to_string(static_cast<int>(kind)) + ")" + reason);
        break;
    }
    return S_OK;
  }

  static std::string reason_of(ICoreWebView2ProcessFailedEventArgs* args) {
    ComPtr<ICoreWebView2ProcessFailedEventArgs2> detailed;
    if (FAILED(args->QueryInterface(IID_ICoreWebView2ProcessFailedEventArgs2,
                                    reinterpret_cast<void**>(detailed.put()))) ||
        !detailed) {
      return "";
    }
    COREWEBVIEW2_PROCESS_FAILED_REASON reason{};
    if (FAILED(detailed->get_Reason(&reason))) return "";
    return " (reason " + std::to_string(static_cast<int>(reason)) + ")";
  }

  // The runtime says so again every few seconds while the page hangs, also when the system is
  // only busy: a few reports in a row before the page is reloaded, and if the hang goes on after
  // that, a new web view.
  void page_unresponsive(const std::string& reason) {
    const ULONGLONG now = GetTickCount64();
    if (unresponsive_in_a_row > 0 && now - last_unresponsive_at > kUnresponsiveGapMs) {
      unresponsive_in_a_row = 0;
      reloaded_for_hang = false;
    }
    last_unresponsive_at = now;
    if (++unresponsive_in_a_row < kUnresponsiveReportsToAct) {
      tell("the web view's page is not responding" + reason + "; waiting");
      return;
    }
    unresponsive_in_a_row = 0;
    if (reloaded_for_hang) {
      return ask(Recovery::kRecreate,
                 "the web view's page still does not respond after a reload" + reason);
    }
    reloaded_for_hang = true;
    ask(Recovery::kReload, "the web view's page stopped responding" + reason);
  }

  void ask(Recovery how, const std::string& why) {
    if (session_ending) {
      held = std::max(held, how);
      tell(why + "; left as it is: the session is ending");
      return;
    }
    // What is under way already brings a new page.
    if (recreating || pending == Recovery::kRecreate) return tell(why);
    if (pending == Recovery::kReload && how == Recovery::kReload) return tell(why);
    restart_timer.stop();
    pending = how;
    const int delay =
        backoff.delay_after_failure(GetTickCount64()) / std::max(1, setup.timings.backoff_divisor);
    tell(why +
         (how == Recovery::kReload ? "; reloading the page in "
                                   : "; making the web view again in ") +
         std::to_string(delay) + " ms");
    std::weak_ptr<State> weak = weak_from_this();
    restart_timer.start(delay, [weak] {
      if (const auto self = weak.lock()) self->run_pending();
    });
  }

  void run_pending() {
    const Recovery how = std::exchange(pending, Recovery::kNone);
    if (how == Recovery::kReload && view) {
      const HRESULT hr = view->Reload();
      if (SUCCEEDED(hr)) return;
      // A view that cannot reload is as good as closed.
      tell("reloading failed (" + hex_of(hr) + "); making the web view again");
    }
    recreate();
  }

  // A new environment, a new controller, the document loaded again: after the old browser
  // process has let the data folder go, where the runtime tells that, or after a while.
  void recreate() {
    close_view();
    recreating = true;
    if (retired_exited) return create_again();
    waiting_for_exit = true;
    std::weak_ptr<State> weak = weak_from_this();
    restart_timer.start(setup.timings.browser_exit_wait_ms, [weak] {
      if (const auto self = weak.lock()) self->create_again();
    });
  }

  void create_again() {
    waiting_for_exit = false;
    restart_timer.stop();
    create_environment();
  }

  // Making the web view again failed: the window says so, and it is tried again with the
  // backoff's next delay.
  void recreation_failed(std::wstring_view step, HRESULT error) {
    recreating = false;
    close_view();
    show_notice(std::wstring(kWebViewFailedNotice) + L"\n\n" + std::wstring(step) + L" failed (" +
                describe(error) + L").\n\nKorvane tries again by itself in a moment.");
    ask(Recovery::kRecreate,
        "making the web view again failed: " + to_utf8(step) + " (" + hex_of(error) + ")");
  }

  void set_session_ending(bool ending) {
    session_ending = ending;
    if (ending) {
      // What waits stays waiting, for a session that goes on after all.
      if (pending != Recovery::kNone || waiting_for_exit) {
        held = std::max(held, waiting_for_exit ? Recovery::kRecreate : pending);
        restart_timer.stop();
        pending = Recovery::kNone;
        waiting_for_exit = false;
        recreating = false;
      }
      return;
    }
    const Recovery asked = std::exchange(held, Recovery::kNone);
    if (asked != Recovery::kNone) ask(asked, "the session goes on");
  }

  bool run_script(std::string_view script) {
    if (!view) return false;
    const std::wstring text = to_wide(script);
    const HRESULT hr = view->ExecuteScript(
        text.c_str(),
        handler<ICoreWebView2ExecuteScriptCompletedHandler>(
            IID_ICoreWebView2ExecuteScriptCompletedHandler, [](HRESULT, LPCWSTR) { return S_OK; })
            .get());
    if (FAILED(hr)) tell("cannot run a script in the page: " + hex_of(hr));
    return SUCCEEDED(hr);
  }

  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    HRESULT hr = args->get_Request(request.put());
    if (FAILED(hr) || !request) return FAILED(hr) ? hr : E_POINTER;
    LPWSTR raw_uri = nullptr;
    hr = request->get_Uri(&raw_uri);
    const CoTaskString uri(raw_uri);
    if (FAILED(hr)) return hr;

    const UiResponse answer =
        answer_ui_request(setup.files, content.origin, utf8_of(uri), content.policy);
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
    hr = environment->CreateWebResourceResponse(stream.get(), answer.status, reason.c_str(),
                                                headers.c_str(), response.put());
    if (FAILED(hr)) return hr;
    return args->put_Response(response.get());
  }

  HRESULT check_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR raw_uri = nullptr;
    const HRESULT hr = args->get_Uri(&raw_uri);
    const CoTaskString uri(raw_uri);
    if (FAILED(hr) || !navigation_allowed(utf8_of(uri), content.origin, false)) {
      return args->put_Cancel(TRUE);
    }
    document_ready = false;
    return S_OK;
  }

  // The app's own document is there once a navigation on the origin succeeded.
  HRESULT navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    BOOL success = FALSE;
    if (FAILED(args->get_IsSuccess(&success)) || !success || !view) return S_OK;
    LPWSTR raw_source = nullptr;
    const HRESULT hr = view->get_Source(&raw_source);
    const CoTaskString source(raw_source);
    if (FAILED(hr) || !is_on_origin(utf8_of(source), content.origin)) return S_OK;
    document_ready = true;
    flush_writes();
    return S_OK;
  }

  Status<> clear_local_storage(std::function<void(Status<>)> cleared) {
    if (clearing) return Status<>::failure("refused: a clear is under way");
    const int generation = ++clear_generation;
    std::weak_ptr<State> weak = weak_from_this();
    Status<> started =
        clear_webview2_local_storage(view.get(), [weak, generation](HRESULT outcome) {
          const auto self = weak.lock();
          if (!self || generation != self->clear_generation || !self->clearing) return;
          auto done = std::exchange(self->clearing, nullptr);
          if (SUCCEEDED(outcome)) return done(ok_status());
          tell("could not clear the web view's storage: " + hex_of(outcome));
          done(Status<>::failure("refused: clearing the web view's storage failed (" +
                                 hex_of(outcome) + ")"));
        });
    if (started) clearing = std::move(cleared);
    return started;
  }

  void write_back(std::string script, std::function<void()> ran) {
    writes_waiting.push_back(Write{std::move(script), std::move(ran)});
    flush_writes();
  }

  void flush_writes() {
    while (view && document_ready && !writes_waiting.empty()) {
      const int number = ++next_write;
      std::weak_ptr<State> weak = weak_from_this();
      const std::wstring text = to_wide(writes_waiting.front().script);
      const HRESULT hr =
          view->ExecuteScript(text.c_str(), handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                                IID_ICoreWebView2ExecuteScriptCompletedHandler,
                                                [weak, number](HRESULT outcome, LPCWSTR) {
                                                  if (const auto self = weak.lock())
                                                    self->written(number, outcome);
                                                  return S_OK;
                                                })
                                                .get());
      // Tried again with the next document.
      if (FAILED(hr)) return tell("cannot write the web storage back yet: " + hex_of(hr));
      writes_running.emplace(number, std::move(writes_waiting.front()));
      writes_waiting.pop_front();
    }
  }

  void written(int number, HRESULT outcome) {
    const auto found = writes_running.find(number);
    if (found == writes_running.end()) return;
    Write write = std::move(found->second);
    writes_running.erase(found);
    // A script that threw still answers S_OK; a failure means it did not run in this document.
    if (SUCCEEDED(outcome)) return write.ran();
    tell("the web storage's items wait for the next document: " + hex_of(outcome));
    writes_waiting.push_front(std::move(write));
  }

  // Runs on the main thread, where the web view raises its events one at a time in the order
  // the page posted them, so commands run in arrival order too.
  HRESULT answer_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR raw_source = nullptr;
    HRESULT hr = args->get_Source(&raw_source);
    const CoTaskString source(raw_source);
    if (FAILED(hr)) return hr;
    LPWSTR raw_message = nullptr;
    // Fails for anything but a string: the page's bridge posts JSON text, nothing else.
    hr = args->TryGetWebMessageAsString(&raw_message);
    const CoTaskString message(raw_message);
    if (FAILED(hr)) return S_OK;
    const auto reply =
        answer_web_message(commands, utf8_of(source), content.origin, utf8_of(message));
    if (!reply) return S_OK;
    // The page's call gives up after its own bound; the reason goes here.
    if (!view) {
      tell("a command's answer found no web view to go back to");
      return S_OK;
    }
    hr = view->PostWebMessageAsJson(to_wide(*reply).c_str());
    if (FAILED(hr)) tell("cannot post a command's answer to the page: " + hex_of(hr));
    return S_OK;
  }

  void close_view() {
    document_ready = false;
    if (view) {
      view->remove_WebResourceRequested(resource_token);
      view->remove_NavigationStarting(navigation_token);
      view->remove_NavigationCompleted(navigated_token);
      view->remove_NewWindowRequested(new_window_token);
      view->remove_WebMessageReceived(message_token);
      view->remove_ProcessFailed(process_token);
      view.reset();
    }
    if (controller) {
      controller->Close();
      controller.reset();
    }
    if (environment) {
      // Kept until its browser process has gone, where the runtime will say so.
      forget_retired_environment();
      const bool told = static_cast<bool>(
          environment.query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5));
      retired_exited = !told || browser_gone_generation == environment_generation;
      if (told) retired_environment = std::move(environment);
    }
    environment.reset();
    // Closed web views call no completion: what ran there is tried again in the next document,
    // and a clear that had not ended is told so (its items are written back either way).
    for (auto& [number, write] : writes_running) writes_waiting.push_front(std::move(write));
    writes_running.clear();
    if (auto done = std::exchange(clearing, nullptr)) {
      done(Status<>::failure("refused: the web view closed before its storage was cleared"));
    }
  }
};

WebView2View::WebView2View(HINSTANCE instance, Rgb background, WebView2Setup setup)
    : state_(std::make_shared<State>(instance, background, std::move(setup))) {}

WebView2View::~WebView2View() {
  state_->restart_timer.stop();
  state_->close_view();
  state_->forget_retired_environment();
  state_->notice.reset();
  const bool uninitialise = state_->com_initialised;
  state_.reset();
  if (uninitialise) CoUninitialize();
}

Status<> WebView2View::attach(HWND parent, const WebViewContent& content,
                              CommandDispatch commands) {
  state_->parent = parent;
  state_->content = content;
  state_->commands = std::move(commands);
  state_->start();
  return ok_status();
}

void WebView2View::fit(const RECT& client) {
  if (state_->controller) state_->controller->put_Bounds(client);
  if (state_->notice) state_->notice->fit(client);
}

void WebView2View::focus() {
  if (state_->controller)
    state_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView2View::shown(bool visible) {
  state_->shown(visible);
}

void WebView2View::moved() {
  if (state_->controller) state_->controller->NotifyParentWindowPositionChanged();
}

bool WebView2View::run_script(std::string_view script) {
  return state_->run_script(script);
}

Status<> WebView2View::clear_local_storage(std::function<void(Status<>)> cleared) {
  return state_->clear_local_storage(std::move(cleared));
}

void WebView2View::write_back(std::string script, std::function<void()> ran) {
  state_->write_back(std::move(script), std::move(ran));
}

void WebView2View::session_ending(bool ending) {
  state_->set_session_ending(ending);
}

void WebView2View::close() {
  state_->set_session_ending(true);
  state_->restart_timer.stop();
  state_->close_view();
}

std::wstring WebView2View::notice() const {
  return state_->notice ? state_->notice->text() : std::wstring();
}

std::wstring webview2_data_folder() {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &raw);
  const CoTaskString folder(raw);
  if (FAILED(hr) || !folder) return {};
  return std::wstring(view_of(folder)) + L"\\Korvane";
}

}  // namespace korvane

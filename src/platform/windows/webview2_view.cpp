// Needs the WebView2 SDK's header (a system include, with the EventToken.h shim), ole32 and
// shell32 (SHCreateDirectoryExW).

#include "platform/windows/webview2_view.h"

#include <WebView2.h>
#include <shlobj.h>

#include <cwchar>
#include <utility>

#include "platform/windows/com_ptr.h"
#include "platform/windows/command_channel.h"
#include "platform/windows/native_notice_view.h"
#include "platform/windows/ui_scheme.h"
#include "platform/windows/webview2_environment.h"
#include "platform/windows/webview2_glue.h"
#include "platform/windows/webview2_recovery.h"
#include "platform/windows/webview2_storage_purge.h"
#include "system/windows/wide_text.h"
#include "web/web_origin.h"

namespace korvane {
namespace {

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

// The browser's inspector and its context menu (reload, back, inspect) have no place in the
// app. Nor do the browser's zoom, reload (F5, Ctrl+R), print, find and the like; the page still
// gets every key for its own use.
void keep_the_browser_out(ICoreWebView2& view) {
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(view.get_Settings(settings.put())) || !settings) return;
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  if (const auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
    keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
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

  BrowserExitWatch exit_watch;
  WebView2Recovery recovery;

  bool document_ready = false;  // the app's document has loaded in the current view
  WebView2StoragePurge storage;

  // The recovery lives inside the state and is stopped before it goes, so its actions may hold
  // the state plainly.
  State(HINSTANCE instance_handle, Rgb colour, WebView2Setup slot_setup)
      : instance(instance_handle),
        background(colour),
        setup(std::move(slot_setup)),
        recovery(setup.timings,
                 WebView2RecoveryActions{
                     .reload = [this]() -> std::optional<HRESULT> {
                       if (!view) return std::nullopt;
                       return view->Reload();
                     },
                     .close = [this] { close_view(); },
                     .document_lost = [this] { document_ready = false; },
                     .old_browser_gone = [this] { return exit_watch.old_browser_gone(); },
                     .create = [this] { create_environment(); },
                 }) {}

  void show_notice(std::wstring text) {
    notice = std::make_unique<NativeNoticeView>(instance, background, std::move(text));
    if (!notice->attach(parent, content, {})) notice.reset();
  }

  // A failure after attach() returned: the page cannot run, so the window says why. While the
  // web view is being made again after a failure, the window says so and it is tried again.
  void fail(std::wstring_view step, HRESULT error) {
    close_view();
    if (recovery.recreating()) {
      show_notice(std::wstring(kWebViewFailedNotice) + L"\n\n" + std::wstring(step) + L" failed (" +
                  describe(error) + L").\n\nKorvane tries again by itself in a moment.");
      return recovery.recreation_failed("making the web view again failed: " + to_utf8(step) +
                                        " (" + hex_of(error) + ")");
    }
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
    const auto options = make_webview2_environment_options();
    std::weak_ptr<State> weak = weak_from_this();
    const auto completed =
        webview2_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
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
    std::weak_ptr<State> weak = weak_from_this();
    exit_watch.watch(environment, [weak](int generation) {
      const auto self = weak.lock();
      if (self && self->exit_watch.browser_exited(generation)) self->recovery.old_browser_exited();
    });
    const auto completed =
        webview2_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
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
    if (recovery.came_back()) {
      notice.reset();
      exit_watch.forget();
      tell("the web view is back");
    }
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
    keep_the_browser_out(*view.get());
    if (hr = connect_view(); FAILED(hr)) return hr;

    set_memory_target(IsWindowVisible(parent) != FALSE);
    const std::wstring document = to_wide(content.origin + "/" + content.document);
    hr = view->Navigate(document.c_str());
    if (FAILED(hr)) return hr;
    // The window took the focus before the controller existed: nothing handed it on then.
    if (GetFocus() == parent) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    return S_OK;
  }

  // Every handler holds the state weakly: an event that comes after the slot went finds nothing
  // to act on.
  HRESULT connect_view() {
    std::weak_ptr<State> weak = weak_from_this();
    HRESULT hr = register_ui_scheme(
        *view.get(), content.origin,
        [weak](ICoreWebView2WebResourceRequestedEventArgs* args) {
          const auto self = weak.lock();
          return self ? serve_ui_request(*self->environment.get(), *args, self->setup.files,
                                         self->content)
                      : S_OK;
        },
        resource_token);
    if (FAILED(hr)) return hr;

    hr = view->add_NavigationStarting(
        webview2_handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
              const auto self = weak.lock();
              return self ? self->check_navigation(args) : S_OK;
            })
            .get(),
        &navigation_token);
    if (FAILED(hr)) return hr;

    hr = view->add_NavigationCompleted(
        webview2_handler<ICoreWebView2NavigationCompletedEventHandler>(
            IID_ICoreWebView2NavigationCompletedEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
              const auto self = weak.lock();
              return self ? self->navigation_completed(args) : S_OK;
            })
            .get(),
        &navigated_token);
    if (FAILED(hr)) return hr;

    // Handled without a window of our own: no window opens, whatever the page asked for.
    hr = view->add_NewWindowRequested(
        webview2_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
              return args->put_Handled(TRUE);
            })
            .get(),
        &new_window_token);
    if (FAILED(hr)) return hr;

    hr = connect_command_channel(
        *view.get(),
        [weak](ICoreWebView2WebMessageReceivedEventArgs* args) {
          const auto self = weak.lock();
          if (!self) return S_OK;
          // The answer may come after this event (a credential store's prompt), when the
          // window may be gone.
          return answer_posted_message(*args, self->commands, self->content.origin,
                                       [weak]() -> ICoreWebView2* {
                                         const auto state = weak.lock();
                                         return state ? state->view.get() : nullptr;
                                       });
        },
        message_token);
    if (FAILED(hr)) return hr;

    return view->add_ProcessFailed(
        webview2_handler<ICoreWebView2ProcessFailedEventHandler>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
              if (const auto self = weak.lock()) self->recovery.process_failed(*args);
              return S_OK;
            })
            .get(),
        &process_token);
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

  bool run_script(std::string_view script) {
    if (!view) return false;
    const std::wstring text = to_wide(script);
    const HRESULT hr = view->ExecuteScript(
        text.c_str(),
        webview2_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
            IID_ICoreWebView2ExecuteScriptCompletedHandler, [](HRESULT, LPCWSTR) { return S_OK; })
            .get());
    if (FAILED(hr)) tell("cannot run a script in the page: " + hex_of(hr));
    return SUCCEEDED(hr);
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
    storage.document_ready(*view.get());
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
    // Kept until its browser process has gone, where the runtime will say so.
    if (environment) exit_watch.retire(std::move(environment));
    environment.reset();
    storage.view_closed();
  }
};

WebView2View::WebView2View(HINSTANCE instance, Rgb background, WebView2Setup setup)
    : state_(std::make_shared<State>(instance, background, std::move(setup))) {}

WebView2View::~WebView2View() {
  state_->recovery.stop();
  state_->close_view();
  state_->exit_watch.forget();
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
  return state_->storage.clear(state_->view.get(), std::move(cleared));
}

void WebView2View::write_back(std::string script, std::function<void()> ran) {
  state_->storage.write_back(std::move(script), std::move(ran),
                             state_->document_ready ? state_->view.get() : nullptr);
}

void WebView2View::session_ending(bool ending) {
  state_->recovery.set_session_ending(ending);
}

void WebView2View::close() {
  state_->recovery.set_session_ending(true);
  state_->recovery.stop();
  state_->close_view();
}

std::wstring WebView2View::notice() const {
  return state_->notice ? state_->notice->text() : std::wstring();
}

}  // namespace korvane

#include "platform/windows/webview2_storage_purge.h"

#include <WebView2.h>

#include <deque>
#include <map>
#include <string>
#include <utility>

#include "platform/windows/com_object.h"
#include "platform/windows/com_ptr.h"
#include "platform/windows/webview2_glue.h"
#include "system/windows/wide_text.h"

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

struct WebView2StoragePurge::Queue : std::enable_shared_from_this<Queue> {
  std::function<void(Status<>)> clearing;
  int clear_generation = 0;
  struct Write {
    std::string script;
    std::function<void()> ran;
  };
  std::deque<Write> waiting;
  std::map<int, Write> running;  // by the number their completion carries
  int next_write = 0;

  void flush(ICoreWebView2& view) {
    while (!waiting.empty()) {
      const int number = ++next_write;
      std::weak_ptr<Queue> weak = weak_from_this();
      const std::wstring text = to_wide(waiting.front().script);
      const HRESULT hr = view.ExecuteScript(
          text.c_str(), webview2_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                            IID_ICoreWebView2ExecuteScriptCompletedHandler,
                            [weak, number](HRESULT outcome, LPCWSTR) {
                              if (const auto self = weak.lock()) self->written(number, outcome);
                              return S_OK;
                            })
                            .get());
      // Tried again with the next document.
      if (FAILED(hr)) return tell("cannot write the web storage back yet: " + hex_of(hr));
      running.emplace(number, std::move(waiting.front()));
      waiting.pop_front();
    }
  }

  void written(int number, HRESULT outcome) {
    const auto found = running.find(number);
    if (found == running.end()) return;
    Write write = std::move(found->second);
    running.erase(found);
    // A script that threw still answers S_OK; a failure means it did not run in this document.
    if (SUCCEEDED(outcome)) return write.ran();
    tell("the web storage's items wait for the next document: " + hex_of(outcome));
    waiting.push_front(std::move(write));
  }
};

WebView2StoragePurge::WebView2StoragePurge() : queue_(std::make_shared<Queue>()) {}

WebView2StoragePurge::~WebView2StoragePurge() = default;

Status<> WebView2StoragePurge::clear(ICoreWebView2* view, std::function<void(Status<>)> cleared) {
  if (queue_->clearing) return Status<>::failure("refused: a clear is under way");
  const int generation = ++queue_->clear_generation;
  std::weak_ptr<Queue> weak = queue_;
  Status<> started = clear_webview2_local_storage(view, [weak, generation](HRESULT outcome) {
    const auto self = weak.lock();
    if (!self || generation != self->clear_generation || !self->clearing) return;
    auto done = std::exchange(self->clearing, nullptr);
    if (SUCCEEDED(outcome)) return done(ok_status());
    tell("could not clear the web view's storage: " + hex_of(outcome));
    done(Status<>::failure("refused: clearing the web view's storage failed (" + hex_of(outcome) +
                           ")"));
  });
  if (started) queue_->clearing = std::move(cleared);
  return started;
}

void WebView2StoragePurge::write_back(std::string script, std::function<void()> ran,
                                      ICoreWebView2* ready) {
  queue_->waiting.push_back(Queue::Write{std::move(script), std::move(ran)});
  if (ready != nullptr) queue_->flush(*ready);
}

void WebView2StoragePurge::document_ready(ICoreWebView2& view) {
  queue_->flush(view);
}

void WebView2StoragePurge::view_closed() {
  // Closed web views call no completion: what ran there is tried again in the next document,
  // and a clear that had not ended is told so.
  for (auto& [number, write] : queue_->running) queue_->waiting.push_front(std::move(write));
  queue_->running.clear();
  if (auto done = std::exchange(queue_->clearing, nullptr)) {
    done(Status<>::failure("refused: the web view closed before its storage was cleared"));
  }
}

}  // namespace korvane

#include "platform/linux/web_storage_purge.h"

#include <iostream>
#include <memory>
#include <utility>

#include "core/identity.h"
#include "platform/linux/app_origin.h"
#include "platform/linux/gobject_ptr.h"

namespace korvane {
namespace {

// One removal on its way. It owns what the callback needs, so the callback finds it whatever
// became of the purge object or the window meanwhile.
struct PendingClear {
  GObjectPtr<WebKitWebsiteDataManager> manager;
  std::function<void(Status<>)> cleared;
};

void on_cleared(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<PendingClear> pending(static_cast<PendingClear*>(data));
  GError* raw_error = nullptr;
  webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &raw_error);
  const GErrorPtr error(raw_error);
  if (!error) return pending->cleared(ok_status());
  std::cerr << kIdentity.product_name
            << ": could not clear the web view's storage: " << error_message(error) << "\n";
  pending->cleared(Status<>::failure("refused: clearing the web view's storage failed: " +
                                     error_message(error)));
}

}  // namespace

// One write-back running in the document.
struct LinuxWebStoragePurge::RunningWrite {
  std::weak_ptr<LinuxWebStoragePurge*> owner;
  std::string script;
  std::function<void()> ran;
};

LinuxWebStoragePurge::LinuxWebStoragePurge()
    : self_(std::make_shared<LinuxWebStoragePurge*>(this)) {
  g_weak_ref_init(&view_, nullptr);
}

LinuxWebStoragePurge::~LinuxWebStoragePurge() {
  attach(nullptr);
  g_weak_ref_clear(&view_);
}

void LinuxWebStoragePurge::attach(WebKitWebView* view) {
  const GObjectPtr<WebKitWebView> old(WEBKIT_WEB_VIEW(g_weak_ref_get(&view_)));
  if (old && load_handler_ != 0) g_signal_handler_disconnect(old.get(), load_handler_);
  load_handler_ = 0;
  g_weak_ref_set(&view_, view);
  if (view != nullptr)
    load_handler_ = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

Status<> LinuxWebStoragePurge::clear(std::function<void(Status<>)> cleared) {
  const GObjectPtr<WebKitWebView> view(WEBKIT_WEB_VIEW(g_weak_ref_get(&view_)));
  if (!view) return Status<>::failure("unavailable: there is no web view");
  WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(view.get());
  if (manager == nullptr) return Status<>::failure("unavailable: the web view has no data manager");
  auto pending = std::make_unique<PendingClear>(PendingClear{
      GObjectPtr<WebKitWebsiteDataManager>(WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(manager))),
      std::move(cleared)});
  // A time span of 0 clears everything, however old.
  webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_LOCAL_STORAGE, 0, nullptr,
                                    on_cleared, pending.release());
  return ok_status();
}

void LinuxWebStoragePurge::write_back(std::string script, std::function<void()> ran) {
  waiting_.push_back(Write{std::move(script), std::move(ran)});
  flush();
}

void LinuxWebStoragePurge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<LinuxWebStoragePurge*>(self)->flush();
}

void LinuxWebStoragePurge::flush() {
  const GObjectPtr<WebKitWebView> view(WEBKIT_WEB_VIEW(g_weak_ref_get(&view_)));
  if (!view || webkit_web_view_is_loading(view.get())) return;
  const char* uri = webkit_web_view_get_uri(view.get());
  if (uri == nullptr || !is_app_origin_uri(uri)) return;
  while (!waiting_.empty()) {
    auto running = std::make_unique<RunningWrite>(
        RunningWrite{self_, std::move(waiting_.front().script), std::move(waiting_.front().ran)});
    waiting_.pop_front();
    const std::string& script = running->script;
    webkit_web_view_evaluate_javascript(view.get(), script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, on_written_back, running.release());
  }
}

void LinuxWebStoragePurge::on_written_back(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<RunningWrite> done(static_cast<RunningWrite*>(data));
  GError* raw_error = nullptr;
  const GObjectPtr<JSCValue> value(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
  const GErrorPtr error(raw_error);
  // A script that ran and threw has run: it catches what it can, and another document would
  // only throw again.
  if (!error || error->domain == WEBKIT_JAVASCRIPT_ERROR) return done->ran();
  // The document went before the script could run: the items wait for the next one.
  const auto owner = done->owner.lock();
  if (!owner) return;
  std::cerr << kIdentity.product_name
            << ": the web storage's items wait for the next document: " << error_message(error)
            << "\n";
  (*owner)->waiting_.push_front(Write{std::move(done->script), std::move(done->ran)});
}

}  // namespace korvane

#include "platform/linux/web_storage_purge.h"

#include <iostream>
#include <memory>
#include <utility>

#include "core/identity.h"
#include "platform/linux/gobject_ptr.h"

namespace korvane {
namespace {

// One removal on its way. It owns what the callback needs, so the callback finds it whatever
// became of the purge object or the window meanwhile.
struct Pending {
  GObjectPtr<WebKitWebsiteDataManager> manager;
  GWeakRef view;
  std::string restore_script;

  Pending(WebKitWebsiteDataManager* data_manager, WebKitWebView* web_view, std::string script)
      : manager(WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(data_manager))),
        restore_script(std::move(script)) {
    g_weak_ref_init(&view, web_view);
  }
  ~Pending() { g_weak_ref_clear(&view); }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
};

void on_cleared(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* raw_error = nullptr;
  webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &raw_error);
  const GErrorPtr error(raw_error);
  if (error) {
    std::cerr << kIdentity.product_name
              << ": could not clear the web view's storage: " << error_message(error) << "\n";
  }
  // Written back either way: a removal that failed part-way may have taken some of the items.
  const GObjectPtr<WebKitWebView> view(WEBKIT_WEB_VIEW(g_weak_ref_get(&pending->view)));
  if (!view) return;
  const std::string& script = pending->restore_script;
  webkit_web_view_evaluate_javascript(view.get(), script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

Status<> LinuxWebStoragePurge::purge(std::string restore_script) {
  const GObjectPtr<WebKitWebView> view(WEBKIT_WEB_VIEW(g_weak_ref_get(&view_)));
  if (!view) return Status<>::failure("unavailable: there is no web view");
  WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(view.get());
  if (manager == nullptr) return Status<>::failure("unavailable: the web view has no data manager");
  auto pending = std::make_unique<Pending>(manager, view.get(), std::move(restore_script));
  // A time span of 0 clears everything, however old.
  webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_LOCAL_STORAGE, 0, nullptr,
                                    on_cleared, pending.release());
  return ok_status();
}

}  // namespace korvane

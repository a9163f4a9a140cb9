#pragma once

// Needs <windows.h> (through app_web_view.h).

#include <string>

#include "core/web_storage_purge.h"
#include "platform/windows/app_web_view.h"

namespace korvane {

// The web storage purge of whatever fills the main window's slot. The host owns it and the
// shell tells it the slot once the window exists, and that it is gone before the window goes.
class SlotStoragePurge final : public WebStoragePurge {
 public:
  void attach(AppWebView* slot) { slot_ = slot; }
  Status<> purge(std::string restore_script) override {
    if (slot_ == nullptr) return Status<>::failure("unavailable: there is no web view");
    return slot_->clear_local_storage(restore_script);
  }

 private:
  AppWebView* slot_ = nullptr;
};

}  // namespace korvane

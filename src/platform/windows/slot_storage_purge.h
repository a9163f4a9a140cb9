#pragma once

// Needs <windows.h> (through web_view_slot.h).

#include <string>

#include "core/web_storage_purge.h"
#include "platform/windows/web_view_slot.h"

namespace korvane {

// The web storage purge of whatever fills the main window's slot. The host owns it and the
// shell tells it the slot once the window exists, and that it is gone before the window goes.
class SlotStoragePurge final : public WebStoragePurge {
 public:
  void attach(WebViewSlot* slot) { slot_ = slot; }
  Status<> purge(std::string restore_script) override {
    if (slot_ == nullptr) return Status<>::failure("unavailable: there is no web view");
    return slot_->clear_local_storage(restore_script);
  }

 private:
  WebViewSlot* slot_ = nullptr;
};

}  // namespace korvane

#pragma once

// Needs <windows.h> (through app_web_view.h).

#include <functional>
#include <string>
#include <utility>

#include "core/web_storage_purge.h"
#include "platform/windows/app_web_view.h"

namespace korvane {

// The web storage purge of whatever fills the main window's slot. The host owns it and the
// shell tells it the slot once the window exists, and that it is gone before the window goes.
class SlotStoragePurge final : public WebStoragePurge {
 public:
  void attach(AppWebView* slot) { slot_ = slot; }
  Status<> clear(std::function<void(Status<>)> cleared) override {
    if (slot_ == nullptr) return Status<>::failure("unavailable: there is no web view");
    return slot_->clear_local_storage(std::move(cleared));
  }
  // Without a slot (the window is gone) there is no document left to write to.
  void write_back(std::string script, std::function<void()> ran) override {
    if (slot_ != nullptr) slot_->write_back(std::move(script), std::move(ran));
  }

 private:
  AppWebView* slot_ = nullptr;
};

}  // namespace korvane

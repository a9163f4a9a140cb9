#pragma once

// Needs WebKitGTK 4.1.

#include <webkit2/webkit2.h>

#include <string>

#include "core/web_storage_purge.h"

namespace korvane {

// Clears the local storage of the web view's own data manager. That manager is the app's alone
// (its data folder is nobody else's), so all of its local storage is the app origin's; clearing
// it closes the origin's database and deletes its files, write-ahead log included. The restore
// script then runs in the view, which writes a fresh database.
class LinuxWebStoragePurge final : public WebStoragePurge {
 public:
  LinuxWebStoragePurge() { g_weak_ref_init(&view_, nullptr); }
  ~LinuxWebStoragePurge() override { g_weak_ref_clear(&view_); }
  LinuxWebStoragePurge(const LinuxWebStoragePurge&) = delete;
  LinuxWebStoragePurge& operator=(const LinuxWebStoragePurge&) = delete;

  // The view whose storage goes; held weakly, so the window can take it down at any time.
  void attach(WebKitWebView* view) { g_weak_ref_set(&view_, view); }
  Status<> purge(std::string restore_script) override;

 private:
  GWeakRef view_;
};

}  // namespace korvane

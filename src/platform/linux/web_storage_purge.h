#pragma once

// Needs WebKitGTK 4.1.

#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "core/web_storage_purge.h"

namespace korvane {

// Clears the local storage of the web view's own data manager. That manager is the app's alone
// (its data folder is nobody else's), so all of its local storage is the app origin's; clearing
// it closes the origin's database and deletes its files, write-ahead log included. The restore
// script then runs in the view once it shows the app's own document (at once when it does, else
// when the next one has loaded: after a web process that died, say), which writes a fresh
// database.
class LinuxWebStoragePurge final : public WebStoragePurge {
 public:
  LinuxWebStoragePurge();
  ~LinuxWebStoragePurge() override;
  LinuxWebStoragePurge(const LinuxWebStoragePurge&) = delete;
  LinuxWebStoragePurge& operator=(const LinuxWebStoragePurge&) = delete;

  // The view whose storage goes; held weakly, so the window can take it down at any time.
  void attach(WebKitWebView* view);
  Status<> clear(std::function<void(Status<>)> cleared) override;
  void write_back(std::string script, std::function<void()> ran) override;

 private:
  struct Write {
    std::string script;
    std::function<void()> ran;
  };
  struct RunningWrite;
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_written_back(GObject* source, GAsyncResult* result, gpointer data);
  // Runs what waits, if the view shows the app's document now.
  void flush();

  GWeakRef view_;
  gulong load_handler_ = 0;
  std::deque<Write> waiting_;
  // Set while a script runs; its callback holds this weakly.
  std::shared_ptr<LinuxWebStoragePurge*> self_;
};

}  // namespace korvane

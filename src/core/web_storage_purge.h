#pragma once

// Removing the web view's local storage for good, for the moment a secret has left it: a key
// removed by the page is gone from what the page reads, but its bytes stay in the storage's
// files (a database's free pages and write-ahead log, a log-structured store's old records)
// until the engine happens to rewrite them. Only the web view's own data manager deletes the
// files. What else the page keeps there is written back by a script of the host's own once the
// removal has ended, whether it succeeded or not; the host keeps those items until the script
// has run in the app's own document, and the page's call is answered only then, so nothing the
// page holds is lost to a web view that was replaced, reloaded or closed meanwhile.
//
// Threads: the shell's main thread, where the command runs and the removal's end is handled.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/command_bridge.h"
#include "toolkit/result.h"

namespace korvane {

// What a shell's web view lends the removal.
class WebStoragePurge {
 public:
  virtual ~WebStoragePurge() = default;
  // Starts removing every local storage item of the app's web view, its files on disk with
  // them; `cleared` is called once, later, when that has ended, removed or not (also when the
  // web view went away before its engine said so). A failure means nothing was started (no web
  // view yet, say), and then `cleared` is never called: the page's storage is as it was.
  virtual Status<> clear(std::function<void(Status<>)> cleared) = 0;
  // Runs `script` in the app's own document: the one shown now, or, while there is none (a page
  // being loaded or replaced, an error page, a web view being made again), the next one; `ran`
  // is called once it has run there. The script is kept until then.
  virtual void write_back(std::string script, std::function<void()> ran) = 0;
};

// The script that writes `keep` (an object of string values) back into the document's local
// storage. A key the page wrote again after the removal keeps the page's newer value. Each key
// is removed and written anew, so that it reaches the storage's files even where the engine
// kept the page's copy of the old items and would take an equal value for no change.
std::string web_storage_restore_script(const nlohmann::json& keep);

// One clear at a time, from the page's command to the write-back that answers it.
class WebStorageClearing {
 public:
  // `purge` null: a shell without one, every clear answers "unavailable:". `settled` is told
  // each time a clear has ended with its items written back; it may be empty.
  WebStorageClearing(WebStoragePurge* purge, std::function<void()> settled);
  ~WebStorageClearing();
  WebStorageClearing(const WebStorageClearing&) = delete;
  WebStorageClearing& operator=(const WebStorageClearing&) = delete;

  // Removes the storage and writes `keep` back (already checked: an object of strings), then
  // answers `reply`: null, or, when the removal failed, an error saying so (the items are back
  // either way). A clear asked for while one is under way is refused at once.
  void clear(const nlohmann::json& keep, CommandBridge::Reply reply);
  // Whether a clear has started and its items are not written back yet.
  bool busy() const { return busy_; }

 private:
  void cleared(Status<> outcome, std::string script, CommandBridge::Reply reply);

  WebStoragePurge* purge_;
  std::function<void()> settled_;
  bool busy_ = false;
  // The callbacks handed to the purge hold this weakly: one that comes after the host is gone
  // finds nothing to answer.
  std::shared_ptr<WebStorageClearing*> self_;
};

}  // namespace korvane

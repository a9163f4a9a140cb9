#pragma once

// Removing the web view's local storage for good, for the moment a secret has left it: a key
// removed by the page is gone from what the page reads, but its bytes stay in the storage's
// files (a database's free pages and write-ahead log, a log-structured store's old records)
// until the engine happens to rewrite them. Only the web view's own data manager deletes the
// files. What else the page keeps there is written back by a script of the host's own once the
// removal has ended, whether it succeeded or not.
//
// Threads: the shell's main thread, where the command runs and the removal's end is handled.

#include <string>

#include <nlohmann/json.hpp>

#include "toolkit/result.h"

namespace korvane {

class WebStoragePurge {
 public:
  virtual ~WebStoragePurge() = default;
  // Starts removing every local storage item of the app's web view, its files on disk with
  // them, and runs `restore_script` in the document once that has ended (removed or not).
  // Answers at once; a failure means nothing was started (no web view yet, say), and then the
  // script is not run either: the page's storage is as it was.
  virtual Status<> purge(std::string restore_script) = 0;
};

// The script that writes `keep` (an object of string values) back into the document's local
// storage. A key the page wrote again after the removal keeps the page's newer value. Each key
// is removed and written anew, so that it reaches the storage's files even where the engine
// kept the page's copy of the old items and would take an equal value for no change.
std::string web_storage_restore_script(const nlohmann::json& keep);

}  // namespace korvane

#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/tray_config.h"
#include "toolkit/result.h"

namespace korvane {

// The tray item: the application icon, the configured tooltip as its title (the indicator's
// stand-in for a tooltip) and a menu of the open and quit items; while the host samples, the
// icon with the recording mark and the tracking tooltip. While the credential store waits for
// the user to unlock it, the menu begins with the unlock item and the item asks for attention
// (the attention icon and the locked tooltip), over the sampling look. It lives as a
// StatusNotifierItem on the session bus, or as an XEmbed icon when no StatusNotifier watcher
// runs. Callbacks run on the main thread.
class Tray {
 public:
  struct Icons {
    std::string plain;
    std::string tracking;   // the same picture with the recording mark
    std::string attention;  // the same picture with the mark that asks for the user
  };
  struct Actions {
    std::function<void()> open;
    std::function<void()> quit;
    std::function<void()> unlock;
  };

  // Fails when the indicator or its menu cannot be made; the program does not run without them.
  static Result<std::unique_ptr<Tray>> create(Icons icons, const TrayConfig& config,
                                              Actions actions);
  // Main thread only.
  void show_tracking(bool tracking);
  // Main thread only: the tooltip while not sampling says `notice` instead of the plain one
  // (empty: the plain one again).
  void show_notice(std::string notice);
  // Main thread only: whether a tray host shows the item (a StatusNotifier host, or an XEmbed
  // tray for the fallback icon); from what the indicator already knows and one X call.
  bool host_present() const;
  void show_secret_store_locked(bool locked);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Only create() makes trays; the key keeps the constructor out of other hands.
  class Key {
    friend class Tray;
    Key() = default;
  };
  struct Parts;
  Tray(Key, std::unique_ptr<Parts> parts);

 private:
  std::unique_ptr<Parts> parts_;
};

}  // namespace korvane

#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace korvane {

// The tray item: the application icon, the title "Korvane" (the indicator's stand-in for a
// tooltip) and a menu of exactly "Open Korvane" and "Quit". Callbacks run on the main thread.
class Tray {
 public:
  struct Actions {
    std::function<void()> open;
    std::function<void()> quit;
  };

  // Fails when the indicator or its menu cannot be made; the program does not run without them.
  static Result<std::unique_ptr<Tray>> create(const std::string& icon_path, Actions actions);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  struct Parts;
  explicit Tray(std::unique_ptr<Parts> parts);

 private:
  std::unique_ptr<Parts> parts_;
};

}  // namespace korvane

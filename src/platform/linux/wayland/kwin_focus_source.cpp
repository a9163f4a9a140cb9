#include "platform/linux/wayland/kwin_focus_source.h"

#include "platform/linux/wayland/kwin_script_source.h"
#include "platform/linux/wayland/kwin_window_management_source.h"

namespace korvane {

std::unique_ptr<FocusSource> open_kwin_focus_source() {
  if (auto source = open_kwin_window_management_source()) return source;
  return open_kwin_script_source();
}

}  // namespace korvane

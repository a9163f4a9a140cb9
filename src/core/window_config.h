#pragma once

#include <cstdint>
#include <string_view>

#include "core/identity.h"

namespace korvane {

struct Rgb {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};

// The one window each shell creates, hidden; both shells honour every field. Sizes are logical
// pixels of the window's inner area. No position is given: the system places the window and it
// is not centred. The colour theme is not forced. The window always has the system's title bar
// with its buttons, closing only hides it, and it is listed in the taskbar.
struct WindowConfig {
  std::string_view document;  // embedded document the web view loads, relative to the app origin
  std::string_view title;
  int width;
  int height;
  int min_width;  // no maximum size
  int min_height;
  bool resizable;
  Rgb background;  // opaque; the dark background of the UI's style sheet
};

inline constexpr WindowConfig kMainWindow{
    .document = "index.html",
    .title = kIdentity.product_name,
    .width = 420,
    .height = 640,
    .min_width = 380,
    .min_height = 560,
    .resizable = true,
    .background = {11, 10, 16},
};

}  // namespace korvane

#pragma once

#include <string_view>

namespace korvane {

// Content type of an embedded UI file by its extension (compared without regard to case).
// Module scripts must be text/javascript: the web view refuses modules of any other type.
std::string_view mime_type_for_path(std::string_view path);

}  // namespace korvane

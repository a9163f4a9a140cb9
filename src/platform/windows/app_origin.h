#pragma once

#include <string_view>

namespace korvane {

// The UI document's own origin on Windows: the web view has no schemes of a program's own, so
// the documents are served under an https host that never reaches the network. Local storage is
// keyed by it, so it must never change.
inline constexpr std::string_view kAppOrigin = "https://korvane.localhost";

}  // namespace korvane

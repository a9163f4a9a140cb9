#pragma once

// Needs POSIX file modes.

#include <filesystem>

#include "toolkit/result.h"

namespace korvane {

// Creates `folder` (and missing parents) if need be and makes it and everything under it
// readable by its owner only: the group and other permission bits are taken off. A folder left
// 0755 by an earlier version would otherwise keep the web view's storage, sign-in included,
// open to every user. Symbolic links are neither followed nor changed.
Status<> make_private_folder(const std::filesystem::path& folder);

}  // namespace korvane

#pragma once

// Needs GIO: the session bus with GNOME Shell's extensions interface (org.gnome.Shell.Extensions
// on /org/gnome/Shell) and the org.gnome.shell settings schema.

#include <filesystem>
#include <string>
#include <vector>

#include "core/shell_extension_report.h"

namespace korvane {

// Turns the companion's shell extension `uuid` on where the shell allows it, once: an extension
// the user switched off (it is in the shell's disabled-extensions) stays off. The shell enables
// an extension it found at its start through EnableExtension, at once; one installed after the
// shell started goes into the enabled-extensions setting, which the shell reads at its next
// start. `data_dirs` are where the shell looks for extensions (each one's gnome-shell/extensions
// folder). Call only on a GNOME Shell desktop whose extension does not report.
ShellExtensionReport turn_on_shell_extension(const std::string& uuid,
                                             const std::vector<std::filesystem::path>& data_dirs);

}  // namespace korvane

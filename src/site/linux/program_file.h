#pragma once

// Needs stat(2) and /proc.
//
// Which file a browser runs, for joining a site report to a window whose owner's pid the
// desktop does not tell: the reporting browser's executable and the window's program must be
// one file.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "site/join.h"
#include "system/linux/xdg_paths.h"

namespace korvane {

// The file a desktop entry's program runs: an absolute path as it is (links followed), a bare
// command name looked for in PATH's folders as the session does when it starts the entry
// (/usr/local/bin, /usr/bin and /bin without a PATH). Anything else (a relative path, a
// sandbox id no folder holds) runs no file that can be told.
std::optional<ProgramFile> program_file(const std::string& program, const EnvironmentLookup& env);

// The file PROC/PID/exe is, also when it was replaced on disk since the process started.
std::optional<ProgramFile> process_program_file(pid_t pid,
                                                const std::filesystem::path& proc = "/proc");

}  // namespace korvane

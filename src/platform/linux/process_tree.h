#pragma once

// Needs /proc.

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace korvane {

// The parent of a process, from /proc/PID/stat under proc_root; nullopt when it is gone.
std::optional<pid_t> parent_pid(pid_t pid, const std::filesystem::path& proc_root = "/proc");

// Whether a browser process and a window's owner are one browser: the same process, or one an
// ancestor of the other (a browser's windows may belong to a child of the process that started
// the bridge, or the other way round). Init (pid 1) is in no browser's tree.
bool same_process_tree(pid_t browser, pid_t window,
                       const std::filesystem::path& proc_root = "/proc");

}  // namespace korvane

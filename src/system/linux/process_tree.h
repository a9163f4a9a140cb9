#pragma once

// Needs /proc.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The target of PROC/PID/exe, bytes as the kernel gives them.
std::optional<std::string> process_executable_path(const std::filesystem::path& proc, pid_t pid);

// An exe link's target without the mark the kernel adds once the file was replaced on disk
// since the process started (an upgrade under a running browser, say): the process still runs
// the program that path names.
std::string_view without_deleted_mark(std::string_view exe_path);

// The parent of a process, from /proc/PID/stat under proc_root; nullopt when it is gone.
std::optional<pid_t> parent_pid(pid_t pid, const std::filesystem::path& proc_root = "/proc");

// Whether a browser process and a window's owner are one browser: the same process, or one an
// ancestor of the other (a browser's windows may belong to a child of the process that started
// the bridge, or the other way round). Init (pid 1) is in no browser's tree.
bool same_process_tree(pid_t browser, pid_t window,
                       const std::filesystem::path& proc_root = "/proc");

}  // namespace korvane

// Where the development backend keeps its files, and the small secret files beside them.
// Needs POSIX file calls (open with a mode, mkdir).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

inline constexpr std::string_view kMemoryDatabase = ":memory:";

// $XDG_DATA_HOME/korvane-devbackend, else $HOME/.local/share/korvane-devbackend; each value is
// what the environment holds (nullptr or empty: unset). Throws when neither is usable.
std::string default_data_folder(const char* xdg_data_home, const char* home);

// The folder beside the database, or `fallback_folder` for an in-memory one.
std::string database_folder(std::string_view database, std::string_view fallback_folder);

// The admin token of the server on `port`: one file per port, so several servers (a test's
// in-memory one beside the everyday one) keep apart.
std::string admin_token_path(std::string_view folder, int port);

// Writes `content` into a new file readable by the owner only (the folder is made, 0700, when
// missing). A regular file of ours already there is replaced; a link, another user's file or
// anything else there is refused. Throws std::runtime_error naming the path on failure.
void write_private_file(const std::string& path, std::string_view content);

// The file's content without a trailing newline; nullopt when it cannot be read.
std::optional<std::string> read_private_file(const std::string& path);

// Makes the folder and any missing parents; what it makes follows the umask.
void make_folders(const std::string& folder);

// Makes the folder when missing and leaves it readable by the owner only (0700) either way,
// so one made looser by an earlier run or by hand is closed too. Only for a folder that is
// the backend's own: a folder the user named keeps the rights it has.
void make_private_folder(const std::string& folder);

}  // namespace korvane

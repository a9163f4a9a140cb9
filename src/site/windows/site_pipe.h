#pragma once

// Needs kernel32 and advapi32 (named pipes, the process token, SDDL).
//
// The local channel between the browser extension's bridge and the companion on Windows: a
// named pipe per user, \\.\pipe\korvane-site-bridge-<the user's SID>, whose security
// descriptor admits the current user only and which refuses clients on other computers.

#include <windows.h>

#include <string>

#include "system/windows/unique_handle.h"
#include "toolkit/result.h"

namespace korvane {

// The current user's SID as text (S-1-5-21-…).
Result<std::wstring> current_user_sid();

// The pipe's name for the user with this SID.
std::wstring site_pipe_name(const std::wstring& sid);

// The security descriptor's text: a protected DACL with one entry, full access for `sid`.
std::wstring site_pipe_sddl(const std::wstring& sid);

// One server instance of the pipe, overlapped, byte mode. The first instance is made with
// FILE_FLAG_FIRST_PIPE_INSTANCE, so it fails while another process (another companion, or
// anyone squatting on the name) has the pipe.
Result<UniqueKernelHandle> create_site_pipe_instance(const std::wstring& sid, bool first);

// A client's end, as the bridge opens it; fails when no companion listens.
Result<UniqueKernelHandle> open_site_pipe(const std::wstring& sid);

// check_pipe_server_user with the real calls: whether the server of a client's end runs as the
// user with this SID.
Status<> check_site_pipe_server(HANDLE pipe, const std::wstring& sid);

}  // namespace korvane

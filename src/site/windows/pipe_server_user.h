#pragma once

// Who runs the server end of a named pipe, told without a single Win32 call here: the calls
// are behind PipeServerApi, whose binding lives with the Windows shell (site_pipe.cpp), so the
// rule is tested against a fake on every platform.
//
// Any local user may create a pipe of a given name before the companion does. A client that
// sends there must first learn that the server runs as its own user.

#include <cstdint>
#include <optional>
#include <string>

#include "toolkit/result.h"

namespace korvane {

class PipeServerApi {
 public:
  using Handle = std::uintptr_t;
  static constexpr Handle kNull = 0;

  virtual ~PipeServerApi() = default;
  // GetNamedPipeServerProcessId(pipe, &pid): false when it fails.
  virtual bool named_pipe_server_process_id(Handle pipe, std::uint32_t& pid) = 0;
  // OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid): kNull when it fails.
  virtual Handle open_process_limited_query(std::uint32_t pid) = 0;
  // OpenProcessToken(process, TOKEN_QUERY, &token): false when it fails.
  virtual bool open_process_token_query(Handle process, Handle& token) = 0;
  // GetTokenInformation(token, TokenUser, ...) and ConvertSidToStringSidW of its user's SID:
  // nullopt when either fails.
  virtual std::optional<std::wstring> token_user_sid(Handle token) = 0;
  virtual void close_handle(Handle handle) = 0;
};

// Succeeds only when the server of `pipe` (a client's handle) runs as the user whose SID text is
// `sid`; whatever cannot be told counts as someone else. Every handle opened is closed again.
Status<> check_pipe_server_user(PipeServerApi& api, PipeServerApi::Handle pipe,
                                const std::wstring& sid);

}  // namespace korvane

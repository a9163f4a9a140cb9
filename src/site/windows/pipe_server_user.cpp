#include "site/windows/pipe_server_user.h"

namespace korvane {
namespace {

// Closes a handle of the api when it goes out of scope.
class ApiHandle {
 public:
  ApiHandle(PipeServerApi& api, PipeServerApi::Handle handle) : api_(api), handle_(handle) {}
  ~ApiHandle() {
    if (handle_ != PipeServerApi::kNull) api_.close_handle(handle_);
  }
  ApiHandle(const ApiHandle&) = delete;
  ApiHandle& operator=(const ApiHandle&) = delete;
  PipeServerApi::Handle get() const { return handle_; }

 private:
  PipeServerApi& api_;
  PipeServerApi::Handle handle_;
};

}  // namespace

Status<> check_pipe_server_user(PipeServerApi& api, PipeServerApi::Handle pipe,
                                const std::wstring& sid) {
  std::uint32_t pid = 0;
  if (!api.named_pipe_server_process_id(pipe, pid) || pid == 0)
    return Status<>::failure("the pipe's server process cannot be told");
  const ApiHandle process(api, api.open_process_limited_query(pid));
  if (process.get() == PipeServerApi::kNull)
    return Status<>::failure("the pipe's server process cannot be opened");
  PipeServerApi::Handle raw_token = PipeServerApi::kNull;
  const bool opened = api.open_process_token_query(process.get(), raw_token);
  const ApiHandle token(api, opened ? raw_token : PipeServerApi::kNull);
  if (!opened || token.get() == PipeServerApi::kNull)
    return Status<>::failure("the pipe's server process's user cannot be read");
  const auto user = api.token_user_sid(token.get());
  if (!user) return Status<>::failure("the pipe's server process's user cannot be read");
  if (sid.empty() || *user != sid) return Status<>::failure("the pipe's server is another user's");
  return ok_status();
}

}  // namespace korvane

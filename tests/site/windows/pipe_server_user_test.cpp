#include "site/windows/pipe_server_user.h"

#include <gtest/gtest.h>

#include <map>

namespace korvane {
namespace {

constexpr const wchar_t* kMe = L"S-1-5-21-1-2-3-1001";
constexpr const wchar_t* kOther = L"S-1-5-21-1-2-3-1002";

// A process as the fake system knows it.
struct FakeProcess {
  std::wstring user;
  bool opens = true;        // false: protected, or another user's elevated process
  bool token_opens = true;  // false: another account's token without SE_DEBUG_NAME
};

// Follows the documented behaviour of the calls, not what the check expects of them:
// - GetNamedPipeServerProcessId "Retrieves the server process identifier for the specified
//   named pipe." ... "If the function fails, the return value is zero." (The page says the
//   handle "must be created by the CreateNamedPipe function"; a client's handle from CreateFileW
//   answers as well, which is the use here, so a failure for it is a row of the table below.)
// - OpenProcess: "If the function fails, the return value is NULL."
// - OpenProcessToken: "If the function fails, the return value is zero." ... "If the process
//   being checked was started by a different account, the checking process needs to have the
//   SE_DEBUG_NAME privilege enabled."
// - GetTokenInformation with TokenUser: "The buffer receives a TOKEN_USER structure that
//   contains the user account of the token."
// - CloseHandle on each handle once; the fake counts what is still open.
class FakePipeServerApi : public PipeServerApi {
 public:
  std::map<Handle, std::uint32_t> pipe_servers;  // a pipe missing here: the call fails
  std::map<std::uint32_t, FakeProcess> processes;

  bool named_pipe_server_process_id(Handle pipe, std::uint32_t& pid) override {
    const auto found = pipe_servers.find(pipe);
    if (found == pipe_servers.end()) return false;
    pid = found->second;
    return true;
  }
  Handle open_process_limited_query(std::uint32_t pid) override {
    const auto found = processes.find(pid);
    if (found == processes.end() || !found->second.opens) return kNull;
    return open(pid);
  }
  bool open_process_token_query(Handle process, Handle& token) override {
    const auto owner = owners_.find(process);
    if (owner == owners_.end() || !processes[owner->second].token_opens) return false;
    token = open(owner->second);
    return true;
  }
  std::optional<std::wstring> token_user_sid(Handle token) override {
    const auto owner = owners_.find(token);
    if (owner == owners_.end()) return std::nullopt;
    return processes[owner->second].user;
  }
  void close_handle(Handle handle) override {
    EXPECT_EQ(owners_.erase(handle), 1u) << "a handle closed twice or never opened";
  }
  std::size_t open_handles() const { return owners_.size(); }

 private:
  Handle open(std::uint32_t pid) {
    owners_[next_] = pid;
    return next_++;
  }
  std::map<Handle, std::uint32_t> owners_;  // open handles and the process they are of
  Handle next_ = 100;
};

TEST(PipeServerUser, OnlyAServerOfThisUserIsTrusted) {
  constexpr PipeServerApi::Handle kPipe = 7;
  const struct {
    const char* what;
    std::optional<std::uint32_t> server;  // nullopt: GetNamedPipeServerProcessId fails
    FakeProcess process;
    bool trusted;
  } cases[] = {
      {"the companion, this user's", 4000, {kMe}, true},
      {"another user's program took the name first", 4000, {kOther}, false},
      {"the server's pid cannot be had", std::nullopt, {kMe}, false},
      {"a server pid of 0", 0, {kMe}, false},
      {"the server process cannot be opened", 4000, {kOther, false}, false},
      {"its token cannot be opened", 4000, {kOther, true, false}, false},
      {"a user whose SID differs only in its last part", 4000, {L"S-1-5-21-1-2-3-10011"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePipeServerApi api;
    if (c.server) api.pipe_servers[kPipe] = *c.server;
    api.processes[4000] = c.process;
    api.processes[0] = {kMe};
    const auto checked = check_pipe_server_user(api, kPipe, kMe);
    EXPECT_EQ(checked.ok(), c.trusted) << (checked.ok() ? "" : checked.error());
    EXPECT_EQ(api.open_handles(), 0u);
  }
  // Without a SID of our own nothing is anyone's.
  FakePipeServerApi api;
  api.pipe_servers[kPipe] = 4000;
  api.processes[4000] = {L""};
  EXPECT_FALSE(check_pipe_server_user(api, kPipe, L""));
}

}  // namespace
}  // namespace korvane

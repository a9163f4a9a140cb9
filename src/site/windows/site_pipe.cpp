// Needs kernel32 and advapi32: CreateNamedPipeW, CreateFileW, GetNamedPipeServerProcessId,
// OpenProcess, OpenProcessToken, GetTokenInformation, ConvertSidToStringSidW,
// ConvertStringSecurityDescriptorToSecurityDescriptorW.

#include "site/windows/site_pipe.h"

#include <sddl.h>

#include <memory>
#include <vector>

#include "site/windows/pipe_server_user.h"

namespace korvane {
namespace {

constexpr DWORD kBufferBytes = 64 * 1024 + 4;

std::string last_error_text(const char* what) {
  return std::string(what) + " failed with error " + std::to_string(::GetLastError());
}

struct LocalFreer {
  void operator()(void* memory) const noexcept { ::LocalFree(memory); }
};

// The SID text of a token's user.
Result<std::wstring> token_user_sid_text(HANDLE token) {
  using R = Result<std::wstring>;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
    return R::failure(last_error_text("GetTokenInformation"));
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(user->User.Sid, &text))
    return R::failure(last_error_text("ConvertSidToStringSidW"));
  const std::unique_ptr<wchar_t, LocalFreer> owned(text);
  return R::success(std::wstring(text));
}

HANDLE to_handle(PipeServerApi::Handle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

class PipeServerBinding final : public PipeServerApi {
 public:
  bool named_pipe_server_process_id(Handle pipe, std::uint32_t& pid) override {
    ULONG server = 0;
    if (!::GetNamedPipeServerProcessId(to_handle(pipe), &server)) return false;
    pid = server;
    return true;
  }
  Handle open_process_limited_query(std::uint32_t pid) override {
    return reinterpret_cast<Handle>(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  }
  bool open_process_token_query(Handle process, Handle& token) override {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(to_handle(process), TOKEN_QUERY, &raw)) return false;
    token = reinterpret_cast<Handle>(raw);
    return true;
  }
  std::optional<std::wstring> token_user_sid(Handle token) override {
    auto sid = token_user_sid_text(to_handle(token));
    if (!sid) return std::nullopt;
    return std::move(sid).value();
  }
  void close_handle(Handle handle) override { ::CloseHandle(to_handle(handle)); }
};

}  // namespace

Result<std::wstring> current_user_sid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
    return Result<std::wstring>::failure(last_error_text("OpenProcessToken"));
  const UniqueKernelHandle token(raw);
  return token_user_sid_text(token.get());
}

Status<> check_site_pipe_server(HANDLE pipe, const std::wstring& sid) {
  PipeServerBinding binding;
  return check_pipe_server_user(binding, reinterpret_cast<PipeServerApi::Handle>(pipe), sid);
}

std::wstring site_pipe_name(const std::wstring& sid) {
  return L"\\\\.\\pipe\\korvane-site-bridge-" + sid;
}

std::wstring site_pipe_sddl(const std::wstring& sid) {
  return L"D:P(A;;GA;;;" + sid + L")";
}

Result<UniqueKernelHandle> create_site_pipe_instance(const std::wstring& sid, bool first) {
  using R = Result<UniqueKernelHandle>;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          site_pipe_sddl(sid).c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return R::failure(last_error_text("ConvertStringSecurityDescriptorToSecurityDescriptorW"));
  const std::unique_ptr<void, LocalFreer> owned(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  const DWORD open_mode =
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  HANDLE pipe = ::CreateNamedPipeW(
      site_pipe_name(sid).c_str(), open_mode,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, kBufferBytes, kBufferBytes, 0, &attributes);
  if (pipe == INVALID_HANDLE_VALUE) return R::failure(last_error_text("CreateNamedPipeW"));
  return R::success(UniqueKernelHandle(pipe));
}

Result<UniqueKernelHandle> open_site_pipe(const std::wstring& sid) {
  using R = Result<UniqueKernelHandle>;
  // SECURITY_IDENTIFICATION: the companion may learn who we are, not act as us.
  HANDLE pipe = ::CreateFileW(
      site_pipe_name(sid).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
      FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return R::failure(last_error_text("CreateFileW"));
  return R::success(UniqueKernelHandle(pipe));
}

}  // namespace korvane

// Needs kernel32 and advapi32: CreateNamedPipeW, CreateFileW, OpenProcessToken,
// GetTokenInformation, ConvertSidToStringSidW,
// ConvertStringSecurityDescriptorToSecurityDescriptorW.

#include "platform/windows/site_pipe.h"

#include <sddl.h>

#include <memory>
#include <vector>

namespace korvane {
namespace {

constexpr DWORD kBufferBytes = 64 * 1024 + 4;

std::string last_error_text(const char* what) {
  return std::string(what) + " failed with error " + std::to_string(::GetLastError());
}

struct LocalFreer {
  void operator()(void* memory) const noexcept { ::LocalFree(memory); }
};

}  // namespace

Result<std::wstring> current_user_sid() {
  using R = Result<std::wstring>;
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
    return R::failure(last_error_text("OpenProcessToken"));
  const UniqueKernelHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
    return R::failure(last_error_text("GetTokenInformation"));
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(user->User.Sid, &text))
    return R::failure(last_error_text("ConvertSidToStringSidW"));
  const std::unique_ptr<wchar_t, LocalFreer> owned(text);
  return R::success(std::wstring(text));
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

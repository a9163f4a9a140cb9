// The browser extension's pipe under Wine: it admits a client of the same user, carries a frame
// each way, keeps a second companion from taking the name, and its descriptor names this user
// alone.

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "check.h"
#include "site/framing.h"
#include "site/windows/site_pipe.h"
#include "system/windows/wide_text.h"

namespace {

using korvane::wine_test::Checks;

bool write_all(HANDLE pipe, const std::string& bytes) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD written = 0;
  BOOL done =
      ::WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped);
  if (!done && ::GetLastError() == ERROR_IO_PENDING)
    done = ::GetOverlappedResult(pipe, &overlapped, &written, TRUE);
  else if (done)
    ::GetOverlappedResult(pipe, &overlapped, &written, TRUE);
  ::CloseHandle(overlapped.hEvent);
  return done && written == bytes.size();
}

std::string read_some(HANDLE pipe) {
  char buffer[256];
  OVERLAPPED overlapped{};
  overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD read = 0;
  BOOL done = ::ReadFile(pipe, buffer, sizeof(buffer), nullptr, &overlapped);
  if (!done && ::GetLastError() == ERROR_IO_PENDING) {
    if (::WaitForSingleObject(overlapped.hEvent, 5000) != WAIT_OBJECT_0) {
      ::CancelIo(pipe);
      ::CloseHandle(overlapped.hEvent);
      return {};
    }
  }
  done = ::GetOverlappedResult(pipe, &overlapped, &read, FALSE);
  ::CloseHandle(overlapped.hEvent);
  return done ? std::string(buffer, read) : std::string();
}

// Wine's ntdll exports its version; Windows' does not.
bool running_under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace

int wmain() {
  Checks checks;
  const auto sid = korvane::current_user_sid();
  if (!checks.expect(sid.ok(), "the user's SID", sid.ok() ? "" : sid.error()))
    return checks.finish();
  checks.expect(sid.value().starts_with(L"S-1-"), "the SID's text form",
                korvane::to_utf8(sid.value()));
  checks.equal("the descriptor admits this user alone",
               korvane::to_utf8(korvane::site_pipe_sddl(sid.value())),
               "D:P(A;;GA;;;" + korvane::to_utf8(sid.value()) + ")");

  auto server = korvane::create_site_pipe_instance(sid.value(), true);
  if (!checks.expect(server.ok(), "the first instance", server.ok() ? "" : server.error()))
    return checks.finish();
  const HANDLE pipe = server.value().get();
  // Windows refuses a second first instance; Wine does not enforce the flag, so there the line
  // only says so, and a real Windows has to confirm it.
  const bool second_refused = !korvane::create_site_pipe_instance(sid.value(), true).ok();
  if (second_refused || !running_under_wine()) {
    checks.expect(second_refused, "a second first instance (another companion) is refused");
  } else {
    std::printf("note this Wine does not refuse a second first instance of a pipe\n");
  }

  // What the pipe's DACL holds, read back from the object itself.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD got = ::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, &dacl, nullptr, &descriptor);
  if (checks.expect(got == ERROR_SUCCESS && dacl, "the pipe's DACL can be read")) {
    checks.expect(dacl->AceCount == 1, "one entry in the DACL", std::to_string(dacl->AceCount));
    void* ace = nullptr;
    if (::GetAce(dacl, 0, &ace)) {
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      wchar_t* text = nullptr;
      ::ConvertSidToStringSidW(reinterpret_cast<PSID>(&allowed->SidStart), &text);
      checks.equal("for this user", text ? korvane::to_utf8(text) : "",
                   korvane::to_utf8(sid.value()));
      ::LocalFree(text);
    }
  }
  ::LocalFree(descriptor);

  OVERLAPPED connect{};
  connect.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const BOOL connected_at_once = ::ConnectNamedPipe(pipe, &connect);
  const DWORD connect_error = ::GetLastError();
  auto client = korvane::open_site_pipe(sid.value());
  checks.expect(client.ok(), "a client of the same user is admitted",
                client.ok() ? "" : client.error());
  if (!client.ok()) return checks.finish();
  if (!connected_at_once && connect_error == ERROR_IO_PENDING) {
    checks.expect(::WaitForSingleObject(connect.hEvent, 5000) == WAIT_OBJECT_0,
                  "the server sees the client");
  } else {
    checks.expect(connect_error == ERROR_PIPE_CONNECTED, "the server sees the client",
                  std::to_string(connect_error));
  }
  ::CloseHandle(connect.hEvent);

  ULONG client_pid = 0;
  checks.expect(
      ::GetNamedPipeClientProcessId(pipe, &client_pid) && client_pid == ::GetCurrentProcessId(),
      "the server learns the client's process id", std::to_string(client_pid));

  // The bridge's side: the server of the pipe it opened runs as its own user. (Another user's
  // server cannot be made under Wine; pipe_server_user_test has that row over a fake.)
  const auto server_user = korvane::check_site_pipe_server(client.value().get(), sid.value());
  checks.expect(server_user.ok(), "the bridge finds the pipe's server runs as this user",
                server_user.ok() ? "" : server_user.error());

  const auto notice = *korvane::encode_frame(std::string_view(R"({"type":"sampling","on":true})"));
  checks.expect(write_all(pipe, notice), "the companion writes a notice");
  checks.equal("the bridge reads it", read_some(client.value().get()), notice);
  const auto report = *korvane::encode_frame(
      std::string_view(R"({"type":"site","focused":true,"host":"a.b","section":""})"));
  checks.expect(write_all(client.value().get(), report), "the bridge writes a report");
  checks.equal("the companion reads it", read_some(pipe), report);
  return checks.finish();
}

// The companion's end of the browser extension's pipe with the real korvane-site-bridge.exe
// under Wine, this program playing the browser (the bridge's parent): the notice reaches the
// extension, a report reaches the sample only while sampling, a bad frame is refused, and the
// bridge ends when its input closes.
//
//   site_channel_checks BRIDGE_EXE

#include <windows.h>

#include <chrono>
#include <string>

#include "check.h"
#include "child_process.h"
#include "site/companion_end.h"
#include "site/framing.h"
#include "site/latest_reports.h"
#include "site/messages.h"
#include "site/windows/pipe_channel.h"
#include "site/windows/process_tree.h"
#include "site/windows/site_pipe.h"

namespace {

using korvane::wine_test::Checks;
using namespace std::chrono_literals;

struct Bridge {
  korvane::UniqueKernelHandle process;
  korvane::UniqueKernelHandle input;   // our end of its standard input
  korvane::UniqueKernelHandle output;  // our end of its standard output
  korvane::FrameReader reader;

  bool send(const nlohmann::json& message) {
    const auto frame = korvane::encode_message_frame(message);
    DWORD written = 0;
    return frame && ::WriteFile(input.get(), frame->data(), static_cast<DWORD>(frame->size()),
                                &written, nullptr);
  }
  // The next message it writes, within a few seconds.
  std::optional<nlohmann::json> receive(std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto item = reader.next();
      if (auto* body = std::get_if<std::string>(&item)) return nlohmann::json::parse(*body);
      DWORD available = 0;
      if (!::PeekNamedPipe(output.get(), nullptr, 0, nullptr, &available, nullptr)) return {};
      if (available == 0) {
        if (std::chrono::steady_clock::now() > end) return {};
        ::Sleep(20);
        continue;
      }
      char buffer[1024];
      DWORD read = 0;
      if (!::ReadFile(output.get(), buffer, sizeof(buffer), &read, nullptr)) return {};
      reader.feed(std::string_view(buffer, read));
    }
  }
};

std::optional<Bridge> start_bridge(const std::wstring& exe) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  if (!::CreatePipe(&in_read, &in_write, &inherit, 0)) return std::nullopt;
  if (!::CreatePipe(&out_read, &out_write, &inherit, 0)) return std::nullopt;
  ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  std::wstring command = korvane::wine_test::quoted(exe) + L" chrome-extension://test/";
  const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &info);
  ::CloseHandle(in_read);
  ::CloseHandle(out_write);
  if (!started) {
    ::CloseHandle(in_write);
    ::CloseHandle(out_read);
    return std::nullopt;
  }
  ::CloseHandle(info.hThread);
  return Bridge{korvane::UniqueKernelHandle(info.hProcess),
                korvane::UniqueKernelHandle(in_write),
                korvane::UniqueKernelHandle(out_read),
                {}};
}

std::uint64_t tick_ms() {
  return static_cast<std::uint64_t>(::GetTickCount64());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Checks checks;
  if (argc != 2) return checks.abort("usage: site_channel_checks BRIDGE_EXE");
  auto reports = std::make_shared<korvane::LatestReports>(
      tick_ms, korvane::BrowserMatch{.same_tree =
                                         [](std::int64_t browser, std::int64_t window) {
                                           return korvane::windows_same_process_tree(
                                               static_cast<std::uint32_t>(browser),
                                               static_cast<std::uint32_t>(window));
                                         },
                                     .program_file = nullptr});
  auto channel = korvane::PipeChannel::open(reports);
  if (!checks.expect(channel.ok(), "the companion opens its pipe",
                     channel.ok() ? "" : channel.error()))
    return checks.finish();

  auto bridge = start_bridge(argv[1]);
  if (!bridge) return checks.abort("the bridge starts");
  const korvane::BrowserInFront me{korvane::windows_process_app_id(::GetCurrentProcessId()),
                                   static_cast<std::int64_t>(::GetCurrentProcessId())};
  const auto youtube = korvane::site_report_to_json({true, "www.youtube.com", "watch"});

  // Not sampling: the report counts for nothing.
  bridge->send(youtube);
  checks.expect(!bridge->receive(300ms).has_value(), "not sampling: the extension hears nothing");
  checks.expect(!reports->site_for(me).has_value(), "not sampling: no site");

  channel.value()->set_sampling(true);
  const auto notice = bridge->receive();
  checks.equal("the extension hears that the companion samples", notice ? notice->dump() : "",
               korvane::sampling_notice(true).dump());
  bridge->send(youtube);
  const bool seen =
      korvane::wine_test::wait_until([&] { return reports->site_for(me).has_value(); }, 5000ms);
  checks.expect(seen, "the report reaches the sample of this browser");
  if (seen) checks.equal("its domain", reports->site_for(me)->domain, "www.youtube.com");
  checks.expect(!reports->site_for({me.app_id, 4}).has_value(),
                "another process of the same name gets nothing");

  bridge->send(
      nlohmann::json{{"type", "site"}, {"focused", true}, {"host", "a/b"}, {"section", ""}});
  const auto refusal = bridge->receive();
  checks.equal("a bad report is refused to the extension", refusal ? refusal->dump() : "",
               korvane::error_message("host is not a host name").dump());
  checks.expect(korvane::wine_test::wait_until([&] { return !reports->site_for(me); }, 5000ms),
                "after the refused report the sample has no site, not the one before");

  channel.value()->set_sampling(false);
  const auto off = bridge->receive();
  checks.equal("the extension hears that sampling stopped", off ? off->dump() : "",
               korvane::sampling_notice(false).dump());
  checks.expect(!reports->site_for(me).has_value(), "stopped: no site");

  // A client that leaves a frame half sent is dropped within a few seconds.
  if (auto sid = korvane::current_user_sid(); sid) {
    if (auto stalled = korvane::open_site_pipe(sid.value()); stalled) {
      const std::string begun = std::string("\x64\0\0\0", 4) + R"({"type":"si)";
      DWORD written = 0;
      OVERLAPPED write{};
      const korvane::UniqueKernelHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
      write.hEvent = event.get();
      if (!::WriteFile(stalled.value().get(), begun.data(), static_cast<DWORD>(begun.size()),
                       nullptr, &write) &&
          ::GetLastError() == ERROR_IO_PENDING)
        ::GetOverlappedResult(stalled.value().get(), &write, &written, TRUE);
      char byte = 0;
      OVERLAPPED read{};
      ::ResetEvent(event.get());
      read.hEvent = event.get();
      DWORD got = 0;
      const bool pending = !::ReadFile(stalled.value().get(), &byte, 1, nullptr, &read) &&
                           ::GetLastError() == ERROR_IO_PENDING;
      const bool ended =
          pending &&
          ::WaitForSingleObject(
              event.get(), static_cast<DWORD>(korvane::CompanionEnd::kPartialFrameMs + 4000)) ==
              WAIT_OBJECT_0 &&
          !::GetOverlappedResult(stalled.value().get(), &read, &got, FALSE);
      if (pending && !ended) {
        ::CancelIoEx(stalled.value().get(), &read);
        ::GetOverlappedResult(stalled.value().get(), &read, &got, TRUE);
      }
      checks.expect(ended, "a frame left half sent ends its connection");
    } else {
      checks.expect(false, "a second client connects", stalled.error());
    }
  }

  bridge->input.reset();
  checks.expect(::WaitForSingleObject(bridge->process.get(), 5000) == WAIT_OBJECT_0,
                "the bridge ends when the browser closes its input");
  DWORD code = 1;
  ::GetExitCodeProcess(bridge->process.get(), &code);
  checks.expect(code == 0, "with exit code 0", std::to_string(code));
  return checks.finish();
}

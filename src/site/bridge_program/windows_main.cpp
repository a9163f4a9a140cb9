// Needs kernel32 (standard handles, overlapped named pipe I/O, events, threads).
//
// korvane-site-bridge.exe: the program a browser starts for the extension (native messaging).
// It reads the extension's frames on standard input, answers on standard output, and passes
// the reports on to the running companion over the user's pipe. The browser closing standard
// input ends it; a companion that is not there is looked for again every few seconds, quietly.

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/monotonic_clock.h"
#include "site/bridge_rules.h"
#include "site/framing.h"
#include "site/windows/site_pipe.h"
#include "system/windows/unique_handle.h"

namespace korvane {
namespace {

void log_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Standard input is an anonymous pipe, which cannot be waited on with the companion's pipe: a
// thread of its own reads it and signals an event for each piece.
class InputReader {
 public:
  InputReader() : event_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    thread_ = std::thread([this] { run(); });
  }
  ~InputReader() { thread_.detach(); }  // blocked in ReadFile until the browser closes its end
  HANDLE event() const { return event_.get(); }

  // What has arrived, and whether the input has ended.
  std::pair<std::string, bool> take() {
    std::lock_guard lock(mutex_);
    std::pair<std::string, bool> out{std::move(pending_), ended_};
    pending_.clear();
    return out;
  }

 private:
  void run() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    char buffer[8192];
    for (;;) {
      DWORD read = 0;
      const BOOL ok = ::ReadFile(input, buffer, sizeof(buffer), &read, nullptr);
      std::lock_guard lock(mutex_);
      if (!ok || read == 0) {
        ended_ = true;
        ::SetEvent(event_.get());
        return;
      }
      pending_.append(buffer, read);
      ::SetEvent(event_.get());
    }
  }

  UniqueKernelHandle event_;
  std::mutex mutex_;
  std::string pending_;
  bool ended_ = false;
  std::thread thread_;
};

bool write_stdout(const std::string& bytes) {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  return ::WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

class BridgeProgram {
 public:
  explicit BridgeProgram(std::optional<std::wstring> sid) : sid_(std::move(sid)) {}

  int run() {
    for (;;) {
      const auto now = monotonic_ms();
      if (!companion_ && sid_ && now >= next_connect_ms_) connect(now);
      DWORD timeout = INFINITE;
      if (const auto wait = bridge_.wait_ms(now)) timeout = static_cast<DWORD>(*wait);
      if (!companion_ && sid_) {
        const auto until = static_cast<DWORD>(next_connect_ms_ > now ? next_connect_ms_ - now : 0);
        timeout = timeout == INFINITE ? until : std::min(timeout, until);
      }
      HANDLE handles[2] = {input_.event(), read_event_.get()};
      const DWORD count = companion_ ? 2 : 1;
      const DWORD woke = ::WaitForMultipleObjects(count, handles, FALSE, timeout);
      if (woke == WAIT_OBJECT_0 && !from_browser()) return 0;
      if (woke == WAIT_OBJECT_0 + 1) from_companion();
      if (!emit(bridge_.tick(monotonic_ms()))) return 0;
    }
  }

 private:
  void connect(std::uint64_t now) {
    next_connect_ms_ = now + BridgeRules::kReconnectMs;
    auto pipe = open_site_pipe(*sid_);
    if (!pipe) return;
    // Anyone may have made the pipe's name first: nothing goes to a server of another user.
    if (auto server = check_site_pipe_server(pipe.value().get(), *sid_); !server) {
      if (server.error() != refusal_) log_line("korvane site bridge: " + server.error());
      refusal_ = server.error();
      return;
    }
    refusal_.clear();
    companion_ = std::move(pipe).value();
    if (!start_read()) lose_companion();
  }

  bool start_read() {
    read_ = OVERLAPPED{};
    read_.hEvent = read_event_.get();
    if (::ReadFile(companion_.get(), buffer_, sizeof(buffer_), nullptr, &read_)) return true;
    return ::GetLastError() == ERROR_IO_PENDING;
  }

  bool from_browser() {
    auto [bytes, ended] = input_.take();
    extension_.feed(bytes);
    for (;;) {
      auto item = extension_.next();
      if (std::holds_alternative<FrameReader::NeedMore>(item)) break;
      if (!emit(bridge_.from_extension(item, monotonic_ms()))) return false;
    }
    if (ended) {
      if (auto cut = extension_.finish())
        log_line("korvane site bridge: " + std::string(frame_error_text(*cut)));
      return false;
    }
    return true;
  }

  void from_companion() {
    DWORD read = 0;
    if (!::GetOverlappedResult(companion_.get(), &read_, &read, FALSE) || read == 0) {
      lose_companion();
      return;
    }
    companion_frames_.feed(std::string_view(buffer_, read));
    for (;;) {
      auto item = companion_frames_.next_message();
      if (std::holds_alternative<FrameReader::NeedMore>(item)) break;
      const auto* json = std::get_if<nlohmann::json>(&item);
      if (!json) {
        lose_companion();
        return;
      }
      emit(bridge_.from_companion(*json));
    }
    if (companion_ && !start_read()) lose_companion();
  }

  void lose_companion() {
    if (companion_) {
      ::CancelIoEx(companion_.get(), &read_);
      DWORD ignored = 0;
      ::GetOverlappedResult(companion_.get(), &read_, &ignored, TRUE);
    }
    companion_.reset();
    ::ResetEvent(read_event_.get());
    companion_frames_ = FrameReader{};
    next_connect_ms_ = monotonic_ms() + BridgeRules::kReconnectMs;
    emit(bridge_.companion_lost());
  }

  bool write_companion(const std::string& bytes) {
    OVERLAPPED write{};
    const UniqueKernelHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    write.hEvent = event.get();
    DWORD written = 0;
    if (!::WriteFile(companion_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), nullptr,
                     &write) &&
        ::GetLastError() != ERROR_IO_PENDING)
      return false;
    return ::GetOverlappedResult(companion_.get(), &write, &written, TRUE) &&
           written == bytes.size();
  }

  // False when standard output is closed.
  bool emit(const BridgeRules::Output& out) {
    for (const auto& line : out.errors) log_line(line);
    for (const auto& message : out.to_companion) {
      const auto frame = encode_message_frame(message);
      if (companion_ && frame && !write_companion(*frame)) lose_companion();
    }
    for (const auto& message : out.to_extension) {
      const auto frame = encode_message_frame(message);
      if (frame && !write_stdout(*frame)) return false;
    }
    return true;
  }

  const std::optional<std::wstring> sid_;
  InputReader input_;
  BridgeRules bridge_;
  FrameReader extension_;
  FrameReader companion_frames_;
  UniqueKernelHandle companion_;
  UniqueKernelHandle read_event_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED read_{};
  char buffer_[4096];
  std::uint64_t next_connect_ms_ = 0;
  std::string refusal_;  // the latest refusal said on standard error
};

}  // namespace
}  // namespace korvane

int wmain() {
  auto sid = korvane::current_user_sid();
  if (!sid) korvane::log_line("korvane site bridge: " + sid.error());
  // Never destroyed: the input thread may still be blocked in its read when the program ends,
  // and ExitProcess ends it without running destructors under it.
  static korvane::BridgeProgram program(sid ? std::optional(sid.value()) : std::nullopt);
  const int code = program.run();
  std::fflush(stderr);
  ::ExitProcess(static_cast<UINT>(code));
}

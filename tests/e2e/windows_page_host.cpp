// The Windows web view's host side, without the web view: what the window answers for the UI
// document's requests and messages, driven over standard input and output so that a Chromium
// page (the engine WebView2 runs on) can stand in for the runtime this machine lacks.
//
// It answers with the very pieces the Windows window uses: answer_ui_request and header_block
// for each request under the app origin, with the same security policy; answer_command_message
// over the real host's command bridge for each message; the shared quit handshake. Only the
// platform parts behind the host are stand-ins (a fixed window in front, a computer named "Test
// PC", start at login and the credential store in memory).
//
// One JSON object a line each way. In:
//   {"type":"request","uri":U,"id":N}   ->
//   {"type":"response","id":N,"status","reason","headers","body"}
//                                          (headers as the CRLF block, body as hex)
//   {"type":"message","source":S,"message":M} -> {"type":"post","text":T} (the envelope) unless
//                                          the message gets no answer (a source off the origin,
//                                          no usable id)
//   {"type":"quit"}                     -> {"type":"script","code":C} then {"type":"quit_ready"}
//                                          and {"type":"ended"} once the page answers or the
//                                          grace has passed
// End of input ends the program.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/host.h"
#include "core/memory_secret_store.h"
#include "core/quit_handshake.h"
#include "core/window_config.h"
#include "platform/windows/app_origin.h"
#include "web/command_message.h"
#include "web/embedded_files.h"
#include "web/security_policy.h"
#include "web/web_origin.h"

namespace {

using korvane::Result;
using korvane::Status;
using Clock = std::chrono::steady_clock;

void emit(const nlohmann::json& line) {
  std::cout << line.dump() << '\n' << std::flush;
}

class CodeEditorInFront final : public korvane::SamplingPass {
 public:
  std::optional<korvane::Sample> run() override {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    korvane::Sample sample;
    sample.ts = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    sample.app_id = "code.exe";
    sample.app_name = "code";
    return sample;
  }
};

class TestComputer final : public korvane::DeviceEnvironment {
 public:
  std::string platform() const override { return "windows"; }
  std::optional<std::string> computer_name() const override { return "Test PC"; }
  std::string fallback_name() const override { return "Windows computer"; }
};

class StartAtLoginInMemory final : public korvane::StartAtLogin {
 public:
  Result<bool> is_enabled() override { return Result<bool>::success(enabled_); }
  Status<> enable() override {
    enabled_ = true;
    return korvane::ok_status();
  }
  Status<> disable() override {
    enabled_ = false;
    return korvane::ok_status();
  }

 private:
  bool enabled_ = false;
};

std::string hex_of(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xf];
  }
  return text;
}

nlohmann::json response_to(const std::string& uri, std::string_view policy) {
  const korvane::UiResponse answer =
      korvane::answer_ui_request(korvane::embedded_ui_files(), korvane::kAppOrigin, uri, policy);
  const auto* bytes = reinterpret_cast<const unsigned char*>(answer.body.data());
  std::size_t size = answer.body.size();
  if (answer.file != nullptr) {
    bytes = answer.file->data;
    size = answer.file->stored_size;
  }
  return {{"type", "response"},
          {"status", answer.status},
          {"reason", std::string(answer.reason)},
          {"headers", korvane::header_block(answer)},
          {"body", hex_of(bytes, size)}};
}

// The shell's main loop, reduced to its standard input and its timers.
class Loop {
 public:
  void start_timer(int ms, std::function<void()> fire) {
    timers_.push_back({Clock::now() + std::chrono::milliseconds(ms), std::move(fire)});
  }
  void end() { ended_ = true; }
  bool ended() const { return ended_; }

  // Waits for a line or the next timer; false at the end of input.
  bool next_line(std::string& line) {
    while (!ended_) {
      fire_due_timers();
      if (ended_) return false;
      pollfd input{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
      if (::poll(&input, 1, wait_ms()) > 0) return static_cast<bool>(std::getline(std::cin, line));
    }
    return false;
  }

 private:
  struct Timer {
    Clock::time_point due;
    std::function<void()> fire;
  };

  int wait_ms() const {
    if (timers_.empty()) return -1;
    auto soonest = timers_.front().due;
    for (const Timer& timer : timers_) soonest = std::min(soonest, timer.due);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
  }

  void fire_due_timers() {
    const auto now = Clock::now();
    std::vector<Timer> due;
    std::erase_if(timers_, [&](Timer& timer) {
      if (timer.due > now) return false;
      due.push_back(std::move(timer));
      return true;
    });
    for (Timer& timer : due) timer.fire();
  }

  std::vector<Timer> timers_;
  bool ended_ = false;
};

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  Loop loop;
  korvane::QuitHandshake* quit = nullptr;
  korvane::HostParts parts{
      .sampling_pass = std::make_shared<CodeEditorInFront>(),
      .sampling_pause = nullptr,
      .device_environment = std::make_unique<TestComputer>(),
      .start_at_login = std::make_unique<StartAtLoginInMemory>(),
      .quit_ready =
          [&quit] {
            emit({{"type", "quit_ready"}});
            if (quit != nullptr) quit->page_ready();
          },
      .secret_store = std::make_unique<korvane::testing::MemorySecretStore>(),
      .web_storage_purge = nullptr,
      .fill_computer_facts = nullptr,
      .shell_extension = {},
  };
  korvane::Host host(std::move(parts));
  korvane::QuitHandshake handshake(korvane::QuitHooks{
      .run_page_script =
          [](std::string_view script) {
            emit({{"type", "script"}, {"code", std::string(script)}});
            return true;
          },
      .start_timer = [&loop](int ms,
                             std::function<void()> fire) { loop.start_timer(ms, std::move(fire)); },
      .end_loop =
          [&loop] {
            emit({{"type", "ended"}});
            loop.end();
          },
  });
  quit = &handshake;
  const korvane::CommandDispatch commands = [&host](std::string_view name,
                                                    std::string_view json_args,
                                                    korvane::CommandBridge::Reply reply) {
    host.bridge().dispatch(name, json_args, std::move(reply));
  };
  const std::string policy = korvane::content_security_policy_header();
  emit({{"type", "ready"},
        {"origin", std::string(korvane::kAppOrigin)},
        {"document", std::string(korvane::kMainWindow.document)}});

  std::string line;
  while (loop.next_line(line)) {
    const auto in = nlohmann::json::parse(line, nullptr, false);
    if (!in.is_object()) continue;
    const std::string type = in.value("type", "");
    if (type == "request") {
      auto out = response_to(in.value("uri", ""), policy);
      out["id"] = in.value("id", 0);
      emit(out);
    } else if (type == "message") {
      korvane::answer_command_message(
          commands, in.value("source", ""), korvane::kAppOrigin, in.value("message", ""),
          [](const korvane::CommandAnswer&, const std::string& envelope) {
            emit({{"type", "post"}, {"text", envelope}});
          });
    } else if (type == "quit") {
      handshake.request(korvane::QuitCause::kTrayQuit);
    }
  }
  return 0;
}

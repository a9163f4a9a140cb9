// Needs kernel32: CreateEventW, ConnectNamedPipe, DisconnectNamedPipe, ReadFile, WriteFile,
// GetOverlappedResult, CancelIoEx, WaitForMultipleObjects, GetNamedPipeClientProcessId.

#include "platform/windows/site_pipe_channel.h"

#include <algorithm>
#include <list>
#include <optional>
#include <vector>

#include "core/monotonic_clock.h"
#include "core/native_messaging.h"
#include "core/site_report.h"
#include "platform/windows/site_pipe.h"
#include "platform/windows/windows_process_tree.h"

namespace korvane {
namespace {

// WaitForMultipleObjects takes 64 handles: the stop and notice events, the listener, and the
// bridges. A user has a bridge per running browser, a handful at most.
constexpr std::size_t kMaxBridges = MAXIMUM_WAIT_OBJECTS - 3;

UniqueKernelHandle make_event(bool manual_reset) {
  return UniqueKernelHandle(::CreateEventW(nullptr, manual_reset, FALSE, nullptr));
}

// One connected bridge with its pending read.
struct Bridge {
  UniqueKernelHandle pipe;
  UniqueKernelHandle event = make_event(true);
  OVERLAPPED read{};
  char buffer[4096];
  std::uint64_t key = 0;
  FrameReader reader;
  // Since when the reader holds the start of a frame whose rest has not come.
  std::optional<std::uint64_t> partial_since_ms;

  bool start_read() {
    read = OVERLAPPED{};
    read.hEvent = event.get();
    if (::ReadFile(pipe.get(), buffer, sizeof(buffer), nullptr, &read)) return true;
    return ::GetLastError() == ERROR_IO_PENDING;
  }
  ~Bridge() {
    if (pipe) {
      ::CancelIoEx(pipe.get(), &read);
      DWORD ignored = 0;
      ::GetOverlappedResult(pipe.get(), &read, &ignored, TRUE);
    }
  }
};

// A notice is a few bytes; a bridge that cannot take them at once is dropped, not waited for.
bool send_notice(HANDLE pipe, bool on) {
  const auto frame = encode_message_frame(sampling_notice(on));
  if (!frame) return false;
  OVERLAPPED write{};
  const auto event = make_event(true);
  write.hEvent = event.get();
  DWORD written = 0;
  if (!::WriteFile(pipe, frame->data(), static_cast<DWORD>(frame->size()), nullptr, &write)) {
    if (::GetLastError() != ERROR_IO_PENDING) return false;
    if (::WaitForSingleObject(event.get(), 1000) != WAIT_OBJECT_0) {
      ::CancelIoEx(pipe, &write);
      ::GetOverlappedResult(pipe, &write, &written, TRUE);
      return false;
    }
  }
  return ::GetOverlappedResult(pipe, &write, &written, FALSE) && written == frame->size();
}

}  // namespace

Result<std::unique_ptr<SitePipeChannel>> SitePipeChannel::open(
    std::shared_ptr<SiteReports> reports) {
  using R = Result<std::unique_ptr<SitePipeChannel>>;
  auto sid = current_user_sid();
  if (!sid) return R::failure(sid.error());
  auto first = create_site_pipe_instance(sid.value(), true);
  if (!first)
    return R::failure("another companion has the browser extension's pipe (" + first.error() + ")");
  auto stop = make_event(true);
  auto notice = make_event(false);
  if (!stop || !notice) return R::failure("cannot make an event");
  return R::success(std::make_unique<SitePipeChannel>(Key{}, std::move(sid).value(),
                                                      std::move(first).value(), std::move(stop),
                                                      std::move(notice), std::move(reports)));
}

SitePipeChannel::SitePipeChannel(Key, std::wstring sid, UniqueKernelHandle first,
                                 UniqueKernelHandle stop, UniqueKernelHandle notice,
                                 std::shared_ptr<SiteReports> reports)
    : sid_(std::move(sid)),
      first_(std::move(first)),
      stop_(std::move(stop)),
      notice_(std::move(notice)),
      reports_(std::move(reports)),
      thread_([this] { run(); }) {}

SitePipeChannel::~SitePipeChannel() {
  ::SetEvent(stop_.get());
  thread_.join();
}

void SitePipeChannel::set_sampling(bool on) {
  if (sampling_.exchange(on) == on) return;
  ::SetEvent(notice_.get());
}

void SitePipeChannel::run() {
  std::list<Bridge> bridges;
  bool told = false;
  UniqueKernelHandle listener = std::move(first_);
  const auto listen_event = make_event(true);
  OVERLAPPED connect{};
  bool listening = false;

  auto listen = [&] {
    if (!listener) {
      // With none of its instances open the name is free for anyone: the new instance claims it
      // as the first, which fails when someone else took it meanwhile instead of joining theirs.
      auto made = create_site_pipe_instance(sid_, bridges.empty());
      if (!made) return;
      listener = std::move(made).value();
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      connect = OVERLAPPED{};
      connect.hEvent = listen_event.get();
      ::ResetEvent(listen_event.get());
      const bool at_once = ::ConnectNamedPipe(listener.get(), &connect);
      const auto error = at_once ? ERROR_SUCCESS : ::GetLastError();
      if (at_once || error == ERROR_PIPE_CONNECTED) ::SetEvent(listen_event.get());
      if (at_once || error == ERROR_PIPE_CONNECTED || error == ERROR_IO_PENDING) {
        listening = true;
        return;
      }
      // A client that came and went (ERROR_NO_DATA) leaves the instance to be disconnected. It
      // is kept, not closed: closing the last instance would leave the name free for anyone.
      ::DisconnectNamedPipe(listener.get());
    }
  };
  auto drop = [&](std::list<Bridge>::iterator at) {
    reports_->disconnect(at->key);
    return bridges.erase(at);
  };

  listen();
  for (;;) {
    std::vector<HANDLE> handles{stop_.get(), notice_.get(), listen_event.get()};
    DWORD timeout = listening ? INFINITE : 5000;
    const auto now = monotonic_ms();
    for (auto& bridge : bridges) {
      handles.push_back(bridge.event.get());
      if (!bridge.partial_since_ms) continue;
      const auto due = *bridge.partial_since_ms + kPartialFrameMs;
      timeout = std::min<DWORD>(timeout, due > now ? static_cast<DWORD>(due - now) : 0);
    }
    const DWORD woke = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                                FALSE, timeout);
    if (woke == WAIT_OBJECT_0) break;
    if (!listening) listen();

    if (woke == WAIT_OBJECT_0 + 2 && listening) {
      DWORD ignored = 0;
      const bool connected = ::GetOverlappedResult(listener.get(), &connect, &ignored, FALSE) ||
                             ::GetLastError() == ERROR_PIPE_CONNECTED;
      listening = false;
      if (connected) {
        // The oldest goes first: a browser that restarted has left its earlier bridge behind.
        if (bridges.size() >= kMaxBridges) drop(bridges.begin());
        ULONG client = 0;
        ::GetNamedPipeClientProcessId(listener.get(), &client);
        auto& bridge = bridges.emplace_back();
        bridge.pipe = std::move(listener);
        bridge.key = reports_->connect(windows_reporting_browser(client));
        if (!bridge.start_read() || (told && !send_notice(bridge.pipe.get(), true)))
          drop(std::prev(bridges.end()));
      } else {
        // The instance is kept for the next client, so the name stays the companion's.
        ::DisconnectNamedPipe(listener.get());
      }
      listen();
    }

    if (woke >= WAIT_OBJECT_0 + 3 && woke < WAIT_OBJECT_0 + handles.size()) {
      auto at = std::next(bridges.begin(), static_cast<std::ptrdiff_t>(woke - WAIT_OBJECT_0 - 3));
      DWORD read = 0;
      if (!::GetOverlappedResult(at->pipe.get(), &at->read, &read, FALSE) || read == 0) {
        drop(at);
      } else {
        at->reader.feed(std::string_view(at->buffer, read));
        bool bad = false;
        for (;;) {
          auto item = at->reader.next_message();
          if (std::holds_alternative<FrameReader::NeedMore>(item)) break;
          const auto* json = std::get_if<nlohmann::json>(&item);
          const auto message = json ? parse_extension_message(*json)
                                    : Result<ExtensionMessage>::failure("bad frame");
          if (!message) {
            bad = true;
            break;
          }
          if (message.value().kind == ExtensionMessage::Kind::kSite && told)
            reports_->report(at->key, message.value().report);
        }
        if (!at->reader.finish())
          at->partial_since_ms.reset();
        else if (!at->partial_since_ms)
          at->partial_since_ms = monotonic_ms();
        // The bridge checks what it forwards; anything else on the pipe is not a bridge.
        if (bad || !at->start_read()) drop(at);
      }
    }

    // A bridge writes each frame whole; one that stops halfway is not a bridge that works.
    const auto swept = monotonic_ms();
    for (auto at = bridges.begin(); at != bridges.end();) {
      const auto since = at->partial_since_ms;
      at = since && swept - *since >= kPartialFrameMs ? drop(at) : std::next(at);
    }

    const bool on = sampling_.load();
    if (on != told) {
      told = on;
      reports_->clear_reports();
      for (auto at = bridges.begin(); at != bridges.end();)
        at = send_notice(at->pipe.get(), on) ? std::next(at) : drop(at);
    }
  }
  if (listener && listening) {
    ::CancelIoEx(listener.get(), &connect);
    DWORD ignored = 0;
    ::GetOverlappedResult(listener.get(), &connect, &ignored, TRUE);
  }
  while (!bridges.empty()) drop(bridges.begin());
}

}  // namespace korvane

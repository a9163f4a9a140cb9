// Needs kernel32: CreateEventW, ConnectNamedPipe, DisconnectNamedPipe, ReadFile, WriteFile,
// GetOverlappedResult, CancelIoEx, WaitForMultipleObjects, GetNamedPipeClientProcessId.

#include "site/windows/pipe_channel.h"

#include <algorithm>
#include <list>
#include <optional>
#include <vector>

#include "core/monotonic_clock.h"
#include "site/companion_end.h"
#include "site/windows/process_tree.h"
#include "site/windows/site_pipe.h"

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
  CompanionEnd::Bridge key = 0;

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
bool send_notice(HANDLE pipe, const std::string& frame) {
  OVERLAPPED write{};
  const auto event = make_event(true);
  write.hEvent = event.get();
  DWORD written = 0;
  if (!::WriteFile(pipe, frame.data(), static_cast<DWORD>(frame.size()), nullptr, &write)) {
    if (::GetLastError() != ERROR_IO_PENDING) return false;
    if (::WaitForSingleObject(event.get(), 1000) != WAIT_OBJECT_0) {
      ::CancelIoEx(pipe, &write);
      ::GetOverlappedResult(pipe, &write, &written, TRUE);
      return false;
    }
  }
  return ::GetOverlappedResult(pipe, &write, &written, FALSE) && written == frame.size();
}

}  // namespace

Result<std::unique_ptr<PipeChannel>> PipeChannel::open(std::shared_ptr<LatestReports> reports) {
  using R = Result<std::unique_ptr<PipeChannel>>;
  auto sid = current_user_sid();
  if (!sid) return R::failure(sid.error());
  auto first = create_site_pipe_instance(sid.value(), true);
  if (!first)
    return R::failure("another companion has the browser extension's pipe (" + first.error() + ")");
  auto stop = make_event(true);
  auto notice = make_event(false);
  if (!stop || !notice) return R::failure("cannot make an event");
  return R::success(std::make_unique<PipeChannel>(Key{}, std::move(sid).value(),
                                                  std::move(first).value(), std::move(stop),
                                                  std::move(notice), std::move(reports)));
}

PipeChannel::PipeChannel(Key, std::wstring sid, UniqueKernelHandle first, UniqueKernelHandle stop,
                         UniqueKernelHandle notice, std::shared_ptr<LatestReports> reports)
    : sid_(std::move(sid)),
      first_(std::move(first)),
      stop_(std::move(stop)),
      notice_(std::move(notice)),
      reports_(std::move(reports)),
      thread_([this] { run(); }) {}

PipeChannel::~PipeChannel() {
  ::SetEvent(stop_.get());
  thread_.join();
}

void PipeChannel::set_sampling(bool on) {
  if (sampling_.exchange(on) == on) return;
  ::SetEvent(notice_.get());
}

void PipeChannel::run() {
  std::list<Bridge> bridges;  // oldest first, as end knows them
  CompanionEnd end(reports_, kMaxBridges);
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
    end.disconnect(at->key);
    return bridges.erase(at);
  };
  auto close = [&bridges](CompanionEnd::Bridge key) {
    std::erase_if(bridges, [key](const Bridge& bridge) { return bridge.key == key; });
  };

  listen();
  for (;;) {
    std::vector<HANDLE> handles{stop_.get(), notice_.get(), listen_event.get()};
    DWORD timeout = listening ? INFINITE : 5000;
    const auto now = monotonic_ms();
    for (auto& bridge : bridges) handles.push_back(bridge.event.get());
    if (const auto wait = end.wait_ms(now))
      timeout = std::min<DWORD>(timeout, static_cast<DWORD>(*wait));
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
        ULONG client = 0;
        ::GetNamedPipeClientProcessId(listener.get(), &client);
        const auto admitted = end.connect(windows_reporting_browser(client));
        if (admitted.dropped) close(*admitted.dropped);
        auto& bridge = bridges.emplace_back();
        bridge.pipe = std::move(listener);
        bridge.key = admitted.bridge;
        if (!bridge.start_read() ||
            (admitted.notice && !send_notice(bridge.pipe.get(), *admitted.notice)))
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
        if (!end.receive(at->key, std::string_view(at->buffer, read), monotonic_ms()) ||
            !at->start_read())
          drop(at);
      }
    }

    for (const auto key : end.stalled(monotonic_ms())) close(key);

    if (const auto notice = end.sampling(sampling_.load()))
      for (auto at = bridges.begin(); at != bridges.end();)
        at = send_notice(at->pipe.get(), *notice) ? std::next(at) : drop(at);
  }
  if (listener && listening) {
    ::CancelIoEx(listener.get(), &connect);
    DWORD ignored = 0;
    ::GetOverlappedResult(listener.get(), &connect, &ignored, TRUE);
  }
  while (!bridges.empty()) drop(bridges.begin());
}

}  // namespace korvane

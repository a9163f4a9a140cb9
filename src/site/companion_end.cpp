#include "site/companion_end.h"

#include <algorithm>
#include <variant>

#include "site/messages.h"

namespace korvane {
namespace {

std::optional<std::string> notice_frame(bool on) {
  return encode_message_frame(sampling_notice(on));
}

}  // namespace

CompanionEnd::CompanionEnd(std::shared_ptr<LatestReports> reports, std::size_t max_bridges)
    : reports_(std::move(reports)), max_bridges_(std::max<std::size_t>(max_bridges, 1)) {}

CompanionEnd::Admitted CompanionEnd::connect(const ReportingBrowser& browser) {
  Admitted admitted;
  if (bridges_.size() >= max_bridges_) {
    admitted.dropped = bridges_.begin()->first;
    disconnect(*admitted.dropped);
  }
  admitted.bridge = reports_->connect(browser);
  bridges_.emplace(admitted.bridge, State{});
  if (told_) admitted.notice = notice_frame(true);
  return admitted;
}

bool CompanionEnd::receive(Bridge bridge, std::string_view bytes, std::uint64_t now_ms) {
  const auto found = bridges_.find(bridge);
  if (found == bridges_.end()) return false;
  auto& state = found->second;
  state.reader.feed(bytes);
  for (;;) {
    auto item = state.reader.next_message();
    if (std::holds_alternative<FrameReader::NeedMore>(item)) break;
    const auto* json = std::get_if<nlohmann::json>(&item);
    const auto message =
        json ? parse_extension_message(*json) : Result<ExtensionMessage>::failure("bad frame");
    // The bridge checks what it forwards; anything else on the channel is not a bridge.
    if (!message) {
      disconnect(bridge);
      return false;
    }
    // Before the notice the bridge forwards nothing; what comes then is from an earlier run.
    if (message.value().kind == ExtensionMessage::Kind::kSite && told_)
      reports_->report(bridge, message.value().report);
  }
  if (!state.reader.finish())
    state.partial_since_ms.reset();
  else if (!state.partial_since_ms)
    state.partial_since_ms = now_ms;
  return true;
}

void CompanionEnd::disconnect(Bridge bridge) {
  if (bridges_.erase(bridge) > 0) reports_->disconnect(bridge);
}

std::optional<std::string> CompanionEnd::sampling(bool on) {
  if (on == told_) return std::nullopt;
  told_ = on;
  reports_->clear_reports();
  return notice_frame(on);
}

std::vector<CompanionEnd::Bridge> CompanionEnd::stalled(std::uint64_t now_ms) {
  std::vector<Bridge> gone;
  for (const auto& [bridge, state] : bridges_) {
    const auto since = state.partial_since_ms;
    if (since && now_ms - *since >= kPartialFrameMs) gone.push_back(bridge);
  }
  for (const auto bridge : gone) disconnect(bridge);
  return gone;
}

std::optional<std::uint64_t> CompanionEnd::wait_ms(std::uint64_t now_ms) const {
  std::optional<std::uint64_t> wait;
  for (const auto& [bridge, state] : bridges_) {
    if (!state.partial_since_ms) continue;
    const auto due = *state.partial_since_ms + kPartialFrameMs;
    const std::uint64_t left = due > now_ms ? due - now_ms : 0;
    wait = wait ? std::min(*wait, left) : left;
  }
  return wait;
}

}  // namespace korvane

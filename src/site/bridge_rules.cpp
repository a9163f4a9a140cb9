#include "site/bridge_rules.h"

namespace korvane {

void BridgeRules::forward(Output& out, std::uint64_t now_ms) {
  if (!sampling_ || !latest_) return;
  out.to_companion.push_back(site_report_to_json(*latest_));
  last_sent_ms_ = now_ms;
}

BridgeRules::Output BridgeRules::from_extension(const FrameReader::Item& item,
                                                std::uint64_t now_ms) {
  Output out;
  // Whatever the refused frame said, the page it came from is not the latest report's any more:
  // from now until the next good report no site is known, and the companion hears so at once.
  auto refuse = [&](std::string_view why) {
    out.to_extension.push_back(error_message(why));
    out.errors.push_back("korvane site bridge: " + std::string(why));
    latest_ = SiteReport{};
    forward(out, now_ms);
  };
  if (const auto* error = std::get_if<FrameError>(&item)) {
    refuse(frame_error_text(*error));
    return out;
  }
  const auto* body = std::get_if<std::string>(&item);
  if (!body) return out;
  const auto parsed = parse_frame_body(*body);
  if (const auto* error = std::get_if<FrameError>(&parsed)) {
    refuse(frame_error_text(*error));
    return out;
  }
  const auto message = parse_extension_message(std::get<nlohmann::json>(parsed));
  if (!message) {
    refuse(message.error());
    return out;
  }
  if (message.value().kind == ExtensionMessage::Kind::kSite) latest_ = message.value().report;
  // A keep-alive confirms the latest report; either way the companion hears it now.
  forward(out, now_ms);
  return out;
}

BridgeRules::Output BridgeRules::from_companion(const nlohmann::json& message) {
  Output out;
  const auto on = parse_sampling_notice(message);
  if (!on) {
    out.errors.push_back("korvane site bridge: the companion sent something other than a notice");
    return out;
  }
  if (*on == sampling_) return out;
  out.to_extension.push_back(sampling_notice(*on));
  sampling_ = *on;
  // The extension reports afresh after "sampling"; an older report must not count meanwhile.
  latest_.reset();
  return out;
}

BridgeRules::Output BridgeRules::companion_lost() {
  Output out;
  if (sampling_) out.to_extension.push_back(sampling_notice(false));
  sampling_ = false;
  latest_.reset();
  return out;
}

BridgeRules::Output BridgeRules::tick(std::uint64_t now_ms) {
  Output out;
  if (sampling_ && latest_ && now_ms - last_sent_ms_ >= kRepeatMs) forward(out, now_ms);
  return out;
}

std::optional<std::uint64_t> BridgeRules::wait_ms(std::uint64_t now_ms) const {
  if (!sampling_ || !latest_) return std::nullopt;
  const auto due = last_sent_ms_ + kRepeatMs;
  return due > now_ms ? due - now_ms : 0;
}

}  // namespace korvane

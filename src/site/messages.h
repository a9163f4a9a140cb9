#pragma once

// The messages of the browser extension, its bridge and the companion. The extension reports,
// for the active tab of its browser's focused window, the page's domain (its URL's host name,
// "host" in the messages) and the first segment of its path, or that there is no site to report;
// the companion tells the bridge, and the bridge the extension, whether it is sampling. Nothing
// else travels.
//
//   extension -> bridge -> companion   {"type":"site","focused":B,"host":H|null,"section":S|null}
//                                      {"type":"keepalive"}
//   companion -> bridge -> extension   {"type":"sampling","on":B}
//   bridge -> extension                {"type":"error","error":TEXT}

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "toolkit/result.h"

namespace korvane {

inline constexpr std::size_t kMaxDomainBytes = 253;
inline constexpr std::size_t kMaxSectionBytes = 255;

struct SiteReport {
  // A window of this browser has the focus. Without it the report names no site in front.
  bool focused = false;
  // nullopt: no site (a private window, a page that is not on the web, no tab).
  std::optional<std::string> domain;
  // With a domain only; "" for the site's start page.
  std::optional<std::string> section;

  friend bool operator==(const SiteReport&, const SiteReport&) = default;
};

struct ExtensionMessage {
  enum class Kind { kSite, kKeepAlive };
  Kind kind = Kind::kKeepAlive;
  SiteReport report;  // kSite only
};

// A message of the extension (or the bridge's forward of one), checked field by field: a domain
// of host-name characters only, a section without '/', '?' or '#', each within its length limit.
// The error text says what was wrong.
Result<ExtensionMessage> parse_extension_message(const nlohmann::json& message);

nlohmann::json site_report_to_json(const SiteReport& report);
nlohmann::json keep_alive_message();
nlohmann::json sampling_notice(bool on);
nlohmann::json error_message(std::string_view text);

// The on/off of a sampling notice; nullopt for any other message.
std::optional<bool> parse_sampling_notice(const nlohmann::json& message);

}  // namespace korvane

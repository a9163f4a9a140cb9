#include "site/messages.h"

#include <algorithm>

namespace korvane {
namespace {

using Json = nlohmann::json;

// URL host names come lower-cased and in their ASCII (punycode) form; an IPv6 address keeps its
// brackets.
bool is_domain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
}

// A path segment as a URL gives it: printable ASCII, percent-escaped beyond that.
bool is_section_char(char c) {
  return c > ' ' && c < 0x7f && c != '/' && c != '?' && c != '#';
}

Result<std::optional<std::string>> optional_text(const Json& message, const char* key) {
  using R = Result<std::optional<std::string>>;
  const auto found = message.find(key);
  if (found == message.end()) return R::failure(std::string(key) + " is missing");
  if (found->is_null()) return R::success(std::nullopt);
  if (!found->is_string()) return R::failure(std::string(key) + " must be a string or null");
  return R::success(found->get<std::string>());
}

}  // namespace

Result<ExtensionMessage> parse_extension_message(const Json& message) {
  using R = Result<ExtensionMessage>;
  if (!message.is_object()) return R::failure("message is not a JSON object");
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return R::failure("type must be a string");
  if (*type == "keepalive") return R::success({ExtensionMessage::Kind::kKeepAlive, SiteReport{}});
  if (*type != "site") return R::failure("unknown message type: " + type->get<std::string>());

  const auto focused = message.find("focused");
  if (focused == message.end() || !focused->is_boolean())
    return R::failure("focused must be true or false");
  auto domain = optional_text(message, "host");
  if (!domain) return R::failure(domain.error());
  auto section = optional_text(message, "section");
  if (!section) return R::failure(section.error());

  SiteReport report;
  report.focused = focused->get<bool>();
  if (const auto& d = domain.value()) {
    if (d->empty() || d->size() > kMaxDomainBytes || !std::ranges::all_of(*d, is_domain_char))
      return R::failure("host is not a host name");
    if (!section.value()) return R::failure("a host needs a section (\"\" for the start page)");
    const auto& s = *section.value();
    if (s.size() > kMaxSectionBytes || !std::ranges::all_of(s, is_section_char))
      return R::failure("section is not one segment of a path");
    report.domain = *d;
    report.section = s;
  } else if (section.value()) {
    return R::failure("a section needs a host");
  }
  return R::success({ExtensionMessage::Kind::kSite, std::move(report)});
}

Json site_report_to_json(const SiteReport& report) {
  Json out = {
      {"type", "site"}, {"focused", report.focused}, {"host", nullptr}, {"section", nullptr}};
  if (report.domain) out["host"] = *report.domain;
  if (report.section) out["section"] = *report.section;
  return out;
}

Json keep_alive_message() {
  return {{"type", "keepalive"}};
}

Json sampling_notice(bool on) {
  return {{"type", "sampling"}, {"on", on}};
}

Json error_message(std::string_view text) {
  return {{"type", "error"}, {"error", std::string(text)}};
}

std::optional<bool> parse_sampling_notice(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto type = message.find("type");
  const auto on = message.find("on");
  if (type == message.end() || *type != "sampling" || on == message.end() || !on->is_boolean())
    return std::nullopt;
  return on->get<bool>();
}

}  // namespace korvane

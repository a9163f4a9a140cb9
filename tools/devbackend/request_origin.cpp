#include "request_origin.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace korvane {
namespace {

// The companion's web views. Fixed: their local storage is keyed by these.
constexpr std::array<std::string_view, 2> kAppOrigins = {"app://main", "https://korvane.localhost"};

bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.size() <= 5 && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

struct Authority {
  std::string_view host;
  std::string_view port;  // empty when none is written
  bool valid = false;
};

// "host[:port]" with an IPv6 host in brackets.
Authority split_authority(std::string_view text) {
  Authority out;
  std::size_t host_end = 0;
  if (!text.empty() && text.front() == '[') {
    host_end = text.find(']');
    if (host_end == std::string_view::npos) return out;
    ++host_end;
  } else {
    host_end = std::min(text.find(':'), text.size());
  }
  out.host = text.substr(0, host_end);
  const std::string_view rest = text.substr(host_end);
  if (!rest.empty()) {
    if (rest.front() != ':' || !all_digits(rest.substr(1))) return out;
    out.port = rest.substr(1);
  }
  out.valid = !out.host.empty();
  return out;
}

// The authority of an http or https URL; empty for any other text.
std::string_view http_authority(std::string_view url) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (url.size() > scheme.size() && same_letters(url.substr(0, scheme.size()), scheme)) {
      const std::string_view rest = url.substr(scheme.size());
      return rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    }
  }
  return {};
}

}  // namespace

bool is_loopback_name(std::string_view host) {
  return host == "127.0.0.1" || same_letters(host, "localhost") || host == "[::1]";
}

bool host_is_this_server(std::string_view host_header, int port) {
  const Authority authority = split_authority(host_header);
  if (!authority.valid || !is_loopback_name(authority.host)) return false;
  // Without a port the client asked for the scheme's default, which is never ours.
  return !authority.port.empty() && std::stoi(std::string(authority.port)) == port;
}

bool origin_is_allowed(std::string_view origin) {
  if (std::any_of(kAppOrigins.begin(), kAppOrigins.end(),
                  [origin](std::string_view own) { return same_letters(origin, own); })) {
    return true;
  }
  const std::string_view authority_text = http_authority(origin);
  // An origin is scheme and authority only.
  if (authority_text.empty() || authority_text.size() != origin.size() - origin.find("//") - 2) {
    return false;
  }
  const Authority authority = split_authority(authority_text);
  return authority.valid && is_loopback_name(authority.host);
}

bool is_loopback_url(std::string_view url) {
  const Authority authority = split_authority(http_authority(url));
  return authority.valid && is_loopback_name(authority.host);
}

}  // namespace korvane

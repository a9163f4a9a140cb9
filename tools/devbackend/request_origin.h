// Which callers the backend answers. It listens on the loopback interface only, but every web
// page the user has open can still send requests there, and a page whose name is rebound to
// 127.0.0.1 can also read the answers unless the server checks the name it was asked by.
#pragma once

#include <string_view>

namespace korvane {

// 127.0.0.1, localhost or ::1 (as "[::1]" in a Host header or URL), letter case ignored.
bool is_loopback_name(std::string_view host);

// A Host header that names this server: a loopback name with exactly `port`.
bool host_is_this_server(std::string_view host_header, int port);

// An Origin whose pages may call the backend: the companion's own (app://main on Linux,
// https://korvane.localhost on Windows) and pages served from a loopback address.
bool origin_is_allowed(std::string_view origin);

// An http or https URL whose host is a loopback name ("http://127.0.0.1:54321/x"); one with
// user information ("http://127.0.0.1@example.com") is not.
bool is_loopback_url(std::string_view url);

}  // namespace korvane

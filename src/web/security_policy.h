#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// One directive of the UI document's content security policy.
struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

// Origin of the local development backend the build admits (the KORVANE_DEV_BACKEND_URL build
// setting).
std::string_view dev_backend_origin();

// The directives in the order they are rendered.
std::vector<CspDirective> content_security_policy();

// The whole policy as one header value: directives joined by "; ", sources by single spaces.
std::string content_security_policy_header();

}  // namespace korvane

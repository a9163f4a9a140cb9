#include "web/security_policy.h"

#ifndef KORVANE_DEV_BACKEND_URL
#error "KORVANE_DEV_BACKEND_URL must be defined by the build"
#endif

namespace korvane {

std::string_view dev_backend_origin() {
  return KORVANE_DEV_BACKEND_URL;
}

std::vector<CspDirective> content_security_policy() {
  return {
      {"default-src", {"'self'"}},
      // The shell's command channel: its ipc: scheme and the plain-HTTP origin under the loopback
      // host name that some web views use instead; then the backend provider and the local
      // development backend.
      {"connect-src",
       {"'self'", "ipc:", "http://ipc.localhost", "https://*.supabase.co",
        std::string(dev_backend_origin())}},
      {"img-src", {"'self'", "data:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'", "data:"}},
  };
}

std::string content_security_policy_header() {
  std::string header;
  for (const CspDirective& directive : content_security_policy()) {
    if (!header.empty()) header += "; ";
    header += directive.name;
    for (const std::string& source : directive.sources) {
      header += ' ';
      header += source;
    }
  }
  return header;
}

}  // namespace korvane

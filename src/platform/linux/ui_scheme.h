#pragma once

#include <webkit2/webkit2.h>

#include <span>
#include <string>

#include "embedded_files.h"

namespace korvane {

struct UiResponse {
  int status;  // 200 or 404
  const EmbeddedFile* file;  // null unless 200
};

// Which embedded file answers app://HOST/PATH: only the app host, the path without its leading
// slash ("/" is index.html); everything else is 404.
UiResponse resolve_ui_request(std::span<const EmbeddedFile> files, std::string_view host,
                              std::string_view path);

// Serves the embedded files on the app scheme of the context: each expanded as the web view
// reads it, with its content type and the given Content-Security-Policy header on every answer.
// The files must outlive the context.
void register_ui_scheme(WebKitWebContext* context, std::span<const EmbeddedFile> files,
                        std::string content_security_policy);

}  // namespace korvane

// Needs WebKitGTK 4.1 (custom URI schemes), GIO's zlib decompressor and libsoup 3 headers.

#include "ui_scheme.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <memory>

#include "app_origin.h"
#include "gobject_ptr.h"
#include "mime_type.h"

namespace korvane {
namespace {

struct SchemeData {
  std::span<const EmbeddedFile> files;
  std::string content_security_policy;
};

constexpr std::string_view kNotFound = "not found";

GObjectPtr<GInputStream> expanding_stream(const EmbeddedFile& file) {
  GObjectPtr<GInputStream> packed(g_memory_input_stream_new_from_data(
      file.data, static_cast<gssize>(file.compressed_size), nullptr));
  GObjectPtr<GZlibDecompressor> zlib(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB));
  return GObjectPtr<GInputStream>(
      g_converter_input_stream_new(packed.get(), G_CONVERTER(zlib.get())));
}

void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, int status,
            std::string_view content_type, const std::string& csp) {
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream, length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers replace the response's own, content type included: without it here the web view
  // takes the style sheet for an unknown type and drops it.
  soup_message_headers_set_content_type(headers, type.c_str(), nullptr);
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // Takes ownership of the headers.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* data = static_cast<const SchemeData*>(user_data);
  GCharPtr host;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr)) {
    if (g_uri_get_host(parsed) != nullptr) host.reset(g_strdup(g_uri_get_host(parsed)));
    g_uri_unref(parsed);
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const UiResponse answer =
      resolve_ui_request(data->files, host ? host.get() : "", path != nullptr ? path : "");
  if (answer.file == nullptr) {
    GObjectPtr<GInputStream> body(
        g_memory_input_stream_new_from_data(kNotFound.data(), kNotFound.size(), nullptr));
    finish(request, body.get(), static_cast<gint64>(kNotFound.size()), answer.status, "text/plain",
           data->content_security_policy);
    return;
  }
  const auto stream = expanding_stream(*answer.file);
  finish(request, stream.get(), static_cast<gint64>(answer.file->size), 200,
         mime_type_for_path(answer.file->path), data->content_security_policy);
}

}  // namespace

void register_ui_scheme(WebKitWebContext* context, std::span<const EmbeddedFile> files,
                        std::string content_security_policy) {
  // The context owns the data from here on and frees it through the destroy notify.
  auto* data =
      std::make_unique<SchemeData>(SchemeData{files, std::move(content_security_policy)}).release();
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, data, [](gpointer p) {
    std::unique_ptr<SchemeData>(static_cast<SchemeData*>(p));
  });
}

}  // namespace korvane

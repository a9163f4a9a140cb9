#include "app_origin.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "mime_type.h"

namespace korvane {
namespace {

TEST(AppOrigin, OnlyExactlyTheAppOriginCounts) {
  const struct {
    const char* uri;
    bool app;
  } cases[] = {
      {"app://main/index.html", true},
      {"app://main/", true},
      {"app://main/fonts/sora.woff2?v=2#x", true},
      {"app://main:8080/index.html", false},
      {"app://user@main/index.html", false},
      {"app://mainx/index.html", false},
      {"app://other/index.html", false},
      {"http://main/index.html", false},
      {"https://main/index.html", false},
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
      {"app:main/index.html", false},
      {"", false},
      {"not a uri at all", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_app_origin_uri(c.uri), c.app) << c.uri;
    EXPECT_EQ(navigation_allowed(c.uri, false), c.app) << c.uri;
    EXPECT_FALSE(navigation_allowed(c.uri, true)) << "new window for " << c.uri;
  }
}

constexpr unsigned char kBytes[] = {0};
constexpr std::array<EmbeddedFile, 3> kFiles{{
    {"index.html", kBytes, 1, 1},
    {"app.js", kBytes, 1, 1},
    {"fonts/sora-700.woff2", kBytes, 1, 1},
}};

TEST(AppOrigin, RequestsResolveToEmbeddedFilesOnTheAppHostOnly) {
  const struct {
    const char* host;
    const char* path;
    const char* file;  // null: 404
  } cases[] = {
      {"main", "/", "index.html"},
      {"main", "/index.html", "index.html"},
      {"main", "/fonts/sora-700.woff2", "fonts/sora-700.woff2"},
      {"main", "/missing.js", nullptr},
      {"main", "/../index.html", nullptr},
      {"main", "//index.html", nullptr},
      {"main", "/Index.html", nullptr},
      {"main", "", nullptr},
      {"main", "index.html", nullptr},
      {"other", "/index.html", nullptr},
      {"", "/index.html", nullptr},
  };
  for (const auto& c : cases) {
    const UiResponse answer = resolve_ui_request(kFiles, c.host, c.path);
    if (c.file == nullptr) {
      EXPECT_EQ(answer.status, 404) << c.host << c.path;
      EXPECT_EQ(answer.file, nullptr) << c.host << c.path;
    } else {
      EXPECT_EQ(answer.status, 200) << c.host << c.path;
      ASSERT_NE(answer.file, nullptr) << c.host << c.path;
      EXPECT_EQ(answer.file->path, c.file);
    }
  }
}

TEST(MimeType, ModulesFontsAndPagesGetTheTypesTheWebViewAccepts) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"index.html", "text/html"},
      {"app.js", "text/javascript"},
      {"chunk.MJS", "text/javascript"},
      {"styles.css", "text/css"},
      {"fonts/manrope-500.woff2", "font/woff2"},
      {"fonts/manrope-500.woff", "font/woff"},
      {"icon.svg", "image/svg+xml"},
      {"icon.PNG", "image/png"},
      {"app.js.map", "application/json"},
      {"README", "application/octet-stream"},
      {"js", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for_path(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace korvane

#include "core/app_config.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(ContentSecurityPolicy, RendersEveryDirectiveAsOneHeaderValue) {
  const std::string expected =
      "default-src 'self'; "
      "connect-src 'self' ipc: http://ipc.localhost https://*.supabase.co " +
      std::string(dev_backend_origin()) +
      "; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:";
  EXPECT_EQ(content_security_policy_header(), expected);
}

TEST(ContentSecurityPolicy, AdmitsNoScriptSourceBeyondTheAppOrigin) {
  for (const CspDirective& directive : content_security_policy()) {
    EXPECT_NE(directive.name, "script-src");
    for (const std::string& source : directive.sources) {
      EXPECT_NE(source, "*") << directive.name;
      EXPECT_NE(source, "'unsafe-eval'") << directive.name;
      EXPECT_EQ(source.find_first_of("; "), std::string::npos) << directive.name;
    }
  }
}

}  // namespace
}  // namespace korvane

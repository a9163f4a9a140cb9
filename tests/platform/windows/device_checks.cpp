// device_info through the host's own bridge, with COMPUTERNAME as Wine sets it and as this
// program sets it: non-ASCII, empty, longer than a first guess of the buffer, not valid UTF-16,
// unset.

#include <windows.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "check.h"
#include "core/answer_at_once.h"
#include "core/host.h"
#include "platform/windows/windows_device_environment.h"
#include "platform/windows/windows_shell.h"
#include "system/windows/wide_text.h"

namespace korvane::wine_test {
namespace {

using testing::answer_at_once;

struct NameCase {
  const char* what;
  std::optional<std::wstring> value;  // nullopt: the variable is removed
  std::string wanted;                 // UTF-8
};

std::string device_info_of(const Host& host) {
  const CommandAnswer answer = answer_at_once(host.bridge(), "device_info", "{}");
  return answer.ok ? answer.text : "error: " + answer.text;
}

std::string record(const std::string& name) {
  return nlohmann::ordered_json{{"platform", "windows"}, {"name", name}}.dump();
}

}  // namespace
}  // namespace korvane::wine_test

int wmain() {
  using namespace korvane;
  using namespace korvane::wine_test;
  Checks checks;
  auto parts = windows_host_parts();
  if (!parts) return checks.abort("the host services come up");
  const Host host(std::move(parts).value());

  const std::optional<std::wstring> from_wine = environment_variable(L"COMPUTERNAME");
  checks.expect(from_wine && !from_wine->empty(), "Wine sets COMPUTERNAME");
  checks.equal("the name Wine set, unchanged", device_info_of(host),
               record(to_utf8(from_wine.value_or(L""))));

  const NameCase cases[] = {
      {"non-ASCII letters arrive intact", L"B\u00fcro-PC \u6771\u4eac \U0001F600",
       "B\xc3\xbcro-PC \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80"},
      {"blanks and case are kept", L"  mixed Case  ", "  mixed Case  "},
      {"an empty value is answered as it is", L"", ""},
      {"a name longer than the first buffer", std::wstring(700, L'N'), std::string(700, 'N')},
      {"a lone surrogate is not valid Unicode", std::wstring(L"PC-") + wchar_t(0xD800),
       "Windows PC"},
      {"unset", std::nullopt, "Windows PC"},
  };
  for (const NameCase& name : cases) {
    SetEnvironmentVariableW(L"COMPUTERNAME", name.value ? name.value->c_str() : nullptr);
    checks.equal(name.what, device_info_of(host), record(name.wanted));
  }
  return checks.finish();
}

// The secret commands against the real Credential Manager of the Wine prefix: through the
// host's own bridge, with the credential looked at directly through CredReadW as another
// program sees it, and a secret longer than one credential holds.

#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

#include <nlohmann/json.hpp>
#include <string>

#include "check.h"
#include "core/host.h"
#include "platform/windows/credential_manager_store.h"
#include "platform/windows/windows_shell.h"

namespace korvane::wine_test {
namespace {

constexpr char kName[] = "korvane-desktop-auth";

std::string dispatch(const Host& host, std::string_view command, const nlohmann::json& args) {
  const CommandAnswer answer = host.bridge().dispatch(command, args.dump());
  return (answer.ok ? "" : "error: ") + answer.text;
}

// What CredReadW finds under a target: the blob's bytes, or "<none>" when it finds nothing.
std::string credential_blob(const std::wstring& target) {
  CREDENTIALW* credential = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential))
    return GetLastError() == ERROR_NOT_FOUND ? "<none>" : "<error>";
  std::string blob(reinterpret_cast<const char*>(credential->CredentialBlob),
                   credential->CredentialBlobSize);
  CredFree(credential);
  return blob;
}

void check_commands_through_bridge(Checks& checks) {
  auto parts = windows_host_parts();
  if (!checks.expect(parts.ok(), "the host services come up")) return;
  const Host host(std::move(parts).value());
  const CredentialManagerStore store;
  const std::wstring target = store.target(kName, 0, 0);
  const std::string session = "{\"access_token\":\"a.b.c\",\"refresh_token\":\"r-\xc3\xbc\"}";

  checks.equal("nothing stored reads as null", dispatch(host, "read_secret", {{"name", kName}}),
               "null");
  checks.equal("write answers null",
               dispatch(host, "write_secret", {{"name", kName}, {"value", session}}), "null");
  checks.equal("CredReadW finds the entry written", credential_blob(target), "1/1\n" + session);
  checks.equal("read answers what was written", dispatch(host, "read_secret", {{"name", kName}}),
               nlohmann::json(session).dump());
  checks.equal("delete answers null", dispatch(host, "delete_secret", {{"name", kName}}), "null");
  checks.equal("the entry is gone for CredReadW", credential_blob(target), "<none>");
  checks.equal("read answers null after delete", dispatch(host, "read_secret", {{"name", kName}}),
               "null");
  checks.equal("deleting nothing answers null", dispatch(host, "delete_secret", {{"name", kName}}),
               "null");
  checks.equal("a foreign name is an argument error",
               dispatch(host, "read_secret", {{"name", "other"}}),
               "error: invalid args `name` for command `read_secret`: no secret of this app is "
               "called \"other\"");
}

void check_long_secrets(Checks& checks) {
  CredentialManagerStore store(L"KorvaneChecks/");
  std::string long_value;
  for (int i = 0; long_value.size() < 9000; ++i)
    long_value += "\xc3\xa9t\xc3\xa9-" + std::to_string(i);

  checks.expect(store.write_now(kName, long_value).ok(), "a 9000-byte secret is stored");
  const auto read = store.read_now(kName);
  checks.expect(read.ok() && read.value() == long_value, "and read back whole");
  checks.expect(credential_blob(store.target(kName, 3, 1)) != "<none>", "in four credentials");

  checks.expect(store.write_now(kName, "short").ok(), "a short one replaces it");
  checks.equal("the later pieces are gone", credential_blob(store.target(kName, 1, 1)), "<none>");
  const auto short_read = store.read_now(kName);
  checks.equal("the short one reads back",
               short_read.ok() && short_read.value() ? *short_read.value() : "<none>", "short");

  store.write_now(kName, long_value);
  CredDeleteW(store.target(kName, 2, 1).c_str(), CRED_TYPE_GENERIC, 0);
  const auto torn = store.read_now(kName);
  checks.expect(!torn.ok() && torn.error().find("KorvaneChecks/korvane-desktop-auth#1.2") !=
                                  std::string::npos,
                "a lost piece is an error naming it", torn.ok() ? "ok" : torn.error());

  checks.expect(store.remove_now(kName).ok(), "remove succeeds");
  bool none_left = true;
  for (int generation = 0; generation <= 2; ++generation)
    for (int piece = 0; piece < 8; ++piece)
      none_left = none_left && credential_blob(store.target(kName, piece, generation)) == "<none>";
  checks.expect(none_left, "no piece is left");
}

}  // namespace
}  // namespace korvane::wine_test

int wmain() {
  korvane::wine_test::Checks checks;
  korvane::wine_test::check_commands_through_bridge(checks);
  korvane::wine_test::check_long_secrets(checks);
  return checks.finish();
}

// The secret commands against the real Credential Manager of the Wine prefix: through the
// host's own bridge, with the credential looked at directly through CredReadW as another
// program sees it, a secret longer than one credential holds, credentials of earlier versions,
// and two companions of one user at once (copies of this program taking the lock).

#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "check.h"
#include "child_process.h"
#include "core/answer_at_once.h"
#include "core/host.h"
#include "platform/windows/credential_manager_store.h"
#include "platform/windows/windows_shell.h"

namespace korvane::wine_test {
namespace {

using testing::answer_at_once;

using std::chrono::milliseconds;

constexpr char kName[] = "korvane-desktop-auth";
constexpr wchar_t kPrefix[] = L"KorvaneChecks/";
// The lock CredentialManagerStore(kPrefix) takes.
constexpr wchar_t kLockName[] = L"Local\\KorvaneChecks/credentials";
constexpr wchar_t kHoldLockFlag[] = L"--hold-lock";
constexpr wchar_t kAbandonLockFlag[] = L"--abandon-lock";
constexpr wchar_t kRenewFlag[] = L"--renew";
constexpr wchar_t kLockHeldEvent[] = L"Local\\KorvaneChecksLockHeld";
constexpr wchar_t kLetGoEvent[] = L"Local\\KorvaneChecksLetGo";
constexpr int kRenewals = 40;

std::string dispatch(const Host& host, std::string_view command, const nlohmann::json& args) {
  const CommandAnswer answer = answer_at_once(host.bridge(), command, args.dump());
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

// Writes a credential as another program (or an earlier version) would.
bool write_credential(const std::wstring& target, const std::string& bytes) {
  std::string blob = bytes;
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = const_cast<wchar_t*>(target.c_str());
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = reinterpret_cast<BYTE*>(blob.data());
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  return CredWriteW(&credential, 0) != FALSE;
}

std::string read_text(CredentialManagerStore& store) {
  const auto read = store.read_now(kName);
  if (!read.ok()) return "error: " + read.error();
  return read.value() ? *read.value() : "<none>";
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
  const std::string blob = credential_blob(target);
  checks.expect(blob.rfind("1/1/" + std::to_string(session.size()) + "/", 0) == 0 &&
                    blob.ends_with("\n" + session),
                "CredReadW finds the entry written, under its length and check", blob);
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
  CredentialManagerStore store(kPrefix);
  std::string long_value;
  for (int i = 0; long_value.size() < 9000; ++i)
    long_value += "\xc3\xa9t\xc3\xa9-" + std::to_string(i);

  checks.expect(store.write_now(kName, long_value).ok(), "a 9000-byte secret is stored");
  const auto read = store.read_now(kName);
  checks.expect(read.ok() && read.value() == long_value, "and read back whole");
  checks.expect(credential_blob(store.target(kName, 3, 1)) != "<none>", "in four credentials");
  checks.equal("a piece holds 2560 bytes",
               std::to_string(credential_blob(store.target(kName, 1, 1)).size()), "2560");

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

void check_earlier_layout_and_mixed_pieces(Checks& checks) {
  CredentialManagerStore store(kPrefix);
  write_credential(store.target(kName, 0, 0), "2/1\nfirst-");
  write_credential(store.target(kName, 1, 1), "second");
  checks.equal("a credential of the earlier layout reads", read_text(store), "first-second");
  checks.expect(store.write_now(kName, std::string(6000, 'n')).ok(), "and is replaced");
  checks.equal("its piece is gone", credential_blob(store.target(kName, 1, 1)), "<none>");

  // What a write stopped part-way over the live pieces would leave.
  write_credential(store.target(kName, 1, 2), std::string(2560, 'x'));
  const std::string mixed = read_text(store);
  checks.expect(mixed.starts_with("error: refused: ") &&
                    mixed.find("do not belong together") != std::string::npos,
                "mixed pieces read as not readable, never as a secret", mixed.substr(0, 160));
  store.remove_now(kName);
}

// The copies of this program that play a second companion.
int hold_lock() {
  const UniqueKernelHandle lock(CreateMutexW(nullptr, FALSE, kLockName));
  const UniqueKernelHandle held(CreateEventW(nullptr, TRUE, FALSE, kLockHeldEvent));
  const UniqueKernelHandle let_go(CreateEventW(nullptr, TRUE, FALSE, kLetGoEvent));
  if (!lock || !held || !let_go || WaitForSingleObject(lock.get(), 10000) != WAIT_OBJECT_0)
    return 2;
  SetEvent(held.get());
  const DWORD told = WaitForSingleObject(let_go.get(), 60000);
  ReleaseMutex(lock.get());
  return told == WAIT_OBJECT_0 ? 0 : 3;
}

int abandon_lock() {
  const HANDLE lock = CreateMutexW(nullptr, FALSE, kLockName);
  if (lock == nullptr || WaitForSingleObject(lock, 10000) != WAIT_OBJECT_0) return 2;
  // Ends holding it, as a companion that crashes mid-write does.
  ExitProcess(0);
}

std::string renewal(char who, int round) {
  std::string value(1, who);
  value.append(std::to_string(round)).push_back(':');
  value.resize(6000, who);
  return value;
}

// A value renewal() makes, whoever made it.
bool is_some_renewal(const std::string& value) {
  const std::size_t colon = value.find(':');
  if (value.empty() || colon == std::string::npos) return false;
  int round = 0;
  const auto parsed = std::from_chars(value.data() + 1, value.data() + colon, round);
  return parsed.ec == std::errc{} && value == renewal(value[0], round);
}

// A renewal that met the other companion's lock for longer than the store waits is answered
// "busy", as it may be on a loaded machine; the page tries again later, and so does this.
bool renew(CredentialManagerStore& store, const std::string& value) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const auto written = store.write_now(kName, value);
    if (written.ok()) return true;
    if (written.error().find("is busy") == std::string::npos) return false;
  }
  return false;
}

int renew_in_a_loop() {
  CredentialManagerStore store(kPrefix);
  for (int round = 0; round < kRenewals; ++round) {
    if (!renew(store, renewal('a', round))) return 2;
  }
  return 0;
}

void check_the_lock(Checks& checks) {
  CredentialManagerStore store(kPrefix);
  const std::wstring self = quoted(own_path());

  std::optional<ChildProcess> holder = start_process(self + L" " + kHoldLockFlag);
  const UniqueKernelHandle held(CreateEventW(nullptr, TRUE, FALSE, kLockHeldEvent));
  const UniqueKernelHandle let_go(CreateEventW(nullptr, TRUE, FALSE, kLetGoEvent));
  if (checks.expect(holder && WaitForSingleObject(held.get(), 20000) == WAIT_OBJECT_0,
                    "another companion takes the lock")) {
    const auto busy = store.write_now(kName, "while held");
    checks.expect(!busy.ok() && busy.error().starts_with("refused: ") &&
                      busy.error().find("busy") != std::string::npos,
                  "a write while it holds the lock answers busy", busy.ok() ? "ok" : busy.error());
    SetEvent(let_go.get());
    checks.expect(holder->exit_code_within(milliseconds(20000)) == 0u, "it lets go");
    checks.expect(store.write_now(kName, "after").ok(), "then the write goes through");
  }

  std::optional<ChildProcess> crashing = start_process(self + L" " + kAbandonLockFlag);
  checks.expect(crashing && crashing->exit_code_within(milliseconds(20000)) == 0u,
                "a companion ends holding the lock");
  checks.expect(store.write_now(kName, "after a crash").ok(), "the lock it left is taken over");

  std::optional<ChildProcess> other = start_process(self + L" " + kRenewFlag);
  bool every_read_whole = true;
  std::string seen;
  for (int round = 0; round < kRenewals; ++round) {
    every_read_whole = renew(store, renewal('b', round)) && every_read_whole;
    const std::string read = read_text(store);
    if (!is_some_renewal(read)) {
      every_read_whole = false;
      seen = read.substr(0, 120);
    }
  }
  checks.expect(other && other->exit_code_within(milliseconds(60000)) == 0u,
                "another companion renews the sign-in at the same time");
  checks.expect(every_read_whole, "every write goes through and every read is one whole secret",
                seen);
  checks.expect(is_some_renewal(read_text(store)), "the last one written reads back whole");
  int pieces_left = 0;
  for (int generation = 0; generation <= 2; ++generation)
    for (int piece = 1; piece < 8; ++piece)
      pieces_left += credential_blob(store.target(kName, piece, generation)) != "<none>" ? 1 : 0;
  checks.equal("only the live secret's pieces are left", std::to_string(pieces_left), "2");
  store.remove_now(kName);
}

}  // namespace
}  // namespace korvane::wine_test

int wmain(int argc, wchar_t** argv) {
  using namespace korvane::wine_test;
  const std::wstring flag = argc > 1 ? argv[1] : L"";
  if (flag == kHoldLockFlag) return hold_lock();
  if (flag == kAbandonLockFlag) return abandon_lock();
  if (flag == kRenewFlag) return renew_in_a_loop();
  Checks checks;
  check_commands_through_bridge(checks);
  check_long_secrets(checks);
  check_earlier_layout_and_mixed_pieces(checks);
  check_the_lock(checks);
  return checks.finish();
}

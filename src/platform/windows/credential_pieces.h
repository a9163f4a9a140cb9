#pragma once

// A secret longer than one credential holds, kept in pieces. Free of Win32: the credentials are
// reached through CredentialApi, which the Credential Manager store fills with CredReadW,
// CredWriteW and CredDeleteW, and tests with a fake.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/result.h"

namespace korvane {

// One credential's bytes under a target name (UTF-8).
class CredentialApi {
 public:
  virtual ~CredentialApi() = default;
  // Absent when there is no such credential.
  virtual Result<std::optional<std::string>> read(const std::string& target) = 0;
  virtual Status<> write(const std::string& target, std::string_view bytes) = 0;
  // Absence is fine.
  virtual Status<> remove(const std::string& target) = 0;
};

// The bytes one piece holds: CRED_MAX_CREDENTIAL_BLOB_SIZE as every Windows version takes it
// (later versions take 2560).
inline constexpr std::size_t kCredentialBytes = 512;

// The credential `<prefix><name>` (the head) holds the number of pieces, a slash, the pieces'
// generation, a line break and the first piece; `<prefix><name>#<generation>.1`, `.2` ... hold
// the others. A write puts its pieces under the generation the head does not name, and the head
// last, so a write that fails part-way leaves the old head with its own pieces, whole. A head
// of earlier versions ("<count>\n", pieces `#1`, `#2` ...) is read as generation 0.
class CredentialPieces {
 public:
  CredentialPieces(CredentialApi& api, std::string prefix);

  Result<std::optional<std::string>> read(std::string_view name);
  Status<> write(std::string_view name, std::string_view value);
  Status<> remove(std::string_view name);

  // The target name of one piece; piece 0 is the head, whatever the generation.
  std::string target(std::string_view name, int piece, int generation) const;

 private:
  struct Head {
    int count;
    int generation;
    std::string first;
  };
  // Absent when there is no head; an error when it is unreadable.
  Result<std::optional<Head>> read_head(std::string_view name);
  Status<> remove_pieces(std::string_view name, int generation, int from);

  CredentialApi& api_;
  std::string prefix_;
};

}  // namespace korvane

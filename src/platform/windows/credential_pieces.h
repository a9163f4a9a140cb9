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
  // Absent when there is no such credential; an error when the system cannot read it.
  virtual Result<std::optional<std::string>> read(const std::string& target) = 0;
  virtual Status<> write(const std::string& target, std::string_view bytes) = 0;
  // Whether there was such a credential; absence is no error.
  virtual Result<bool> remove(const std::string& target) = 0;
};

// The bytes one piece holds: CRED_MAX_CREDENTIAL_BLOB_SIZE as Microsoft documents it, 5*512.
inline constexpr std::size_t kCredentialBytes = 5 * 512;
// The pieces of earlier versions held 512 bytes; they are still read.
inline constexpr std::size_t kEarlierCredentialBytes = 512;

// The credential `<prefix><name>` (the head) holds the number of pieces, the pieces'
// generation, the secret's length in bytes and its check (16 hex digits), separated by
// slashes, then a line break and the first piece: "2/1/3100/89ab...\n...". `<prefix><name>#<g>.1`,
// `.2` ... hold the others. A write puts its pieces under a generation the head does not name,
// and the head last, so a write that fails part-way leaves the old head with its own pieces,
// whole. A read whose pieces do not add up to the head's length and check answers an error,
// never another secret. Heads of earlier versions are read as they were written, without the
// check: "<count>/<generation>\n", and "<count>\n" with pieces `#1`, `#2` ... (generation 0).
class CredentialPieces {
 public:
  CredentialPieces(CredentialApi& api, std::string prefix);

  Result<std::optional<std::string>> read(std::string_view name);
  Status<> write(std::string_view name, std::string_view value);
  Status<> remove(std::string_view name);

  // The target name of one piece; piece 0 is the head, whatever the generation.
  std::string target(std::string_view name, int piece, int generation) const;

 private:
  Status<> remove_pieces(std::string_view name, int generation, int from, int known);

  CredentialApi& api_;
  std::string prefix_;
};

}  // namespace korvane

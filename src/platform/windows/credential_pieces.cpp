#include "platform/windows/credential_pieces.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "core/secret_store.h"

namespace korvane {
namespace {

// The head's first line ("7/2/16384/0123456789abcdef\n") takes at most this much of its
// credential.
constexpr std::size_t kHeadLineBytes = 32;
// The most pieces a stored secret may have: the longest secret the commands accept in the
// pieces of earlier versions, the smallest there were. Also the bound of a full sweep.
constexpr int kMaxStoredPieces =
    static_cast<int>((kMaxSecretBytes + 8) / kEarlierCredentialBytes) + 1;
constexpr std::size_t kCheckDigits = 16;

static_assert(kHeadLineBytes < kCredentialBytes);

// What a head of this version records of its secret.
struct Check {
  std::size_t length;
  std::string digest;
};

struct Head {
  int count;
  int generation;
  std::optional<Check> check;  // absent in heads of earlier versions
  std::string first;
};

// A whole number from `text`, all of it.
std::optional<int> whole_number(std::string_view text) {
  int value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size())
    return std::nullopt;
  return value;
}

// FNV-1a over the secret, as 16 lower-case hex digits. It tells pieces of two secrets apart;
// it guards against a torn write, not against whoever can write the user's credentials.
std::string digest_of(std::string_view value) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char byte : value) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001b3ULL;
  }
  std::string digits(kCheckDigits, '0');
  for (std::size_t at = kCheckDigits; at-- > 0; hash >>= 4)
    digits[at] = "0123456789abcdef"[hash & 0xF];
  return digits;
}

bool is_digest(std::string_view text) {
  return text.size() == kCheckDigits && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    const std::size_t slash = line.find('/', at);
    fields.push_back(line.substr(at, slash == std::string_view::npos ? line.npos : slash - at));
    if (slash == std::string_view::npos) return fields;
    at = slash + 1;
  }
}

// A head of this version or of an earlier one; nullopt when it is none of them.
std::optional<Head> parse_head(const std::string& head) {
  const std::size_t line = head.find('\n');
  if (line == std::string::npos) return std::nullopt;
  const auto fields = fields_of(std::string_view(head).substr(0, line));
  if (fields.size() != 1 && fields.size() != 2 && fields.size() != 4) return std::nullopt;
  const auto count = whole_number(fields[0]);
  const auto generation = fields.size() == 1 ? std::optional<int>(0) : whole_number(fields[1]);
  if (!count || *count < 1 || *count > kMaxStoredPieces || !generation || *generation < 0 ||
      *generation > 2)
    return std::nullopt;
  Head parsed{*count, *generation, std::nullopt, head.substr(line + 1)};
  if (fields.size() == 4) {
    const auto length = whole_number(fields[2]);
    if (!length || *length < 0 || static_cast<std::size_t>(*length) > kMaxSecretBytes ||
        !is_digest(fields[3]))
      return std::nullopt;
    parsed.check = Check{static_cast<std::size_t>(*length), std::string(fields[3])};
  }
  return parsed;
}

// Overwrites bytes of a secret before their memory goes back to the heap.
void wipe(std::string& bytes) {
  std::fill(bytes.begin(), bytes.end(), '\0');
}

std::string refused(const std::string& what) {
  return secret_failure_text(SecretFailure::kRefused, "the Credential Manager " + what);
}

}  // namespace

CredentialPieces::CredentialPieces(CredentialApi& api, std::string prefix)
    : api_(api), prefix_(std::move(prefix)) {}

std::string CredentialPieces::target(std::string_view name, int piece, int generation) const {
  std::string target = prefix_ + std::string(name);
  if (piece == 0) return target;
  target += "#";
  if (generation > 0) target += std::to_string(generation) + ".";
  return target + std::to_string(piece);
}

Result<std::optional<std::string>> CredentialPieces::read(std::string_view name) {
  using Answer = Result<std::optional<std::string>>;
  const std::string head_target = target(name, 0, 0);
  auto stored = api_.read(head_target);
  if (!stored) return Answer::failure(stored.error());
  if (!stored.value()) return Answer::success(std::nullopt);
  auto head = parse_head(*stored.value());
  wipe(*stored.value());
  if (!head) return Answer::failure(refused("holds an unreadable " + head_target));
  std::string value = std::move(head->first);
  for (int piece = 1; piece < head->count; ++piece) {
    const std::string piece_target = target(name, piece, head->generation);
    auto more = api_.read(piece_target);
    if (!more || !more.value()) {
      wipe(value);
      if (!more) return more;
      return Answer::failure(refused("has lost " + piece_target));
    }
    value += *more.value();
    wipe(*more.value());
  }
  if (head->check &&
      (value.size() != head->check->length || digest_of(value) != head->check->digest)) {
    wipe(value);
    return Answer::failure(
        refused("holds pieces of " + head_target + " that do not belong together"));
  }
  return Answer::success(std::move(value));
}

Status<> CredentialPieces::write(std::string_view name, std::string_view value) {
  auto stored = api_.read(target(name, 0, 0));
  // The head that cannot be read may be the live one: guessing its generation could write
  // over the pieces it names.
  if (!stored) return Status<>::failure(stored.error());
  // A head that is there but makes no sense names no piece that anything reads.
  std::optional<Head> old;
  if (stored.value()) {
    old = parse_head(*stored.value());
    wipe(*stored.value());
    if (old) wipe(old->first);
  }
  const int generation = old && old->generation == 1 ? 2 : 1;

  const std::size_t first_bytes = std::min(value.size(), kCredentialBytes - kHeadLineBytes);
  std::vector<std::string_view> rest;
  for (std::size_t at = first_bytes; at < value.size(); at += kCredentialBytes)
    rest.push_back(value.substr(at, kCredentialBytes));
  const int count = 1 + static_cast<int>(rest.size());
  for (int piece = 1; piece < count; ++piece) {
    if (auto written = api_.write(target(name, piece, generation), rest[piece - 1]); !written)
      return written;
  }
  std::string head = std::to_string(count) + "/" + std::to_string(generation) + "/" +
                     std::to_string(value.size()) + "/" + digest_of(value) + "\n" +
                     std::string(value.substr(0, first_bytes));
  auto written = api_.write(target(name, 0, 0), head);
  wipe(head);
  if (!written) return written;
  // What the head no longer names: the old head's pieces, any left by a write that failed
  // part-way (under the third generation, or under this one past its count). A write puts its
  // pieces in order, so such leftovers run from the first without a gap and end at the first
  // one missing.
  for (int other = 0; other <= 2; ++other) {
    if (other == generation) continue;
    const int known = old && old->generation == other ? old->count : 1;
    if (auto removed = remove_pieces(name, other, 1, known); !removed) return removed;
  }
  return remove_pieces(name, generation, count, count);
}

Status<> CredentialPieces::remove(std::string_view name) {
  // The head first: without it the others are never read.
  if (auto removed = api_.remove(target(name, 0, 0)); !removed)
    return Status<>::failure(removed.error());
  // Every piece any version may have left, gaps and all: no byte of the secret stays behind.
  for (int generation = 0; generation <= 2; ++generation) {
    if (auto removed = remove_pieces(name, generation, 1, kMaxStoredPieces + 1); !removed)
      return removed;
  }
  return ok_status();
}

// Removes the pieces of one generation from `from` on: every one below `known`, then on until
// the first that is missing.
Status<> CredentialPieces::remove_pieces(std::string_view name, int generation, int from,
                                         int known) {
  for (int piece = from; piece <= kMaxStoredPieces; ++piece) {
    auto removed = api_.remove(target(name, piece, generation));
    if (!removed) return Status<>::failure(removed.error());
    if (!removed.value() && piece >= known) break;
  }
  return ok_status();
}

}  // namespace korvane

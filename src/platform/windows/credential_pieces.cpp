#include "platform/windows/credential_pieces.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "core/secret_store.h"

namespace korvane {
namespace {

// The head's first line ("12/2\n") takes at most this much of its credential.
constexpr std::size_t kCountBytes = 8;
// Enough pieces for the longest secret the commands accept, and the bound of the clean-up.
constexpr int kMaxPieces = static_cast<int>((kMaxSecretBytes + kCountBytes) / kCredentialBytes) + 1;

// A whole number from `text`, all of it.
std::optional<int> whole_number(std::string_view text) {
  int value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size())
    return std::nullopt;
  return value;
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

Result<std::optional<CredentialPieces::Head>> CredentialPieces::read_head(std::string_view name) {
  using Answer = Result<std::optional<Head>>;
  auto stored = api_.read(target(name, 0, 0));
  if (!stored) return Answer::failure(stored.error());
  if (!stored.value()) return Answer::success(std::nullopt);
  const std::string& head = *stored.value();
  const std::size_t line = head.find('\n');
  const std::string_view first_line =
      std::string_view(head).substr(0, line == std::string::npos ? 0 : line);
  const std::size_t slash = first_line.find('/');
  const auto count = whole_number(first_line.substr(0, slash));
  const auto generation = slash == std::string_view::npos
                              ? std::optional<int>(0)
                              : whole_number(first_line.substr(slash + 1));
  if (line == std::string::npos || !count || *count < 1 || *count > kMaxPieces || !generation ||
      *generation < 0 || *generation > 2)
    return Answer::failure(
        secret_failure_text(SecretFailure::kRefused,
                            "the Credential Manager holds an unreadable " + target(name, 0, 0)));
  return Answer::success(Head{*count, *generation, head.substr(line + 1)});
}

Result<std::optional<std::string>> CredentialPieces::read(std::string_view name) {
  using Answer = Result<std::optional<std::string>>;
  auto head = read_head(name);
  if (!head) return Answer::failure(head.error());
  if (!head.value()) return Answer::success(std::nullopt);
  std::string value = head.value()->first;
  for (int piece = 1; piece < head.value()->count; ++piece) {
    const std::string piece_target = target(name, piece, head.value()->generation);
    auto more = api_.read(piece_target);
    if (!more) return more;
    if (!more.value())
      return Answer::failure(secret_failure_text(
          SecretFailure::kRefused, "the Credential Manager has lost " + piece_target));
    value += *more.value();
  }
  return Answer::success(std::move(value));
}

Status<> CredentialPieces::write(std::string_view name, std::string_view value) {
  auto old = read_head(name);
  // An unreadable head is replaced; only its pieces' generation is then unknown.
  const int old_generation = old && old.value() ? old.value()->generation : 0;
  const int generation = old_generation == 1 ? 2 : 1;

  const std::size_t first_bytes = std::min(value.size(), kCredentialBytes - kCountBytes);
  std::vector<std::string_view> rest;
  for (std::size_t at = first_bytes; at < value.size(); at += kCredentialBytes)
    rest.push_back(value.substr(at, kCredentialBytes));
  const int count = 1 + static_cast<int>(rest.size());
  for (int piece = 1; piece < count; ++piece) {
    if (auto written = api_.write(target(name, piece, generation), rest[piece - 1]); !written)
      return written;
  }
  std::string head = std::to_string(count) + "/" + std::to_string(generation) + "\n" +
                     std::string(value.substr(0, first_bytes));
  auto written = api_.write(target(name, 0, 0), head);
  std::fill(head.begin(), head.end(), '\0');
  if (!written) return written;
  // What the head no longer names: the pieces of the other generations, and of this one past
  // its count (left by a longer write that failed part-way).
  for (int other = 0; other <= 2; ++other) {
    if (other == generation) continue;
    if (auto removed = remove_pieces(name, other, 1); !removed) return removed;
  }
  return remove_pieces(name, generation, count);
}

Status<> CredentialPieces::remove(std::string_view name) {
  // The head first: without it the others are never read.
  if (auto removed = api_.remove(target(name, 0, 0)); !removed) return removed;
  for (int generation = 0; generation <= 2; ++generation) {
    if (auto removed = remove_pieces(name, generation, 1); !removed) return removed;
  }
  return ok_status();
}

Status<> CredentialPieces::remove_pieces(std::string_view name, int generation, int from) {
  for (int piece = from; piece <= kMaxPieces; ++piece) {
    if (auto removed = api_.remove(target(name, piece, generation)); !removed) return removed;
  }
  return ok_status();
}

}  // namespace korvane

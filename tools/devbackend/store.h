// The development backend's own database: users, devices, pairing codes, sign-ins, focus
// sessions and their segments. Every time is server time in milliseconds since the Unix epoch,
// handed in by the caller, so the store itself never reads a clock. Not thread-safe: the caller
// serialises access.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite.h"

namespace korvane {

inline constexpr int kSchemaVersion = 1;
inline constexpr std::size_t kPairingCodeLength = 8;
// No 0/O, 1/I/L: a code is read off a screen and typed on a phone.
inline constexpr std::string_view kPairingAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

struct User {
  std::string id;
  std::string email;
  std::optional<std::string> username;
  std::int64_t created_at = 0;
};

enum class PairingState { kPending, kApproved, kDelivered };

struct PairingCode {
  std::string code;
  std::string secret_hash;  // SHA-256 of the secret handed to the companion
  std::string platform;
  std::string name;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  PairingState state = PairingState::kPending;
  std::optional<std::string> user_id;
  std::optional<std::string> device_id;
};

struct Device {
  std::string id;
  std::string user_id;
  std::string platform;
  std::string name;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> linked_at;
  std::optional<std::string> linked_session;
};

struct FocusSession {
  std::string id;
  std::string user_id;
  std::string profile;
  std::int64_t started_at = 0;
  std::int64_t ends_at = 0;
  std::optional<std::int64_t> ended_at;

  bool running_at(std::int64_t now) const { return !ended_at && ends_at > now; }
};

struct Segment {
  std::int64_t start_at = 0;
  std::int64_t end_at = 0;
  std::string state;
  std::string device_id;
};

enum class ApproveOutcome { kApproved, kUnknown, kExpired, kAlreadyApproved };

struct ApproveResult {
  ApproveOutcome outcome = ApproveOutcome::kUnknown;
  std::string device_id;
};

struct RefreshRotation {
  std::string session_id;
  std::string user_id;
};

class Store {
 public:
  // Opens or creates the database and its schema; refuses one of a newer schema version.
  explicit Store(const std::string& path);

  std::optional<std::string> setting(std::string_view key);
  void put_setting(std::string_view key, std::string_view value);

  // Finds the user by e-mail or creates one; a given username replaces the stored one.
  User ensure_user(std::string_view email, const std::optional<std::string>& username,
                   std::int64_t now);
  std::optional<User> find_user(std::string_view id);
  std::optional<User> find_user_by_email(std::string_view email);

  // A new pending code with a fresh random value.
  PairingCode create_pairing_code(std::string_view secret_hash, std::string_view platform,
                                  std::string_view name, std::int64_t now,
                                  std::int64_t lifetime_ms);
  std::optional<PairingCode> find_pairing_code(std::string_view code);
  // Creates the device for the code's computer, owned by `user_id`.
  ApproveResult approve_pairing_code(std::string_view code, std::string_view user_id,
                                     std::int64_t now);
  void mark_pairing_delivered(std::string_view code);
  std::vector<PairingCode> pending_pairing_codes(std::int64_t now);
  // Approvals whose code ran out before `before` without the computer claiming them are undone:
  // the device made for them goes (it never signed in), and so does the code.
  void undo_unclaimed_approvals(std::int64_t before);

  // Sign-in links: only the hash of the hash handed out is kept; each one works once.
  void create_magic_link(std::string_view link_hash, std::string_view user_id,
                         std::int64_t expires_at);
  std::optional<std::string> consume_magic_link(std::string_view link_hash, std::int64_t now);

  std::string create_auth_session(std::string_view user_id, std::int64_t now);
  bool auth_session_active(std::string_view session_id);
  void revoke_auth_session(std::string_view session_id, std::int64_t now);
  // Ends every sign-in of the user except `kept` (empty: none kept).
  void revoke_user_auth_sessions(std::string_view user_id, std::int64_t now,
                                 std::string_view kept = {});
  void add_refresh_token(std::string_view token_hash, std::string_view session_id,
                         std::int64_t now);
  // Retires the old token and stores its successor in one step; nullopt when the old one is
  // unknown, already used, or its session has ended.
  std::optional<RefreshRotation> rotate_refresh_token(std::string_view old_hash,
                                                      std::string_view new_hash, std::int64_t now);

  std::optional<Device> find_device(std::string_view id);
  std::vector<Device> user_devices(std::string_view user_id);
  void link_device(std::string_view device_id, std::string_view auth_session_id, std::int64_t now);
  bool delete_device(std::string_view device_id);

  // Ends whatever runs for the user, then starts the new session.
  FocusSession start_focus_session(std::string_view user_id, std::string_view profile,
                                   std::int64_t now, std::int64_t ends_at);
  std::optional<FocusSession> end_running_session(std::string_view user_id, std::int64_t now);
  std::optional<FocusSession> latest_session(std::string_view user_id);
  std::optional<FocusSession> find_session(std::string_view id);

  // All or nothing: a batch either lands whole or not at all. No second of a session is held
  // twice: a segment takes the time it covers from whatever was stored there before, from any
  // device, and later segments of a batch count as later. Where the stored row is the same
  // device's in the same state, the two become one row (a re-sent open segment grows its row).
  void upsert_segments(std::string_view session_id, std::string_view device_id,
                       const std::vector<Segment>& segments, std::int64_t now);
  std::vector<Segment> session_segments(std::string_view session_id);

 private:
  void create_schema();

  Database db_;
};

}  // namespace korvane

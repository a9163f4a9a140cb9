#include "store.h"

#include <algorithm>
#include <stdexcept>

#include "crypto.h"

namespace korvane {
namespace {

// Runs once, on a database whose version is still 0; without IF NOT EXISTS a second run would
// fail. Deleting a user cascades to everything that references it, and deleting a focus session
// takes its segments. The segments key includes the state, so two rows of one device may start at
// the same instant if their states differ.
constexpr const char* kSchema = R"sql(
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL
);
CREATE TABLE profiles (
  id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  username TEXT
);
CREATE TABLE devices (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  platform TEXT NOT NULL,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  linked_at INTEGER,
  linked_session TEXT
);
CREATE TABLE pairing_codes (
  code TEXT PRIMARY KEY,
  secret_hash BLOB NOT NULL,
  platform TEXT NOT NULL,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('pending', 'approved', 'delivered')),
  user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
  device_id TEXT
);
CREATE TABLE magic_links (
  link_hash BLOB PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL
);
CREATE TABLE auth_sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  revoked_at INTEGER
);
CREATE TABLE refresh_tokens (
  token_hash BLOB PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES auth_sessions(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  used_at INTEGER
);
CREATE TABLE focus_sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  profile TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  ends_at INTEGER NOT NULL,
  ended_at INTEGER
);
CREATE INDEX focus_sessions_by_user ON focus_sessions (user_id, started_at);
-- device_id is not a reference: what a device reported stays with the session after the
-- device is forgotten.
CREATE TABLE segments (
  session_id TEXT NOT NULL REFERENCES focus_sessions(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  start_at INTEGER NOT NULL,
  state TEXT NOT NULL,
  end_at INTEGER NOT NULL,
  received_at INTEGER NOT NULL,
  PRIMARY KEY (session_id, device_id, start_at, state)
);
)sql";

// Run on every open, so that a database made before an index was added gets it too.
constexpr const char* kIndexes = R"sql(
CREATE INDEX IF NOT EXISTS segments_by_end ON segments (session_id, end_at, start_at);
)sql";

// These words must match the CHECK on pairing_codes.state and the literals in the queries below; a
// word outside that list makes the write fail.
std::string pairing_state_text(PairingState state) {
  switch (state) {
    case PairingState::kPending:
      return "pending";
    case PairingState::kApproved:
      return "approved";
    case PairingState::kDelivered:
      return "delivered";
  }
  return "pending";
}

// Unknown text reads as pending; the CHECK on the column keeps such text out of the table.
PairingState pairing_state_from(std::string_view text) {
  if (text == "approved") return PairingState::kApproved;
  if (text == "delivered") return PairingState::kDelivered;
  return PairingState::kPending;
}

// The alphabet has 31 characters and 256 % 31 is 8, so kLimit is 248. Byte 247 gives index 30, the
// last character, while 248 to 255 are dropped; kept, they would make the first eight characters
// come up 9 times in 256 instead of 8.
std::string random_pairing_code() {
  // Rejection sampling keeps every character equally likely.
  constexpr unsigned kLimit = 256 - 256 % kPairingAlphabet.size();
  std::string code;
  // Each round draws 16 bytes for 8 characters, so one is nearly always enough; if too many are
  // dropped, another round fills the rest.
  while (code.size() < kPairingCodeLength) {
    for (const char c : random_bytes(kPairingCodeLength * 2)) {
      // Where char is signed, bytes from 128 up would be negative, turn into huge unsigned values
      // and be dropped, and the remaining 0 to 127 do not divide evenly by 31.
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= kLimit) continue;
      code.push_back(kPairingAlphabet[byte % kPairingAlphabet.size()]);
      if (code.size() == kPairingCodeLength) break;
    }
  }
  return code;
}

// read_pairing fetches by position, so this order and its column numbers must change together. The
// same holds for the device and session lists and their readers.
constexpr const char* kPairingColumns =
    "code, secret_hash, platform, name, created_at, expires_at, state, user_id, device_id";

PairingCode read_pairing(const Statement& row) {
  PairingCode code;
  code.code = row.text(0);
  code.secret_hash = row.blob(1);
  code.platform = row.text(2);
  code.name = row.text(3);
  code.created_at = row.integer(4);
  code.expires_at = row.integer(5);
  code.state = pairing_state_from(row.text(6));
  code.user_id = row.optional_text(7);
  code.device_id = row.optional_text(8);
  return code;
}

constexpr const char* kDeviceColumns =
    "id, user_id, platform, name, created_at, linked_at, linked_session";

Device read_device(const Statement& row) {
  Device device;
  device.id = row.text(0);
  device.user_id = row.text(1);
  device.platform = row.text(2);
  device.name = row.text(3);
  device.created_at = row.integer(4);
  device.linked_at = row.optional_integer(5);
  device.linked_session = row.optional_text(6);
  return device;
}

constexpr const char* kSessionColumns = "id, user_id, profile, started_at, ends_at, ended_at";

FocusSession read_session(const Statement& row) {
  FocusSession session;
  session.id = row.text(0);
  session.user_id = row.text(1);
  session.profile = row.text(2);
  session.started_at = row.integer(3);
  session.ends_at = row.integer(4);
  session.ended_at = row.optional_integer(5);
  return session;
}

// Joins fixed text only; values go in through numbered parameters.
std::string with_columns(const char* columns, const char* rest) {
  return std::string("SELECT ") + columns + " " + rest;
}

}  // namespace

Store::Store(const std::string& path) : db_(path) {
  db_.exec_script("PRAGMA foreign_keys = ON");
  // An in-memory database cannot use a write-ahead log. For a file it lets other connections read
  // while one writes.
  if (path != ":memory:") db_.exec_script("PRAGMA journal_mode = WAL");
  auto version_query = db_.prepare("PRAGMA user_version");
  version_query.step();
  // SQLite reports 0 for a database where user_version was never set, which is how a new file is
  // recognised.
  const auto version = version_query.integer(0);
  if (version > kSchemaVersion) {
    throw std::runtime_error("the database " + path + " was made by a newer version (schema " +
                             std::to_string(version) + ")");
  }
  if (version == 0) create_schema();
  // Has to follow create_schema, since the index needs the segments table to exist.
  db_.exec_script(kIndexes);
}

// The tables and the version number are committed together. If any statement fails, the version
// stays 0 with no tables left behind, and the next open starts over.
void Store::create_schema() {
  Transaction transaction(db_);
  db_.exec_script(kSchema);
  db_.exec_script(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
  transaction.commit();
}

std::optional<std::string> Store::setting(std::string_view key) {
  auto query = db_.prepare("SELECT value FROM settings WHERE key = ?1");
  query.bind(1, key);
  // A missing key gives nullopt, which differs from a key stored with an empty value.
  if (!query.step()) return std::nullopt;
  return query.text(0);
}

void Store::put_setting(std::string_view key, std::string_view value) {
  db_.prepare(
         "INSERT INTO settings (key, value) VALUES (?1, ?2) "
         "ON CONFLICT (key) DO UPDATE SET value = excluded.value")
      .bind(1, key)
      .bind(2, value)
      .run();
}

// The address is compared byte for byte, so two spellings that differ in case are two users unless
// the caller folds them first. The lookup and the insert share one transaction, so two connections
// cannot both find the address free.
User Store::ensure_user(std::string_view email, const std::optional<std::string>& username,
                        std::int64_t now) {
  Transaction transaction(db_);
  auto existing = find_user_by_email(email);
  if (!existing) {
    const std::string id = new_uuid();
    db_.prepare("INSERT INTO users (id, email, created_at) VALUES (?1, ?2, ?3)")
        .bind(1, id)
        .bind(2, email)
        .bind(3, now)
        .run();
    // The profile row is written even without a username, so that the UPDATE below finds a row
    // when a name is given later.
    db_.prepare("INSERT INTO profiles (id, username) VALUES (?1, ?2)")
        .bind(1, id)
        .bind(2, username)
        .run();
  } else if (username) {
    db_.prepare("UPDATE profiles SET username = ?2 WHERE id = ?1")
        .bind(1, existing->id)
        .bind(2, username)
        .run();
  }
  // Read back inside the transaction to return what is stored, including a username the caller did
  // not pass. The row was found or inserted just above, so the result can be dereferenced.
  auto user = find_user_by_email(email);
  transaction.commit();
  return *user;
}

// The LEFT JOIN still returns a user that has no profile row, with the username as nullopt.
std::optional<User> Store::find_user(std::string_view id) {
  auto query = db_.prepare(
      "SELECT u.id, u.email, p.username, u.created_at FROM users u "
      "LEFT JOIN profiles p ON p.id = u.id WHERE u.id = ?1");
  query.bind(1, id);
  if (!query.step()) return std::nullopt;
  return User{query.text(0), query.text(1), query.optional_text(2), query.integer(3)};
}

std::optional<User> Store::find_user_by_email(std::string_view email) {
  auto query = db_.prepare(
      "SELECT u.id, u.email, p.username, u.created_at FROM users u "
      "LEFT JOIN profiles p ON p.id = u.id WHERE u.email = ?1");
  query.bind(1, email);
  if (!query.step()) return std::nullopt;
  return User{query.text(0), query.text(1), query.optional_text(2), query.integer(3)};
}

PairingCode Store::create_pairing_code(std::string_view secret_hash, std::string_view platform,
                                       std::string_view name, std::int64_t now,
                                       std::int64_t lifetime_ms) {
  PairingCode code;
  code.secret_hash = std::string(secret_hash);
  code.platform = std::string(platform);
  code.name = std::string(name);
  code.created_at = now;
  code.expires_at = now + lifetime_ms;
  // An unlinked companion asks for a code every few minutes for as long as it runs; codes and
  // sign-in links an hour past their expiry are of no use to anyone, so they go here.
  constexpr std::int64_t kKeepExpiredMs = 3'600'000;
  // With now at 10,000,000 the cut is 6,400,000: a code that expired at 6,399,999 goes and one at
  // 6,400,000 stays. The state is not looked at, so approved and delivered codes go too.
  db_.prepare("DELETE FROM pairing_codes WHERE expires_at < ?1")
      .bind(1, now - kKeepExpiredMs)
      .run();
  db_.prepare("DELETE FROM magic_links WHERE expires_at < ?1").bind(1, now - kKeepExpiredMs).run();
  // A clash among 31^8 values is rare but not impossible; a few tries settle it.
  for (int attempt = 0;; ++attempt) {
    code.code = random_pairing_code();
    try {
      db_.prepare(
             "INSERT INTO pairing_codes (code, secret_hash, platform, name, created_at, "
             "expires_at, state) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending')")
          .bind(1, code.code)
          .bind_blob(2, code.secret_hash)
          .bind(3, code.platform)
          .bind(4, code.name)
          .bind(5, code.created_at)
          .bind(6, code.expires_at)
          .run();
      return code;
    } catch (const SqliteError& error) {
      // Attempts count from 0, so the ninth clash in a row is passed on to the caller. An error
      // that is not a constraint failure, such as a full disk, is passed on at once.
      if (!error.is_constraint() || attempt >= 8) throw;
    }
  }
}

// Returns the code whatever its state and even after its expiry, so callers have to check both.
std::optional<PairingCode> Store::find_pairing_code(std::string_view code) {
  auto query = db_.prepare(with_columns(kPairingColumns, "FROM pairing_codes WHERE code = ?1"));
  query.bind(1, code);
  if (!query.step()) return std::nullopt;
  return read_pairing(query);
}

// The checks and the writes share one transaction, so two approvals of the same code cannot both
// create a device. The early returns have written nothing, and the rollback they cause only
// releases the lock.
ApproveResult Store::approve_pairing_code(std::string_view code, std::string_view user_id,
                                          std::int64_t now) {
  Transaction transaction(db_);
  const auto pairing = find_pairing_code(code);
  if (!pairing) return {ApproveOutcome::kUnknown, {}};
  // Tested before the expiry, so a code that was approved or delivered and has since expired still
  // reports kAlreadyApproved.
  if (pairing->state != PairingState::kPending) return {ApproveOutcome::kAlreadyApproved, {}};
  // A code is already expired at the instant expires_at; pending_pairing_codes draws the line at
  // the same place.
  if (pairing->expires_at <= now) return {ApproveOutcome::kExpired, {}};
  const std::string device_id = new_uuid();
  // linked_at stays NULL until link_device sets it, and undo_unclaimed_approvals relies on that to
  // recognise a device that was never linked.
  db_.prepare(
         "INSERT INTO devices (id, user_id, platform, name, created_at) "
         "VALUES (?1, ?2, ?3, ?4, ?5)")
      .bind(1, device_id)
      .bind(2, user_id)
      .bind(3, pairing->platform)
      .bind(4, pairing->name)
      .bind(5, now)
      .run();
  db_.prepare(
         "UPDATE pairing_codes SET state = 'approved', user_id = ?2, device_id = ?3 "
         "WHERE code = ?1")
      .bind(1, code)
      .bind(2, user_id)
      .bind(3, device_id)
      .run();
  transaction.commit();
  return {ApproveOutcome::kApproved, device_id};
}

// Does not check the previous state, and an unknown code changes nothing. Once delivered, the code
// is out of reach of undo_unclaimed_approvals.
void Store::mark_pairing_delivered(std::string_view code) {
  db_.prepare("UPDATE pairing_codes SET state = ?2 WHERE code = ?1")
      .bind(1, code)
      .bind(2, pairing_state_text(PairingState::kDelivered))
      .run();
}

std::vector<PairingCode> Store::pending_pairing_codes(std::int64_t now) {
  auto query = db_.prepare(with_columns(
      kPairingColumns,
      "FROM pairing_codes WHERE state = 'pending' AND expires_at > ?1 ORDER BY created_at"));
  query.bind(1, now);
  std::vector<PairingCode> codes;
  while (query.step()) codes.push_back(read_pairing(query));
  return codes;
}

void Store::undo_unclaimed_approvals(std::int64_t before) {
  Transaction transaction(db_);
  // The devices go first, because the subquery finds them through the very codes the next
  // statement deletes. A device that has been linked is spared even if its code was never marked
  // delivered.
  db_.prepare(
         "DELETE FROM devices WHERE linked_at IS NULL AND id IN (SELECT device_id FROM "
         "pairing_codes WHERE state = 'approved' AND expires_at < ?1)")
      .bind(1, before)
      .run();
  db_.prepare("DELETE FROM pairing_codes WHERE state = 'approved' AND expires_at < ?1")
      .bind(1, before)
      .run();
  transaction.commit();
}

void Store::create_magic_link(std::string_view link_hash, std::string_view user_id,
                              std::int64_t expires_at) {
  db_.prepare("INSERT INTO magic_links (link_hash, user_id, expires_at) VALUES (?1, ?2, ?3)")
      .bind_blob(1, link_hash)
      .bind(2, user_id)
      .bind(3, expires_at)
      .run();
}

// Looking up and deleting share one transaction, so a link presented twice at once yields the user
// only once.
std::optional<std::string> Store::consume_magic_link(std::string_view link_hash, std::int64_t now) {
  Transaction transaction(db_);
  auto query = db_.prepare("SELECT user_id, expires_at FROM magic_links WHERE link_hash = ?1");
  query.bind_blob(1, link_hash);
  if (!query.step()) return std::nullopt;
  const std::string user_id = query.text(0);
  const std::int64_t expires_at = query.integer(1);
  // Used or not, a presented link is gone: single use, and an expired one is of no further use.
  db_.prepare("DELETE FROM magic_links WHERE link_hash = ?1").bind_blob(1, link_hash).run();
  // Committed before the expiry test: returning first would roll the delete back and leave the
  // expired link in the table.
  transaction.commit();
  if (expires_at <= now) return std::nullopt;
  return user_id;
}

std::string Store::create_auth_session(std::string_view user_id, std::int64_t now) {
  const std::string id = new_uuid();
  db_.prepare("INSERT INTO auth_sessions (id, user_id, created_at) VALUES (?1, ?2, ?3)")
      .bind(1, id)
      .bind(2, user_id)
      .bind(3, now)
      .run();
  return id;
}

// An unknown session and a revoked one both give false. Sessions have no expiry time of their own.
bool Store::auth_session_active(std::string_view session_id) {
  auto query = db_.prepare("SELECT 1 FROM auth_sessions WHERE id = ?1 AND revoked_at IS NULL");
  query.bind(1, session_id);
  return query.step();
}

// Only a session still active is touched, so revoking again keeps the first time. From then on
// rotate_refresh_token refuses the session's tokens as well.
void Store::revoke_auth_session(std::string_view session_id, std::int64_t now) {
  db_.prepare("UPDATE auth_sessions SET revoked_at = ?2 WHERE id = ?1 AND revoked_at IS NULL")
      .bind(1, session_id)
      .bind(2, now)
      .run();
}

void Store::revoke_user_auth_sessions(std::string_view user_id, std::int64_t now,
                                      std::string_view kept) {
  db_.prepare(
         "UPDATE auth_sessions SET revoked_at = ?2 "
         "WHERE user_id = ?1 AND revoked_at IS NULL AND id <> ?3")
      .bind(1, user_id)
      .bind(2, now)
      .bind(3, kept)
      .run();
}

// An unknown session breaks the foreign key and throws, as does a hash that is already stored.
void Store::add_refresh_token(std::string_view token_hash, std::string_view session_id,
                              std::int64_t now) {
  db_.prepare("INSERT INTO refresh_tokens (token_hash, session_id, created_at) VALUES (?1, ?2, ?3)")
      .bind_blob(1, token_hash)
      .bind(2, session_id)
      .bind(3, now)
      .run();
}

std::optional<RefreshRotation> Store::rotate_refresh_token(std::string_view old_hash,
                                                           std::string_view new_hash,
                                                           std::int64_t now) {
  Transaction transaction(db_);
  auto query = db_.prepare(
      "SELECT r.session_id, s.user_id FROM refresh_tokens r "
      "JOIN auth_sessions s ON s.id = r.session_id "
      "WHERE r.token_hash = ?1 AND r.used_at IS NULL AND s.revoked_at IS NULL");
  query.bind_blob(1, old_hash);
  if (!query.step()) return std::nullopt;
  RefreshRotation rotation{query.text(0), query.text(1)};
  // The old row is marked, not deleted. A second use of the same token fails the used_at test in
  // the query above and gets nullopt.
  db_.prepare("UPDATE refresh_tokens SET used_at = ?2 WHERE token_hash = ?1")
      .bind_blob(1, old_hash)
      .bind(2, now)
      .run();
  // If storing the new token throws, the mark on the old one is rolled back too, so the client can
  // still use the token it holds.
  add_refresh_token(new_hash, rotation.session_id, now);
  transaction.commit();
  return rotation;
}

std::optional<Device> Store::find_device(std::string_view id) {
  auto query = db_.prepare(with_columns(kDeviceColumns, "FROM devices WHERE id = ?1"));
  query.bind(1, id);
  if (!query.step()) return std::nullopt;
  return read_device(query);
}

std::vector<Device> Store::user_devices(std::string_view user_id) {
  auto query = db_.prepare(
      with_columns(kDeviceColumns, "FROM devices WHERE user_id = ?1 ORDER BY created_at"));
  query.bind(1, user_id);
  std::vector<Device> devices;
  while (query.step()) devices.push_back(read_device(query));
  return devices;
}

// Linking again overwrites both the time and the session. An unknown device changes nothing and
// raises no error.
void Store::link_device(std::string_view device_id, std::string_view auth_session_id,
                        std::int64_t now) {
  db_.prepare("UPDATE devices SET linked_at = ?2, linked_session = ?3 WHERE id = ?1")
      .bind(1, device_id)
      .bind(2, now)
      .bind(3, auth_session_id)
      .run();
}

// The sign-in named in linked_session is not revoked here; a caller that wants it ended must do
// that separately.
bool Store::delete_device(std::string_view device_id) {
  db_.prepare("DELETE FROM devices WHERE id = ?1").bind(1, device_id).run();
  // Holds the count of the latest write on the connection, so it must be read before any other
  // statement writes. Rows removed by cascades are not counted.
  return db_.changes() > 0;
}

FocusSession Store::start_focus_session(std::string_view user_id, std::string_view profile,
                                        std::int64_t now, std::int64_t ends_at) {
  Transaction transaction(db_);
  // The old session ends at the same instant the new one starts. If the insert below fails, the
  // rollback leaves the old one running.
  end_running_session(user_id, now);
  FocusSession session{new_uuid(), std::string(user_id), std::string(profile), now, ends_at, {}};
  db_.prepare(
         "INSERT INTO focus_sessions (id, user_id, profile, started_at, ends_at) "
         "VALUES (?1, ?2, ?3, ?4, ?5)")
      .bind(1, session.id)
      .bind(2, session.user_id)
      .bind(3, session.profile)
      .bind(4, session.started_at)
      .bind(5, session.ends_at)
      .run();
  transaction.commit();
  return session;
}

// Looking at the latest session is enough as long as sessions begin through start_focus_session,
// which ends the one before. A session that simply ran out is not running: with ends_at 5000 and
// now 5000 the result is nullopt and ended_at stays NULL.
std::optional<FocusSession> Store::end_running_session(std::string_view user_id, std::int64_t now) {
  auto latest = latest_session(user_id);
  if (!latest || !latest->running_at(now)) return std::nullopt;
  db_.prepare("UPDATE focus_sessions SET ended_at = ?2 WHERE id = ?1")
      .bind(1, latest->id)
      .bind(2, now)
      .run();
  // Brings the copy read before the UPDATE in line with the row.
  latest->ended_at = now;
  return latest;
}

// Two sessions can start in the same millisecond, for instance when one replaces another at once;
// the higher rowid then picks the one inserted later.
std::optional<FocusSession> Store::latest_session(std::string_view user_id) {
  auto query = db_.prepare(with_columns(
      kSessionColumns,
      "FROM focus_sessions WHERE user_id = ?1 ORDER BY started_at DESC, rowid DESC LIMIT 1"));
  query.bind(1, user_id);
  if (!query.step()) return std::nullopt;
  return read_session(query);
}

// Finds a session of any user, so a caller acting for one user has to compare user_id itself.
std::optional<FocusSession> Store::find_session(std::string_view id) {
  auto query = db_.prepare(with_columns(kSessionColumns, "FROM focus_sessions WHERE id = ?1"));
  query.bind(1, id);
  if (!query.step()) return std::nullopt;
  return read_session(query);
}

// Each segment first collects the stored rows it overlaps, then deletes them, puts back the parts
// outside its span, and is stored last. If the phone holds 0 to 100 and the laptop reports 40 to
// 60, the result is phone 0 to 40, laptop 40 to 60 and phone 60 to 100.
void Store::upsert_segments(std::string_view session_id, std::string_view device_id,
                            const std::vector<Segment>& segments, std::int64_t now) {
  Transaction transaction(db_);
  // Half-open spans: a segment of zero length overlaps nothing, so the zero-length segment a
  // timeline opens with stays beside the one of another state that starts at the same instant.
  // Stored rows of some length never overlap, so in the order of their ends their starts rise
  // as well: the walk stops at the first such row that starts at or after the new end, and a
  // push that extends the timeline reads one or two rows instead of the whole session.
  // Zero-length rows may lie inside others and are only passed over.
  auto overlapping = db_.prepare(
      "SELECT device_id, start_at, state, end_at FROM segments "
      "WHERE session_id = ?1 AND end_at > ?2 ORDER BY end_at, start_at");
  auto remove = db_.prepare(
      "DELETE FROM segments WHERE session_id = ?1 AND device_id = ?2 AND start_at = ?3 "
      "AND state = ?4");
  // A conflict is left only with a zero-length row where the new one starts; the longer wins.
  auto insert = db_.prepare(
      "INSERT INTO segments (session_id, device_id, start_at, state, end_at, received_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
      "ON CONFLICT (session_id, device_id, start_at, state) "
      "DO UPDATE SET end_at = max(end_at, excluded.end_at), received_at = excluded.received_at");
  // Every write goes through here, so the parts kept of an older row also get the received_at of
  // this push.
  const auto put = [&](std::string_view device, std::int64_t start, std::int64_t end,
                       std::string_view state) {
    insert.reset();
    insert.bind(1, session_id)
        .bind(2, device)
        .bind(3, start)
        .bind(4, state)
        .bind(5, end)
        .bind(6, now)
        .run();
  };
  for (const auto& incoming : segments) {
    std::int64_t start = incoming.start_at;
    std::int64_t end = incoming.end_at;
    // The walk below may have stopped in the middle of its rows, so the query must be reset before
    // it can be bound again. Running it anew for each segment also lets it see what earlier ones
    // of the batch stored.
    overlapping.reset();
    overlapping.bind(1, session_id).bind(2, start);
    // The rows are gathered before anything is changed, because deleting and inserting in a table
    // while a query walks it can alter what the query returns.
    std::vector<Segment> overlapped;
    // A segment of zero length skips the walk and goes straight to the insert. The bound is
    // strict, so a row ending exactly at start is not touched.
    while (end > start && overlapping.step()) {
      // For a new span of 10 to 20 and stored rows 15 to 18, 20 to 20, 20 to 30 and 30 to 40, the
      // first is collected, the second passed over, and the third ends the walk before the fourth
      // is read.
      if (overlapping.integer(1) >= end) {
        if (overlapping.integer(3) > overlapping.integer(1)) break;
        continue;
      }
      // Segment starts with its two times, while the query returns device, start, state, end;
      // hence the mixed column numbers.
      overlapped.push_back({overlapping.integer(1), overlapping.integer(3), overlapping.text(2),
                            overlapping.text(0)});
    }
    // The later report wins the time it covers; what an earlier one holds outside it stays.
    // Stored rows never overlap, so the parts kept never meet another row.
    for (const auto& old : overlapped) {
      // The old row goes whole. A zero-length row strictly inside the new span and of another
      // device or state has no part outside it, so nothing of it is put back.
      remove.reset();
      remove.bind(1, session_id).bind(2, old.device_id).bind(3, old.start_at).bind(4, old.state);
      remove.run();
      if (old.device_id == device_id && old.state == incoming.state) {
        // The same run seen again (the open segment re-sent, a batch sent again): one row.
        start = std::min(start, old.start_at);
        // Taking the larger end means a shorter report never shrinks its run: 0 to 100 stored and
        // 0 to 60 sent again stays 0 to 100, while 80 to 150 makes it 0 to 150.
        end = std::max(end, old.end_at);
        continue;
      }
      // Cut at the incoming times, not at start and end, which a merged row may have widened. The
      // widened part belonged to that merged row alone, so no other row of some length needs
      // cutting there.
      if (old.start_at < incoming.start_at) {
        put(old.device_id, old.start_at, incoming.start_at, old.state);
      }
      if (old.end_at > incoming.end_at) put(old.device_id, incoming.end_at, old.end_at, old.state);
    }
    // Stored after the loop, since only then have all merged rows widened start and end, and the
    // space is clear.
    put(device_id, start, end, incoming.state);
  }
  // An exception at any earlier segment skips this, and the whole batch is rolled back.
  transaction.commit();
}

// Sorting by end after start puts a zero-length segment before a longer one that starts at the
// same instant.
std::vector<Segment> Store::session_segments(std::string_view session_id) {
  auto query = db_.prepare(
      "SELECT start_at, end_at, state, device_id FROM segments WHERE session_id = ?1 "
      "ORDER BY start_at, end_at, state");
  query.bind(1, session_id);
  std::vector<Segment> segments;
  while (query.step()) {
    segments.push_back({query.integer(0), query.integer(1), query.text(2), query.text(3)});
  }
  return segments;
}

}  // namespace korvane

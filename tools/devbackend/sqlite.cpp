// A thin RAII layer over the SQLite C library: one connection, prepared statements only.
#include "sqlite.h"

#include <sqlite3.h>

namespace korvane {
namespace {

// With a connection the text describes its most recent failed call, so this has to run before
// anything else uses that connection.
[[noreturn]] void fail(sqlite3* db, int code) {
  throw SqliteError(code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

}  // namespace

// Extended codes keep the primary code in the low byte: a UNIQUE clash is 2067, and 2067 & 0xff is
// 19, SQLITE_CONSTRAINT. Foreign key, CHECK and NOT NULL failures share that byte and answer true
// as well.
bool SqliteError::is_constraint() const {
  return (code_ & 0xff) == SQLITE_CONSTRAINT;
}

void Statement::Finalizer::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  sqlite3_stmt* raw = nullptr;
  // The length is passed, so sql need not end in a zero byte; the null tail means that anything
  // after the first statement is ignored.
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  statement_.reset(raw);
  if (rc != SQLITE_OK) fail(db, rc);
}

Statement& Statement::bind(int index, std::string_view text) {
  const int rc = sqlite3_bind_text(statement_.get(), index, text.data(),
                                   static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(statement_.get(), index, value);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  if (text) return bind(index, std::string_view(*text));
  const int rc = sqlite3_bind_null(statement_.get(), index);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
  if (value) return bind(index, *value);
  const int rc = sqlite3_bind_null(statement_.get(), index);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

// SQLite never treats a BLOB as equal to TEXT, so a column written through this must also be
// looked up through it.
Statement& Statement::bind_blob(int index, std::string_view bytes) {
  const int rc = sqlite3_bind_blob(statement_.get(), index, bytes.data(),
                                   static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, rc);
}

void Statement::run() {
  while (step()) {
  }
}

// sqlite3_reset keeps the old bindings, so they are cleared separately and a parameter not bound
// again is NULL. Its result is ignored because it only repeats a failure that step() has already
// thrown.
void Statement::reset() {
  sqlite3_reset(statement_.get());
  sqlite3_clear_bindings(statement_.get());
}

std::string Statement::text(int column) const {
  const auto* data = sqlite3_column_text(statement_.get(), column);
  // Asked after the text call, which may convert the value; the size then fits the converted
  // bytes.
  const int size = sqlite3_column_bytes(statement_.get(), column);
  if (data == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::optional_text(int column) const {
  // text() turns NULL into an empty string, so the type has to be looked at first.
  if (sqlite3_column_type(statement_.get(), column) == SQLITE_NULL) return std::nullopt;
  return text(column);
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(statement_.get(), column);
}

std::optional<std::int64_t> Statement::optional_integer(int column) const {
  if (sqlite3_column_type(statement_.get(), column) == SQLITE_NULL) return std::nullopt;
  return integer(column);
}

std::string Statement::blob(int column) const {
  const void* data = sqlite3_column_blob(statement_.get(), column);
  const int size = sqlite3_column_bytes(statement_.get(), column);
  if (data == nullptr) return {};
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

void Database::Closer::operator()(sqlite3* db) const {
  sqlite3_close_v2(db);
}

Database::Database(const std::string& path) {
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // A failed open usually still yields a handle that must be closed, so it is owned before the
  // check.
  db_.reset(raw);
  if (rc != SQLITE_OK) fail(raw, rc);
  sqlite3_extended_result_codes(raw, 1);
  // Another connection's lock is waited for up to 2 seconds before a call fails with SQLITE_BUSY.
  sqlite3_busy_timeout(raw, 2000);
}

void Database::exec_script(const char* sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &error);
  if (rc == SQLITE_OK) return;
  const std::string message = error != nullptr ? error : sqlite3_errstr(rc);
  sqlite3_free(error);
  throw SqliteError(rc, message);
}

std::int64_t Database::changes() const {
  return sqlite3_changes64(db_.get());
}

// IMMEDIATE takes the write lock at the start, so no other connection can change what is read
// inside before the writes. A second BEGIN on the same connection fails, so transactions must not
// be nested.
Transaction::Transaction(Database& db) : db_(db) {
  db_.exec_script("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (done_) return;
  try {
    db_.exec_script("ROLLBACK");
  } catch (const SqliteError&) {
    // Nothing more can be done for a transaction SQLite already ended itself.
  }
}

void Transaction::commit() {
  db_.exec_script("COMMIT");
  // Set only after COMMIT succeeds; if it throws, the destructor still tries to roll back.
  done_ = true;
}

}  // namespace korvane

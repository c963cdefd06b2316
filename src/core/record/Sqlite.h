#pragma once
// A very thin RAII layer over SQLite's C API: a connection, prepared statements that reset
// themselves, and write transactions that take the write lock up front. Nothing more: the SQL
// stays visible where it is used.
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace skylift {

// A failed SQLite call. code() is SQLite's primary result code (SQLITE_BUSY, SQLITE_CORRUPT, ...).
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }
  // The file is no database, or a damaged one.
  bool damaged() const;

 private:
  int code_;
};

// One prepared statement. Bind numbers start at 1, column numbers at 0, as in SQLite.
class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  SqliteStatement& Bind(int index, int64_t value);
  SqliteStatement& Bind(int index, std::string_view text);
  SqliteStatement& BindBlob(int index, std::string_view bytes);
  // True while there is a row to read; false when done. Throws SqliteError.
  bool Step();
  // Runs a statement that returns no rows.
  void Run();
  // Clears bindings and rewinds, so the statement can be used again.
  void Reset();

  int64_t Int(int column) const;
  std::string Text(int column) const;
  std::string Blob(int column) const;
  bool IsNull(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

class SqliteDatabase {
 public:
  // Opens (or creates) the file; ":memory:" for a database in memory. Throws SqliteError.
  explicit SqliteDatabase(const std::string& path, bool create = true);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  void Exec(const std::string& sql);
  // A statement kept for the connection's life, lent out until the lease goes: then it is
  // reset, so an unfinished query never holds its read lock on.
  class Lease {
   public:
    explicit Lease(SqliteStatement& stmt) : stmt_(&stmt) {}
    ~Lease() {
      if (stmt_) stmt_->Reset();
    }
    Lease(Lease&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    SqliteStatement* operator->() const { return stmt_; }
    SqliteStatement& operator*() const { return *stmt_; }

   private:
    SqliteStatement* stmt_;
  };
  Lease Cached(const std::string& sql);
  // A statement of its own, freed with the object.
  std::unique_ptr<SqliteStatement> Prepare(const std::string& sql);
  // The first column of the first row as a number; `fallback` when there is no row.
  int64_t QueryInt(const std::string& sql, int64_t fallback = 0);
  int64_t LastInsertId() const;
  int Changes() const;
  void SetBusyTimeout(int milliseconds);
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, std::unique_ptr<SqliteStatement>> cache_;
};

// BEGIN IMMEDIATE: the write lock is taken before anything is read, so two writers queue on the
// busy time-out instead of one of them failing when it upgrades a read. Rolled back unless
// committed.
class SqliteWriteTransaction {
 public:
  explicit SqliteWriteTransaction(SqliteDatabase& db);
  ~SqliteWriteTransaction();
  SqliteWriteTransaction(const SqliteWriteTransaction&) = delete;
  SqliteWriteTransaction& operator=(const SqliteWriteTransaction&) = delete;
  void Commit();

 private:
  SqliteDatabase& db_;
  bool open_ = true;
};

// BEGIN (deferred): several reads see one snapshot and share one lock.
class SqliteReadTransaction {
 public:
  explicit SqliteReadTransaction(SqliteDatabase& db);
  ~SqliteReadTransaction();
  SqliteReadTransaction(const SqliteReadTransaction&) = delete;
  SqliteReadTransaction& operator=(const SqliteReadTransaction&) = delete;

 private:
  SqliteDatabase& db_;
};

}  // namespace skylift

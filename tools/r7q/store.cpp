// store.cpp - SQLite gallery store (see store.h).
#include "store.h"

#include <sqlite3.h>

#include <cstring>

namespace r7q_tool {
namespace {

// A prepared statement, finalized on every path.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    // A null stmt_ marks a failed prepare. Callers must test ok() before binding and report
    // through Fail, which reads the error still held by the connection.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  // Finalizing a null statement does nothing. Statements must be gone before sqlite3_close, which
  // refuses to close a connection that still has some.
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

GalleryStore::GalleryStore(const std::string& path, bool create) : path_(path) {
  const int flags = create ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READONLY;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and the message belongs to it.
    // It is copied here before the close, and a null handle means the allocation itself failed.
    const std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw ToolError(kExitBadInput, path + ": cannot open the gallery database (" + msg + ")");
  }
  sqlite3_busy_timeout(db_, 5000);
  // The destructor does not run for an object whose constructor throws, so the catch block below
  // has to close the handle.
  try {
    int tables = 0, appId = 0, version = 0;
    {
      // Opening does not read the file yet. This first query does, so a file that is not SQLite
      // fails here. Each query sits in its own block so that it is finalized before the schema
      // work or a close.
      Statement s(db_, "SELECT count(*) FROM sqlite_master");
      if (!s.ok() || sqlite3_step(s.get()) != SQLITE_ROW) Fail("not a gallery database");
      tables = sqlite3_column_int(s.get(), 0);
    }
    {
      Statement s(db_, "PRAGMA application_id");
      if (!s.ok() || sqlite3_step(s.get()) != SQLITE_ROW) Fail("not a gallery database");
      appId = sqlite3_column_int(s.get(), 0);
    }
    {
      Statement s(db_, "PRAGMA user_version");
      if (!s.ok() || sqlite3_step(s.get()) != SQLITE_ROW) Fail("not a gallery database");
      version = sqlite3_column_int(s.get(), 0);
    }
    // Only a database with no tables and both header numbers at zero counts as new. One that has
    // tables but application id 0 falls through and is refused below, so another program's data
    // never gets this schema.
    if (tables == 0 && appId == 0 && version == 0) {
      if (!create) throw ToolError(kExitBadInput, path + ": empty database, nothing is enrolled");
      Exec("BEGIN");
      Exec(
          "CREATE TABLE sources(id TEXT PRIMARY KEY NOT NULL, t9w BLOB NOT NULL, width INTEGER NOT NULL, "
          "height INTEGER NOT NULL)");
      Exec(
          "CREATE TABLE templates(id TEXT NOT NULL REFERENCES sources(id), flavor INTEGER NOT NULL, "
          "template BLOB NOT NULL, PRIMARY KEY(id, flavor))");
      Exec(("PRAGMA application_id = " + std::to_string(kStoreApplicationId)).c_str());
      Exec(("PRAGMA user_version = " + std::to_string(kStoreSchemaVersion)).c_str());
      Exec("COMMIT");
      return;
    }
    // The application id is tested first because user_version has no meaning here in another
    // program's database.
    if (appId != kStoreApplicationId) throw ToolError(kExitBadInput, path + ": not an r7q gallery database");
    if (version != kStoreSchemaVersion)
      throw ToolError(kExitBadInput, path + ": gallery schema version " + std::to_string(version) +
                                         ", this tool reads version " + std::to_string(kStoreSchemaVersion));
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

// Closing rolls back a transaction that was never committed.
GalleryStore::~GalleryStore() { sqlite3_close(db_); }

void GalleryStore::Fail(const std::string& what) {
  throw ToolError(kExitBadInput, path_ + ": " + what + " (" + sqlite3_errmsg(db_) + ")");
}

void GalleryStore::Exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string msg = err ? err : "unknown error";
    // The error text is allocated by SQLite, so it is copied and freed before the throw.
    sqlite3_free(err);
    throw ToolError(kExitBadInput, path_ + ": " + msg);
  }
}

// IMMEDIATE takes the write lock now, so a competing writer shows up here, after the busy timeout,
// and not halfway through a batch of Put calls.
void GalleryStore::Begin() { Exec("BEGIN IMMEDIATE"); }
void GalleryStore::Commit() { Exec("COMMIT"); }
void GalleryStore::Rollback() {
  // Autocommit is off only inside a transaction, so this does nothing when none is open. The
  // result is ignored and nothing is thrown, which suits error handling.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// The order matters: the delete compares the new source with the stored one, so it must run before
// the upsert overwrites it. Put opens no transaction, so callers need Begin and Commit around it
// to make the three statements atomic.
void GalleryStore::Put(const std::string& id, const T9WInput& source, int flavor,
                       const Bytes& galleryTemplate) {
  {
    // Templates of other flavors made from a different source are stale.
    Statement s(db_,
                "DELETE FROM templates WHERE id = ?1 AND flavor <> ?2 AND EXISTS (SELECT 1 FROM sources "
                "WHERE id = ?1 AND (t9w IS NOT ?3 OR width IS NOT ?4 OR height IS NOT ?5))");
    // Example: an identifier has flavors 2 and 4 from one source. Putting flavor 4 with a
    // different source deletes the flavor 2 row, while the same source keeps it. For a new
    // identifier EXISTS finds nothing and no row goes.
    if (!s.ok()) Fail("cannot store " + id);
    sqlite3_bind_text(s.get(), 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(s.get(), 2, flavor);
    sqlite3_bind_blob(s.get(), 3, source.t9w.data(), static_cast<int>(source.t9w.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(s.get(), 4, source.width);
    sqlite3_bind_int(s.get(), 5, source.height);
    if (sqlite3_step(s.get()) != SQLITE_DONE) Fail("cannot store " + id);
  }
  {
    Statement s(
        db_,
        "INSERT INTO sources(id, t9w, width, height) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(id) DO UPDATE SET t9w = excluded.t9w, width = excluded.width, height = excluded.height");
    // The upsert changes the row in place, so the templates that refer to it never lose their
    // source row.
    if (!s.ok()) Fail("cannot store " + id);
    sqlite3_bind_text(s.get(), 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s.get(), 2, source.t9w.data(), static_cast<int>(source.t9w.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(s.get(), 3, source.width);
    sqlite3_bind_int(s.get(), 4, source.height);
    if (sqlite3_step(s.get()) != SQLITE_DONE) Fail("cannot store " + id);
  }
  Statement s(db_, "INSERT OR REPLACE INTO templates(id, flavor, template) VALUES (?1, ?2, ?3)");
  // The delete above spared this flavor's own row. The primary key (id, flavor) makes the insert
  // replace it.
  if (!s.ok()) Fail("cannot store " + id);
  sqlite3_bind_text(s.get(), 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(s.get(), 2, flavor);
  sqlite3_bind_blob(s.get(), 3, galleryTemplate.data(), static_cast<int>(galleryTemplate.size()),
                    SQLITE_TRANSIENT);
  if (sqlite3_step(s.get()) != SQLITE_DONE) Fail("cannot store " + id);
}

size_t GalleryStore::Count(int flavor) {
  Statement s(db_, "SELECT count(*) FROM templates WHERE flavor = ?1");
  if (!s.ok()) Fail("cannot read the gallery");
  sqlite3_bind_int(s.get(), 1, flavor);
  if (sqlite3_step(s.get()) != SQLITE_ROW) Fail("cannot read the gallery");
  return static_cast<size_t>(sqlite3_column_int64(s.get(), 0));
}

Gallery GalleryStore::Load(int flavor) {
  Gallery g;
  Statement s(db_, "SELECT id, template FROM templates WHERE flavor = ?1 ORDER BY id");
  if (!s.ok()) Fail("cannot read the gallery");
  sqlite3_bind_int(s.get(), 1, flavor);
  int rc;
  size_t row = 0;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    ++row;
    // SQLite does not hold a column to its declared type, so the types are checked before the
    // reads below could convert a value. The message gives the row number because the identifier
    // itself may be what is wrong.
    if (sqlite3_column_type(s.get(), 0) != SQLITE_TEXT || sqlite3_column_type(s.get(), 1) != SQLITE_BLOB)
      throw ToolError(kExitBadInput, path_ + ": corrupt gallery row " + std::to_string(row) + " of flavor " +
                                         FlavorName(flavor) + " (wrong column types)");
    const auto* idText = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
    // The text and blob pointers last only until the next step, so both values are copied. Taking
    // the length from SQLite keeps any NUL inside an identifier.
    const std::string id(idText ? idText : "", static_cast<size_t>(sqlite3_column_bytes(s.get(), 0)));
    const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(s.get(), 1));
    const Bytes t(blob, blob + sqlite3_column_bytes(s.get(), 1));
    CheckTemplate(t, flavor, false, path_ + ": gallery row \"" + id + "\"");
    g.ids.push_back(id);
    // The offset is taken before the append. Templates of 392 and 504 bytes get offsets 0 and 392,
    // and ids and offsets stay index for index in step.
    g.offsets.push_back(g.block.size());
    g.block.insert(g.block.end(), t.begin(), t.end());
  }
  // The loop also ends on an error. Only SQLITE_DONE means that every row was read, so a partial
  // gallery is never returned.
  if (rc != SQLITE_DONE) Fail("cannot read the gallery");
  return g;
}

}  // namespace r7q_tool

// store.cpp - SQLite gallery store (see store.h).
#include "store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <thread>

namespace r7q_tool {
namespace {

// A prepared statement, finalized on every path.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : rc_(sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr)) {
    if (rc_ != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  int rc() const { return rc_; }
  sqlite3_stmt* get() { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

void BindText(sqlite3_stmt* s, int i, const std::string& v) {
  sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}
void BindBlob(sqlite3_stmt* s, int i, const Bytes& v) {
  sqlite3_bind_blob(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}
std::string ColumnText(sqlite3_stmt* s, int i) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return std::string(t ? t : "", static_cast<size_t>(sqlite3_column_bytes(s, i)));
}

const char* const kCreateV2[] = {
    "CREATE TABLE records(rid INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, subject TEXT NOT NULL, "
    "finger INTEGER NOT NULL, impression INTEGER NOT NULL, UNIQUE(subject, finger, impression))",
    "CREATE TABLE sources(rid INTEGER PRIMARY KEY REFERENCES records(rid), t9w BLOB NOT NULL, "
    "width INTEGER NOT NULL, height INTEGER NOT NULL)",
    "CREATE TABLE templates(flavor INTEGER NOT NULL, rid INTEGER NOT NULL REFERENCES records(rid), "
    "template BLOB NOT NULL, PRIMARY KEY(flavor, rid)) WITHOUT ROWID",
};

// The part of a T9W template the converter reads: the header and the first
// 12 bytes of each 108-byte record (the neighbour areas, which it never
// reads, take nine tenths of the bytes).
Bytes ConverterPart(const Bytes& t9w) {
  if (t9w.size() < 20) return t9w;
  const int n = static_cast<std::int16_t>(t9w[18] | (t9w[19] << 8));
  if (n <= 0) return Bytes(t9w.begin(), t9w.begin() + 20);
  // 108-byte records, or the 52-byte records of the narrow layout.
  const size_t record = (t9w.size() - 20) / static_cast<size_t>(n);
  Bytes out(t9w.begin(), t9w.begin() + 20);
  for (size_t at = 20; at + record <= t9w.size(); at += record) out.insert(out.end(), t9w.begin() + at, t9w.begin() + at + 12);
  return out;
}

// A cached statement in use: reset when the use ends, so that no statement
// stays active (and holds a read) past the call that stepped it.
struct Use {
  sqlite3_stmt* s;
  ~Use() { sqlite3_reset(s); }
  operator sqlite3_stmt*() const { return s; }  // NOLINT: used as the statement
};

}  // namespace

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool NonEmptyFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// "file:PATH?immutable=1" with the characters a URI gives a meaning to
// escaped, so that any path names the file it names.
std::string ImmutableUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c < 0x21 || c > 0x7E) {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri + "?immutable=1";
}

}  // namespace

std::string RecordId(const std::string& subject, int finger, int impression) {
  return subject + "/" + std::to_string(finger) + "/" + std::to_string(impression);
}

GalleryStore::GalleryStore(const std::string& path, const StoreOptions& options)
    : path_(path), busyTimeoutMs_(options.busyTimeoutMs) {
  const bool memory = path == ":memory:";
  if (!options.write && !memory && access(path.c_str(), F_OK) != 0)
    throw ToolError(kExitBadInput, path + ": cannot open the gallery database (" + std::strerror(errno) + ")");
  // A reader opens read-write when it may: the journal of a crashed write
  // is rolled back (or the log recovered) only by a connection that can write.
  const bool writable = options.write || memory || access(path.c_str(), W_OK) == 0;
  int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | (options.write ? SQLITE_OPEN_CREATE : 0);
  // A store this process may only read, in a folder it cannot write, cannot
  // get the shared-memory file a reader of the log needs. With no log left
  // by a writer there is nothing to recover, and no writer can be working
  // on it from this side: it is read as it stands on disk (immutable).
  std::string name = path;
  if (!writable && !memory && access(FolderOf(path).c_str(), W_OK) != 0 && !NonEmptyFile(path + "-wal")) {
    name = ImmutableUri(path);
    flags |= SQLITE_OPEN_URI;
  }
  if (sqlite3_open_v2(name.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    const std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw ToolError(kExitBadInput, path + ": cannot open the gallery database (" + msg + ")");
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, busyTimeoutMs_);
  // Readers (identify, pack) read the file through a mapping rather than a
  // copy per page: a flavor's range of templates streams at memory speed.
  // A mapping refused leaves the ordinary reads.
  if (!options.write && !memory) sqlite3_exec(db_, "PRAGMA mmap_size = 1073741824", nullptr, nullptr, nullptr);
  try {
    int tables = 0, appId = 0;
    {
      Statement s(db_,
                  "SELECT (SELECT count(*) FROM sqlite_master), (SELECT application_id FROM "
                  "pragma_application_id), (SELECT user_version FROM pragma_user_version)");
      const int rc = s.ok() ? sqlite3_step(s.get()) : s.rc();
      if (rc != SQLITE_ROW) Fail("not a gallery database", rc);
      tables = sqlite3_column_int(s.get(), 0);
      appId = sqlite3_column_int(s.get(), 1);
      version_ = sqlite3_column_int(s.get(), 2);
    }
    const bool empty = tables == 0 && appId == 0 && version_ == 0;
    if (empty && !options.write) throw ToolError(kExitBadInput, path + ": empty database, nothing is enrolled");
    if (!empty && appId != kStoreApplicationId)
      throw ToolError(kExitBadInput, path + ": not an r7q gallery database");
    if (!empty && version_ != 1 && version_ != kStoreSchemaVersion)
      throw ToolError(kExitBadInput, path + ": gallery schema version " + std::to_string(version_) +
                                         ", this tool reads versions 1 and " +
                                         std::to_string(kStoreSchemaVersion));
    CheckIntegrity();
    if (options.write) CreateOrMigrate();
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

GalleryStore::~GalleryStore() {
  for (auto& s : cache_) sqlite3_finalize(s.second);
  sqlite3_close(db_);
}

void GalleryStore::Fail(const std::string& what, int rc) {
  const std::string msg = sqlite3_errmsg(db_);
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      throw ToolError(kExitBusy, path_ + ": " + what + ": the database is locked by another process (waited " +
                                     std::to_string(busyTimeoutMs_) + " ms; try again or raise --busy-timeout)");
    case SQLITE_READONLY:
      if (rc == SQLITE_READONLY_ROLLBACK || rc == SQLITE_READONLY_RECOVERY || rc == SQLITE_READONLY_CANTINIT)
        throw ToolError(kExitBadInput, path_ + ": " + what +
                                           ": a crashed write left a journal that only a process allowed to "
                                           "write the database and its folder can roll back (" + msg + ")");
      throw ToolError(kExitWriteFailed, path_ + ": " + what + " (" + msg + ")");
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
      throw ToolError(kExitWriteFailed, path_ + ": " + what + " (" + msg + ")");
    case SQLITE_CORRUPT:
      throw ToolError(kExitBadInput, path_ + ": " + what + ": the database is damaged (" + msg + ")");
    default:
      throw ToolError(kExitBadInput, path_ + ": " + what + " (" + msg + ")");
  }
}

void GalleryStore::Exec(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(std::string("cannot run \"") + sql + "\"", rc);
}

sqlite3_stmt* GalleryStore::Prepared(const char* sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* s = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
  if (rc != SQLITE_OK) Fail("cannot read the gallery", rc);
  cache_.emplace(sql, s);
  return s;
}

void GalleryStore::CheckIntegrity() {
  Statement s(db_, "PRAGMA quick_check(1)");
  const int rc = s.ok() ? sqlite3_step(s.get()) : s.rc();
  if (rc != SQLITE_ROW) Fail("cannot check the database", rc);
  std::string result = ColumnText(s.get(), 0);
  for (char& c : result)
    if (c == '\n' || c == '\r') c = ' ';
  if (result != "ok")
    throw ToolError(kExitBadInput, path_ + ": the database is damaged (quick_check: " + result + ")");
}

void GalleryStore::CreateOrMigrate() {
  if (path_ != ":memory:") {
    // Readers go on while a writer writes; the mode stays with the file.
    // Changing it needs the database to itself, and SQLite does not wait for
    // that on its own: the change is tried again until the timeout.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      Statement s(db_, "PRAGMA journal_mode = WAL");
      const int rc = s.ok() ? sqlite3_step(s.get()) : s.rc();
      if (rc == SQLITE_ROW) break;
      const bool busy = (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED;
      if (!busy || std::chrono::steady_clock::now() - start > std::chrono::milliseconds(busyTimeoutMs_))
        Fail("cannot switch to the write-ahead log", rc);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The schema is read again inside the write transaction: another process
  // may have created or migrated it since the first look.
  Begin();
  try {
    int tables = 0;
    {
      Statement s(db_,
                  "SELECT (SELECT count(*) FROM sqlite_master), (SELECT user_version FROM pragma_user_version)");
      const int rc = s.ok() ? sqlite3_step(s.get()) : s.rc();
      if (rc != SQLITE_ROW) Fail("cannot read the schema", rc);
      tables = sqlite3_column_int(s.get(), 0);
      version_ = sqlite3_column_int(s.get(), 1);
    }
    if (tables == 0) {
      for (const char* sql : kCreateV2) Exec(sql);
      Exec(("PRAGMA application_id = " + std::to_string(kStoreApplicationId)).c_str());
      Exec(("PRAGMA user_version = " + std::to_string(kStoreSchemaVersion)).c_str());
    } else if (version_ == 1) {
      Exec("ALTER TABLE templates RENAME TO templates_v1");
      Exec("ALTER TABLE sources RENAME TO sources_v1");
      for (const char* sql : kCreateV2) Exec(sql);
      Exec("INSERT INTO records(id, subject, finger, impression) SELECT id, id, 0, 0 FROM sources_v1 ORDER BY id");
      {
        Statement read(db_, "SELECT r.rid, v.t9w, v.width, v.height FROM sources_v1 AS v JOIN records AS r ON r.id = v.id");
        Statement write(db_, "INSERT INTO sources(rid, t9w, width, height) VALUES (?1, ?2, ?3, ?4)");
        if (!read.ok() || !write.ok()) Fail("cannot migrate the gallery", read.ok() ? write.rc() : read.rc());
        int rc;
        while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
          const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(read.get(), 1));
          const Bytes t9w(blob, blob + sqlite3_column_bytes(read.get(), 1));
          sqlite3_bind_int64(write.get(), 1, sqlite3_column_int64(read.get(), 0));
          BindBlob(write.get(), 2, ConverterPart(t9w));
          sqlite3_bind_int(write.get(), 3, sqlite3_column_int(read.get(), 2));
          sqlite3_bind_int(write.get(), 4, sqlite3_column_int(read.get(), 3));
          const int wrc = sqlite3_step(write.get());
          if (wrc != SQLITE_DONE) Fail("cannot migrate the gallery", wrc);
          sqlite3_reset(write.get());
        }
        if (rc != SQLITE_DONE) Fail("cannot migrate the gallery", rc);
      }
      Exec(
          "INSERT INTO templates(flavor, rid, template) SELECT t.flavor, r.rid, t.template "
          "FROM templates_v1 AS t JOIN records AS r ON r.id = t.id");
      Exec("DROP TABLE templates_v1");
      Exec("DROP TABLE sources_v1");
      Exec(("PRAGMA user_version = " + std::to_string(kStoreSchemaVersion)).c_str());
    }
    Commit();
    version_ = kStoreSchemaVersion;
  } catch (...) {
    Rollback();
    throw;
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

PutOutcome GalleryStore::Put(const RecordKey& key, const T9WInput& source,
                             const std::vector<std::pair<int, Bytes>>& templates, bool replace) {
  if (version_ != kStoreSchemaVersion) throw ToolError(kExitBadInput, path_ + ": opened for reading only");
  const std::string what = "cannot store \"" + key.id + "\"";
  auto step = [&](sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) Fail(what, rc);
    return rc == SQLITE_ROW;
  };
  // Another record of the same subject, finger and impression?
  {
    const Use s{Prepared("SELECT id FROM records WHERE subject = ?1 AND finger = ?2 AND impression = ?3")};
    BindText(s, 1, key.subject);
    sqlite3_bind_int(s, 2, key.finger);
    sqlite3_bind_int(s, 3, key.impression);
    if (step(s)) {
      const std::string other = ColumnText(s, 0);
      if (other != key.id)
        throw ToolError(kExitBadInput, path_ + ": subject \"" + key.subject + "\" finger " +
                                           std::to_string(key.finger) + " impression " +
                                           std::to_string(key.impression) + " is already enrolled as \"" +
                                           other + "\"");
    }
  }
  const Bytes part = ConverterPart(source.t9w);
  sqlite3_int64 rid = 0;
  bool exists = false, sameSource = false;
  {
    const Use s{Prepared(
        "SELECT r.rid, r.subject, r.finger, r.impression, s.t9w, s.width, s.height FROM records AS r "
        "JOIN sources AS s ON s.rid = r.rid WHERE r.id = ?1")};
    BindText(s, 1, key.id);
    if (step(s)) {
      exists = true;
      rid = sqlite3_column_int64(s, 0);
      const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(s, 4));
      const size_t bytes = static_cast<size_t>(sqlite3_column_bytes(s, 4));
      sameSource = ColumnText(s, 1) == key.subject && sqlite3_column_int(s, 2) == key.finger &&
                   sqlite3_column_int(s, 3) == key.impression && bytes == part.size() &&
                   (bytes == 0 || std::memcmp(blob, part.data(), bytes) == 0) &&
                   sqlite3_column_int(s, 5) == source.width && sqlite3_column_int(s, 6) == source.height;
    }
  }
  auto hasFlavor = [&](int flavor) {
    const Use s{Prepared("SELECT 1 FROM templates WHERE flavor = ?1 AND rid = ?2")};
    sqlite3_bind_int(s, 1, flavor);
    sqlite3_bind_int64(s, 2, rid);
    return step(s);
  };
  PutOutcome outcome = PutOutcome::kAdded;
  if (exists && !replace) {
    bool anyStored = false;
    for (const auto& t : templates) anyStored = anyStored || hasFlavor(t.first);
    if (!sameSource || anyStored)
      throw ToolError(kExitBadInput, path_ + ": \"" + key.id +
                                         "\" is already enrolled (use --replace to overwrite it)");
    outcome = PutOutcome::kFlavorsAdded;
  } else if (exists) {
    outcome = PutOutcome::kReplaced;
    if (!sameSource) {
      // Templates of every flavor came from the old source.
      const Use d{Prepared("DELETE FROM templates WHERE flavor IN (0,1,2,3,4,5,6,7,8,9,10,11,12,13) AND rid = ?1")};
      sqlite3_bind_int64(d, 1, rid);
      step(d);
      const Use u{Prepared("UPDATE records SET subject = ?2, finger = ?3, impression = ?4 WHERE rid = ?1")};
      sqlite3_bind_int64(u, 1, rid);
      BindText(u, 2, key.subject);
      sqlite3_bind_int(u, 3, key.finger);
      sqlite3_bind_int(u, 4, key.impression);
      step(u);
      const Use v{Prepared("UPDATE sources SET t9w = ?2, width = ?3, height = ?4 WHERE rid = ?1")};
      sqlite3_bind_int64(v, 1, rid);
      BindBlob(v, 2, part);
      sqlite3_bind_int(v, 3, source.width);
      sqlite3_bind_int(v, 4, source.height);
      step(v);
    }
  } else {
    const Use s{Prepared("INSERT INTO records(id, subject, finger, impression) VALUES (?1, ?2, ?3, ?4)")};
    BindText(s, 1, key.id);
    BindText(s, 2, key.subject);
    sqlite3_bind_int(s, 3, key.finger);
    sqlite3_bind_int(s, 4, key.impression);
    step(s);
    rid = sqlite3_last_insert_rowid(db_);
    const Use v{Prepared("INSERT INTO sources(rid, t9w, width, height) VALUES (?1, ?2, ?3, ?4)")};
    sqlite3_bind_int64(v, 1, rid);
    BindBlob(v, 2, part);
    sqlite3_bind_int(v, 3, source.width);
    sqlite3_bind_int(v, 4, source.height);
    step(v);
  }
  for (const auto& t : templates) {
    const Use s{Prepared("INSERT OR REPLACE INTO templates(flavor, rid, template) VALUES (?1, ?2, ?3)")};
    sqlite3_bind_int(s, 1, t.first);
    sqlite3_bind_int64(s, 2, rid);
    BindBlob(s, 3, t.second);
    step(s);
  }
  return outcome;
}

size_t GalleryStore::Count(int flavor) {
  const Use s{Prepared("SELECT count(*) FROM templates WHERE flavor = ?1")};
  sqlite3_bind_int(s, 1, flavor);
  const int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) Fail("cannot read the gallery", rc);
  return static_cast<size_t>(sqlite3_column_int64(s, 0));
}

void GalleryStore::ForEach(int flavor,
                           const std::function<r7q::Error(const RecordKey&, const unsigned char*, size_t)>& row) {
  // Version 2 reads the flavor's range of the templates table in its key
  // order and looks each record up by its row number (CROSS JOIN keeps that
  // loop order).
  Statement s(db_, version_ == 1
                       ? "SELECT id, id, 0, 0, template FROM templates WHERE flavor = ?1"
                       : "SELECT r.id, r.subject, r.finger, r.impression, t.template FROM templates AS t "
                         "CROSS JOIN records AS r ON r.rid = t.rid WHERE t.flavor = ?1");
  if (!s.ok()) Fail("cannot read the gallery", s.rc());
  sqlite3_bind_int(s.get(), 1, flavor);
  int rc;
  size_t n = 0;
  RecordKey key;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    ++n;
    if (sqlite3_column_type(s.get(), 0) != SQLITE_TEXT || sqlite3_column_type(s.get(), 4) != SQLITE_BLOB)
      throw ToolError(kExitBadInput, path_ + ": damaged gallery row " + std::to_string(n) + " of flavor " +
                                         FlavorName(flavor) + " (wrong column types)");
    key.id = ColumnText(s.get(), 0);
    key.subject = ColumnText(s.get(), 1);
    key.finger = sqlite3_column_int(s.get(), 2);
    key.impression = sqlite3_column_int(s.get(), 3);
    const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(s.get(), 4));
    const size_t bytes = static_cast<size_t>(sqlite3_column_bytes(s.get(), 4));
    const r7q::Error e = row(key, blob, bytes);
    if (e) {
      throw ToolError(e.status == r7q::kIoError ? kExitWriteFailed : e.status == r7q::kOutOfMemory ? kExitFailedStatus : kExitBadInput,
                      path_ + ": gallery record \"" + key.id + "\": " + e.reason);
    }
  }
  if (rc != SQLITE_DONE) Fail("cannot read the gallery", rc);
}

}  // namespace r7q_tool

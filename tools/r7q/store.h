// store.h - the gallery store of the r7q tool: an SQLite database of
// records (a subject's finger impression with its source T9W template) and
// their gallery templates, several flavors per record.
//
// Schema version 2 (PRAGMA user_version 2; PRAGMA application_id 0x52375131,
// "R7Q1"; write-ahead log):
//   records(rid INTEGER PRIMARY KEY, id TEXT UNIQUE, subject TEXT,
//           finger INTEGER, impression INTEGER, UNIQUE(subject, finger, impression))
//   sources(rid INTEGER PRIMARY KEY REFERENCES records(rid), t9w BLOB,
//           width INTEGER, height INTEGER)
//   templates(flavor INTEGER, rid INTEGER REFERENCES records(rid),
//             template BLOB, PRIMARY KEY(flavor, rid)) WITHOUT ROWID
// A flavor's templates lie together in the templates table's own key order,
// so loading them is one range scan, with each identifier looked up in the
// small records table. A source keeps what the converter reads of the
// record's T9W template: its 20-byte header and the first 12 bytes of each
// minutia record (not the neighbour areas, which it never reads and which
// would make the store ten times larger). Version 1 (sources(id, t9w, width,
// height) and templates(id, flavor, template)) is read as it is and migrated
// to version 2, in one write transaction, the first time a store is opened
// for writing.
//
// Every value goes in through bound parameters, never through SQL text.
#ifndef R7Q_TOOLS_R7Q_STORE_H
#define R7Q_TOOLS_R7Q_STORE_H

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tool.h"

struct sqlite3;
struct sqlite3_stmt;

namespace r7q_tool {

constexpr int kStoreSchemaVersion = 2;
constexpr int kStoreApplicationId = 0x52375131;

// Which record: its identifier (what identify reports), and the subject,
// finger position (0 unknown, 1..10) and impression it is of. A record
// enrolled by identifier alone is its own subject, finger 0, impression 0.
struct RecordKey {
  std::string id;
  std::string subject;
  int finger = 0;
  int impression = 0;
};
// The identifier of a subject's record: "SUBJECT/FINGER/IMPRESSION".
std::string RecordId(const std::string& subject, int finger, int impression);


struct StoreOptions {
  bool write = false;         // create the store when missing and migrate version 1
  int busyTimeoutMs = 5000;   // how long a locked database is waited for
};

// What Put did with a record.
enum class PutOutcome { kAdded, kReplaced, kFlavorsAdded };

class GalleryStore {
 public:
  // Opens the database at path (":memory:" for an in-memory one) and runs
  // PRAGMA quick_check on it. With options.write a missing or empty
  // database gets the schema and a version-1 one is migrated, both inside
  // one write transaction, so that concurrent creators agree. Without it
  // the database must exist; it is opened for reading and writing when the
  // file is writable (so that the journal of a crashed write is rolled back
  // or recovered) and read-only otherwise. Throws ToolError: kExitBadInput
  // for a file that is not a gallery of a known version or is damaged,
  // kExitBusy when it stayed locked for the whole timeout.
  GalleryStore(const std::string& path, const StoreOptions& options);
  ~GalleryStore();
  GalleryStore(const GalleryStore&) = delete;
  GalleryStore& operator=(const GalleryStore&) = delete;

  int version() const { return version_; }

  void Begin();  // a write transaction (BEGIN IMMEDIATE)
  void Commit();
  void Rollback();

  // Stores a record with its gallery templates (flavor, bytes). An
  // identifier or subject/finger/impression already stored is an error
  // naming it, unless replace (the record's source and templates are
  // replaced; templates of other flavors made from another source are
  // dropped), or unless the stored source is the same and none of the
  // flavors is stored yet (the templates are added). Needs a transaction.
  PutOutcome Put(const RecordKey& key, const T9WInput& source, const std::vector<std::pair<int, Bytes>>& templates,
                 bool replace);
  // Streams every template of a flavor, in the store's key order, to
  // `row(key, bytes, size)` (the bytes valid during the call only). The
  // receiver checks the template (the library's gallery builder and pack
  // writer do) and returns its failure, which ends the scan with
  // ToolError(kExitBadInput) naming the record.
  void ForEach(int flavor, const std::function<r7q::Error(const RecordKey&, const unsigned char*, size_t)>& row);
  // Number of records with a template of the flavor.
  size_t Count(int flavor);

 private:
  void Exec(const char* sql);
  // A statement prepared once per store, reset and unbound for each use.
  sqlite3_stmt* Prepared(const char* sql);
  void CheckIntegrity();
  void CreateOrMigrate();
  [[noreturn]] void Fail(const std::string& what, int rc);
  sqlite3* db_ = nullptr;
  std::string path_;
  int version_ = 0;
  int busyTimeoutMs_ = 0;
  std::map<const char*, sqlite3_stmt*> cache_;
};

}  // namespace r7q_tool

#endif  // R7Q_TOOLS_R7Q_STORE_H

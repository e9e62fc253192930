// store.h - the gallery store of the r7q tool: an SQLite database holding,
// per identifier, the source T9W template and one gallery template per
// flavor.
//
// Schema (version 1, in PRAGMA user_version; PRAGMA application_id is
// 0x52375131, "R7Q1"):
//   sources(id TEXT PRIMARY KEY, t9w BLOB, width INTEGER, height INTEGER)
//   templates(id TEXT REFERENCES sources(id), flavor INTEGER, template BLOB,
//             PRIMARY KEY (id, flavor))
// Every value goes in through bound parameters, never through SQL text.
#ifndef R7Q_TOOLS_R7Q_STORE_H
#define R7Q_TOOLS_R7Q_STORE_H

#include <cstddef>
#include <string>
#include <vector>

#include "tool.h"

struct sqlite3;

namespace r7q_tool {

constexpr int kStoreSchemaVersion = 1;
constexpr int kStoreApplicationId = 0x52375131;

// The gallery templates of one flavor in one contiguous block.
struct Gallery {
  std::vector<std::string> ids;  // ascending
  std::vector<size_t> offsets;   // start of each template in block
  Bytes block;
};

class GalleryStore {
 public:
  // Opens the database at path (":memory:" for an in-memory one). With
  // create, a missing or empty database gets the schema; without it the
  // database must exist and hold the schema. Throws ToolError
  // (kExitBadInput) for a file that is not a gallery of this version.
  GalleryStore(const std::string& path, bool create);
  ~GalleryStore();
  GalleryStore(const GalleryStore&) = delete;
  GalleryStore& operator=(const GalleryStore&) = delete;

  void Begin();
  void Commit();
  void Rollback();

  // Stores (or replaces) the source of an identifier and its template of
  // one flavor. A source that differs from the stored one drops the
  // identifier's templates of every other flavor, which it made stale.
  void Put(const std::string& id, const T9WInput& source, int flavor, const Bytes& galleryTemplate);
  // Loads every template of a flavor, checking each row; a corrupt row
  // throws ToolError (kExitBadInput) naming its identifier.
  Gallery Load(int flavor);
  // Number of identifiers with a template of the flavor.
  size_t Count(int flavor);

 private:
  void Exec(const char* sql);
  [[noreturn]] void Fail(const std::string& what);
  sqlite3* db_ = nullptr;
  std::string path_;
};

}  // namespace r7q_tool

#endif  // R7Q_TOOLS_R7Q_STORE_H

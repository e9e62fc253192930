// The gallery store under concurrency, crashes and damage: concurrent
// creators, a hot journal left by a crashed writer, an enrolment killed in
// the middle of its transaction, a damaged file, a database locked by
// another process; version-1 stores read and migrated; subjects with several
// records; identifiers enrolled twice.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "cli_fixture.h"

namespace {

using namespace r7q_cli_test;
using nlohmann::json;

// A small SQLite session of the test itself.
class Db {
 public:
  explicit Db(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK); }
  ~Db() { sqlite3_close(db_); }
  void Exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_) << ": " << sql; }
  // The first column of the first row as bytes ("" when there is none).
  std::string Text(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
      const auto* t = static_cast<const char*>(sqlite3_column_blob(s, 0));
      out.assign(t ? t : "", static_cast<size_t>(sqlite3_column_bytes(s, 0)));
    }
    sqlite3_finalize(s);
    return out;
  }
  void Insert(const std::string& sql, const std::string& a, const std::string& b) {
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    sqlite3_bind_text(s, 1, a.data(), static_cast<int>(a.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 2, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(s);
  }
  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Store : public Cli {
 protected:
  // The first candidate of identify --json for one probe.
  std::string Top(const std::string& db, const std::string& probe, const std::string& flavor) {
    const Result r = Run("identify --db " + db + " " + probe + " --flavor " + flavor + " --json");
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status != 0) return "";
    return json::parse(r.out).at("candidates").at(0).at("id").get<std::string>();
  }

  // A version-1 store of fingers 0..n-1 (first impressions, flavor 0), as
  // the tool wrote them before version 2.
  void MakeVersion1(const std::string& path, int n) {
    Db db(path);
    db.Exec("PRAGMA application_id = 1379356977");
    db.Exec("PRAGMA user_version = 1");
    db.Exec("CREATE TABLE sources(id TEXT PRIMARY KEY NOT NULL, t9w BLOB NOT NULL, width INTEGER NOT NULL, "
            "height INTEGER NOT NULL)");
    db.Exec("CREATE TABLE templates(id TEXT NOT NULL REFERENCES sources(id), flavor INTEGER NOT NULL, template "
            "BLOB NOT NULL, PRIMARY KEY(id, flavor))");
    for (int f = 0; f < n; ++f) {
      const std::string id = "v1_" + std::to_string(f), t9w = Impression(f, 0), g = Path("v1.r7q");
      ASSERT_EQ(Run("convert " + t9w + " -o " + g + " --flavor 0 --gallery").status, 0);
      db.Insert("INSERT INTO sources VALUES (?1, ?2, 0, 0)", id, Slurp(t9w));
      db.Insert("INSERT INTO templates VALUES (?1, 0, ?2)", id, Slurp(g));
    }
  }
};

// Twenty enrolments creating one new store at once: every one succeeds and
// every record is there.
TEST_F(Store, ConcurrentCreatorsAllSucceed) {
  const std::string db = Path("new.db");
  std::string script;
  for (int i = 0; i < 20; ++i) {
    const std::string f = Impression(i, 0);
    script += "( " + tool_ + " enroll --db " + db + " --id id" + std::to_string(i) + " " + f +
              " --flavor 0 >/dev/null 2>" + Path("err" + std::to_string(i)) + "; echo $? >" +
              Path("rc" + std::to_string(i)) + " ) & ";
  }
  ASSERT_EQ(std::system((script + "wait").c_str()), 0);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(Slurp(Path("rc" + std::to_string(i))), "0\n") << i << ": " << Slurp(Path("err" + std::to_string(i)));
  const Result r = Run("identify --db " + db + " " + Impression(7, 1) + " --flavor 0 --json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out).at("gallery"), 20);
}

// A writer that crashed in the middle of its transaction left a hot
// journal: identify still reads the store (the journal is rolled back) and
// sees what was committed.
TEST_F(Store, IdentifyAfterACrashLeftAHotJournal) {
  const std::string db = Path("v1.db");
  MakeVersion1(db, 4);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_exec(h, "PRAGMA cache_size = 1; BEGIN; DELETE FROM templates;", nullptr, nullptr, nullptr);
    const std::string blob(20000, 'z');
    for (int i = 0; i < 50; ++i) {
      const std::string sql = "INSERT INTO sources VALUES ('crash" + std::to_string(i) + "', zeroblob(20000), 0, 0)";
      sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr);
    }
    _exit(0);  // no commit, no rollback, no close
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  struct stat st;
  ASSERT_EQ(stat((db + "-journal").c_str(), &st), 0) << "no journal was left";
  ASSERT_GT(st.st_size, 0);
  EXPECT_EQ(Top(db, Impression(2, 1), "0"), "v1_2");
}

// A store that this user may only read, in a folder it cannot write (no
// shared-memory file can be made beside it): identify and pack read it as
// it stands. Needs a user without write permission: as root, the test runs
// the tool as nobody through setpriv; otherwise the permissions suffice.
TEST_F(Store, AStoreInAReadOnlyFolderIsRead) {
  const std::string folder = Path("ro"), db = folder + "/g.db";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  Spit(Path("list"), "a " + Impression(1, 0) + "\nb " + Impression(2, 0) + "\n");
  const Result e = Run("enroll --db " + db + " --from-list " + Path("list") + " --flavor 0");
  ASSERT_EQ(e.status, 0) << e.err;
  ASSERT_TRUE(Slurp(db + "-wal").empty()) << "the enrolment left a log behind";
  std::string prefix;
  if (geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "root without setpriv";
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);  // the scratch folder, for the pack written below
  }
  ASSERT_EQ(chmod(db.c_str(), 0444), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  const std::string probe = Impression(2, 1);
  ASSERT_EQ(chmod(probe.c_str(), 0644), 0);
  const Result r = Run("identify --db " + db + " " + probe + " --flavor 0 --json", "", prefix);
  EXPECT_EQ(r.status, 0) << r.err;
  if (r.status == 0) {
    EXPECT_EQ(json::parse(r.out).at("candidates").at(0).at("id").get<std::string>(), "b");
  }
  const Result p = Run("pack --db " + db + " --flavor 0 -o " + Path("g.pack"), "", prefix);
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(access((folder + "/g.db-shm").c_str(), F_OK), -1) << "nothing is made beside a read-only store";
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
}

// An enrolment killed (SIGKILL) in the middle of its one transaction leaves
// every record fully present or absent, a clean integrity check and a store
// that identify reads.
TEST_F(Store, EnrolmentKilledInTheMiddleLeavesAWholeStore) {
  const std::string db = Path("kill.db");
  ASSERT_EQ(Run("enroll --db " + db + " --id keep1 " + Impression(1, 0) + " --flavor 0").status, 0);
  std::string files[16];
  for (int f = 0; f < 16; ++f) files[f] = Impression(20 + f, 0);
  bool killed = false;
  for (int attempt = 0; attempt < 3 && !killed; ++attempt) {
    std::string list;
    const int n = 3000 << attempt;
    for (int i = 0; i < n; ++i) list += "big" + std::to_string(i) + " " + files[i % 16] + "\n";
    Spit(Path("big.txt"), list);
    const std::string cmd = "exec " + tool_ + " enroll --db " + db + " --from-list " + Path("big.txt") +
                            " --flavor 0 --flavor 360 --flavor 7sample >/dev/null 2>&1";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Killed once the transaction has written a megabyte to the log.
    int status = 0;
    for (;;) {
      struct stat st;
      if (stat((db + "-wal").c_str(), &st) == 0 && st.st_size > (1 << 20)) {
        kill(child, SIGKILL);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        break;
      }
      if (waitpid(child, &status, WNOHANG) == child) break;
      usleep(500);
    }
    killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  ASSERT_TRUE(killed) << "every enrolment ended before it could be killed";
  {
    Db check(db);
    EXPECT_EQ(check.Text("PRAGMA integrity_check"), "ok");
    // The big enrolment is absent as a whole (it never committed).
    EXPECT_EQ(check.Text("SELECT count(*) FROM records"), "1");
    EXPECT_EQ(check.Text("SELECT count(*) FROM templates"), "1");
  }
  EXPECT_EQ(Top(db, Impression(1, 1), "0"), "keep1");
  // And the store takes the next enrolment.
  ASSERT_EQ(Run("enroll --db " + db + " --id keep2 " + Impression(2, 0) + " --flavor 0").status, 0);
  EXPECT_EQ(Top(db, Impression(2, 1), "0"), "keep2");
}

// A damaged file is refused with the integrity check's finding.
TEST_F(Store, ADamagedStoreIsRefused) {
  const std::string db = Path("g.db");
  std::string list;
  for (int f = 0; f < 30; ++f) list += "id" + std::to_string(f) + " " + Impression(f, 0) + "\n";
  Spit(Path("list.txt"), list);
  ASSERT_EQ(Run("enroll --db " + db + " --from-list " + Path("list.txt") + " --flavor 0 --flavor 360").status, 0);
  std::string bytes = Slurp(db);
  const size_t page = 4096;
  ASSERT_GT(bytes.size(), 6 * page);
  // The header of every page after the schema's: its b-tree page kind.
  for (size_t at = 2 * page; at + 8 < bytes.size(); at += page) bytes[at] = '\x07';
  Spit(db, bytes);
  ExpectMessage(Run("identify --db " + db + " " + Impression(3, 1) + " --flavor 0"), 2, db, "damaged");
  ExpectMessage(Run("enroll --db " + db + " --id late " + Impression(3, 1) + " --flavor 0"), 2, db, "damaged");
}

// A store another process holds locked is waited for, then reported as
// locked (status 4), not as something that is no gallery; readers go on.
TEST_F(Store, ALockedStoreIsReportedAsLocked) {
  const std::string db = Path("g.db");
  ASSERT_EQ(Run("enroll --db " + db + " --id a " + Impression(1, 0) + " --flavor 0").status, 0);
  Db holder(db);
  holder.Exec("BEGIN EXCLUSIVE");
  ExpectMessage(Run("enroll --db " + db + " --id b " + Impression(2, 0) + " --flavor 0 --busy-timeout 200"), 4, db,
                "locked by another process");
  EXPECT_EQ(Top(db, Impression(1, 1), "0"), "a");
  holder.Exec("COMMIT");
  EXPECT_EQ(Run("enroll --db " + db + " --id b " + Impression(2, 0) + " --flavor 0 --busy-timeout 200").status, 0);
}

// A version-1 store is read as it is and migrated by the next enrolment,
// keeping its records.
TEST_F(Store, Version1IsReadAndMigrated) {
  const std::string db = Path("v1.db");
  MakeVersion1(db, 3);
  EXPECT_EQ(Top(db, Impression(1, 1), "0"), "v1_1");
  ASSERT_EQ(Run("enroll --db " + db + " --id new " + Impression(5, 0) + " --flavor 0").status, 0);
  {
    Db check(db);
    EXPECT_EQ(check.Text("PRAGMA user_version"), "2");
    EXPECT_EQ(check.Text("SELECT count(*) FROM records"), "4");
    EXPECT_EQ(check.Text("PRAGMA journal_mode"), "wal");
  }
  EXPECT_EQ(Top(db, Impression(1, 1), "0"), "v1_1");
  EXPECT_EQ(Top(db, Impression(5, 1), "0"), "new");
}

// Subjects with several fingers and impressions: every record is its own
// candidate, reported with its subject, finger and impression.
TEST_F(Store, SubjectsHaveSeveralRecords) {
  const std::string db = Path("g.db"), list = Path("list.txt");
  std::string lines;
  for (int s = 0; s < 3; ++s)
    for (int finger = 1; finger <= 2; ++finger)
      lines += "person" + std::to_string(s) + " " + std::to_string(finger) + " 1 " +
               Impression(10 * s + finger, 0) + "\n";
  lines += "alone " + Impression(40, 0) + "\n";  // an ID FILE line beside them
  Spit(list, lines);
  const Result e = Run("enroll --db " + db + " --from-list " + list + " --flavor 360 --json");
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(json::parse(e.out).at("added"), 7);
  const Result r = Run("identify --db " + db + " " + Impression(22, 1) + " --flavor 360 --json --top 2");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto top = json::parse(r.out).at("candidates").at(0);
  EXPECT_EQ(top.at("id"), "person2/2/1");
  EXPECT_EQ(top.at("subject"), "person2");
  EXPECT_EQ(top.at("finger"), 2);
  EXPECT_EQ(top.at("impression"), 1);
  EXPECT_EQ(Top(db, Impression(40, 1), "360"), "alone");

  // The same subject, finger and impression again, from another file.
  Spit(list, "person0 1 1 " + Impression(41, 0) + "\n");
  ExpectMessage(Run("enroll --db " + db + " --from-list " + list + " --flavor 360"), 2, "person0/1/1",
                "already enrolled");
  const std::string bad[] = {"person0 11x 1 " + Impression(41, 0), "person0 16 1 " + Impression(41, 0),
                             "a b c", "person0 1 -1 " + Impression(41, 0)};
  for (const std::string& line : bad) {
    SCOPED_TRACE(line);
    Spit(list, line + "\n");
    ExpectMessage(Run("enroll --db " + db + " --from-list " + list), 2, "line 1", "");
  }
}

// One identifier twice in one list is an error naming it and both lines;
// nothing is stored.
TEST_F(Store, AnIdentifierListedTwiceIsRefused) {
  const std::string db = Path("g.db"), list = Path("list.txt");
  Spit(list, "a " + Impression(1, 0) + "\nb " + Impression(2, 0) + "\na " + Impression(3, 0) + "\n");
  ExpectMessage(Run("enroll --db " + db + " --from-list " + list), 2, "\"a\"", "line 1");
  struct stat st;
  EXPECT_NE(stat(db.c_str(), &st), 0) << "the store was created";
}

// A stored template whose bytes no longer give its checksum is refused
// when loaded, naming its record.
TEST_F(Store, ATemplateWithAWrongChecksumIsRefused) {
  const std::string db = Path("g.db");
  ASSERT_EQ(Run("enroll --db " + db + " --id x " + Impression(4, 0) + " --flavor 0").status, 0);
  {
    Db d(db);
    // One byte of the first minutia record changed; sizes and counts intact.
    std::string t = d.Text("SELECT template FROM templates");
    ASSERT_GT(t.size(), 20u);
    t[16] = static_cast<char>(t[16] ^ 0x40);
    d.Insert("UPDATE templates SET template = ?2 WHERE ?1 = ?1", "", t);
  }
  ExpectMessage(Run("identify --db " + db + " " + Impression(4, 1) + " --flavor 0"), 2, "\"x\"", "ucCheckSum");  // the field the layer names
}

}  // namespace

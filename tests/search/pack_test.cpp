// Pack files: round trip, the writer's temporary file and rename, a table
// of damaged packs each refused with its reason, and a writer killed while
// it writes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "search/fixture.h"
#include "search/hash64.h"
#include "search/pack_format.h"

namespace {

using r7q::Flavor;
using r7q::Kind;
using r7qsearch::Fixture;
using Bytes = std::vector<unsigned char>;

// A folder of its own for each test, removed afterwards.
class PackFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/r7q-pack-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const std::string& name : Names()) std::remove((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }
  static Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  std::string dir_;
};

std::string Ranked(const std::vector<r7q::Candidate>& c) {
  std::string out;
  for (const auto& x : c) out += x.id + "/" + std::to_string(x.index) + "/" + std::to_string(x.score) + " ";
  return out;
}

TEST_F(PackFiles, RoundTripKeepsEveryTemplateAndIdentifier) {
  const Fixture fx(Flavor::rot360, 12, 3);
  const r7q::Gallery memory = fx.Gallery();
  ASSERT_FALSE(r7q::write_pack(Path("g.pack"), Flavor::rot360, fx.ids, fx.galleries));
  EXPECT_EQ(Names(), std::vector<std::string>{"g.pack"});  // no temporary file left
  for (bool verify : {false, true}) {
    r7q::PackOpenOptions o;
    o.verify_checksum = verify;
    auto g = r7q::Gallery::open_pack(Path("g.pack"), o);
    ASSERT_TRUE(g.ok()) << g.reason();
    EXPECT_TRUE(g.value().mapped());
    EXPECT_EQ(g.value().flavor(), Flavor::rot360);
    ASSERT_EQ(g.value().size(), fx.galleries.size());
    EXPECT_EQ(g.value().template_bytes(), memory.template_bytes());
    for (std::size_t i = 0; i < fx.galleries.size(); ++i) {
      EXPECT_EQ(g.value().id(i), fx.ids[i]);
      EXPECT_EQ(Bytes(g.value().template_data(i), g.value().template_data(i) + g.value().template_size(i)),
                fx.galleries[i].bytes());
    }
    r7q::SearchOptions so;
    so.top_k = 0;
    auto a = r7q::search_batch(g.value(), fx.probes, so);
    auto b = r7q::search_batch(memory, fx.probes, so);
    ASSERT_TRUE(a.ok() && b.ok());
    for (std::size_t p = 0; p < fx.probes.size(); ++p) EXPECT_EQ(Ranked(a.value()[p]), Ranked(b.value()[p]));
  }
  // The streaming writer, a gallery written back, and write_pack give the
  // same bytes.
  {
    auto w = r7q::PackWriter::create(Path("s.pack"), Flavor::rot360);
    ASSERT_TRUE(w.ok()) << w.reason();
    for (std::size_t i = 0; i < fx.galleries.size(); ++i)
      ASSERT_FALSE(w->add(fx.ids[i], fx.galleries[i].data(), fx.galleries[i].size()));
    EXPECT_EQ(w->size(), fx.galleries.size());
    ASSERT_FALSE(w->finish());
    EXPECT_EQ(w->finish().status, r7q::kInvalidArgument);  // once only
  }
  ASSERT_FALSE(r7q::write_pack(Path("m.pack"), memory));
  EXPECT_EQ(Read(Path("s.pack")), Read(Path("g.pack")));
  EXPECT_EQ(Read(Path("m.pack")), Read(Path("g.pack")));
  // The body checksum is XXH64 of everything after the header.
  const Bytes file = Read(Path("g.pack"));
  EXPECT_EQ(r7q::detail::LoadU64(file.data() + 88), r7q::detail::Hash64(file.data() + 128, file.size() - 128));
}

// A pack replaces a regular file whole; through a symbolic link it replaces
// the file the link names and keeps its mode. A device, a pipe or a folder
// at the path is refused and left as it was (renaming over it would replace
// the node).
TEST_F(PackFiles, ReplacesOnlyRegularFilesKeepingLinksAndModes) {
  const Fixture fx(Flavor::straight, 3, 0);
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  for (const char* name : {"pipe", "folder"}) {
    const r7q::Error e = r7q::write_pack(Path(name), Flavor::straight, fx.ids, fx.galleries);
    EXPECT_EQ(e.status, r7q::kInvalidArgument) << name << ": " << e.reason;
    EXPECT_NE(e.reason.find("not a regular file"), std::string::npos) << e.reason;
  }
  struct stat st;
  ASSERT_EQ(lstat(Path("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(rmdir(Path("folder").c_str()), 0);

  Write(Path("old.pack"), Bytes{1, 2, 3});
  ASSERT_EQ(chmod(Path("old.pack").c_str(), 0600), 0);
  ASSERT_EQ(symlink("old.pack", Path("link.pack").c_str()), 0);
  ASSERT_FALSE(r7q::write_pack(Path("link.pack"), Flavor::straight, fx.ids, fx.galleries));
  ASSERT_EQ(lstat(Path("link.pack").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(Path("old.pack").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  auto g = r7q::Gallery::open_pack(Path("old.pack"));
  ASSERT_TRUE(g.ok()) << g.reason();
  EXPECT_EQ(g.value().size(), fx.galleries.size());
}

TEST_F(PackFiles, EmptyPackOpensEmpty) {
  ASSERT_FALSE(r7q::write_pack(Path("e.pack"), Flavor::palm_360, {}, {}));
  r7q::PackOpenOptions o;
  o.verify_checksum = true;
  auto g = r7q::Gallery::open_pack(Path("e.pack"), o);
  ASSERT_TRUE(g.ok()) << g.reason();
  EXPECT_EQ(g.value().size(), 0u);
  EXPECT_EQ(g.value().flavor(), Flavor::palm_360);
  EXPECT_EQ(Read(Path("e.pack")).size(), 128u + 8 + 4);  // header, index[0], id_index[0]
}

// Each damage with the status and a word of the reason it is refused with.
// Header edits are sealed with a fresh header checksum so that the check
// behind the header checksum is reached.
TEST_F(PackFiles, DamagedPacksAreRefusedWithTheirReason) {
  const Fixture fx(Flavor::rot360, 6, 0);
  ASSERT_FALSE(r7q::write_pack(Path("good.pack"), Flavor::rot360, fx.ids, fx.galleries));
  const Bytes good = Read(Path("good.pack"));
  const r7q::detail::PackHeader h = r7q::detail::DecodePackHeader(good.data());
  using r7q::detail::StoreU32;
  using r7q::detail::StoreU64;
  auto seal = [](Bytes& b) { StoreU64(b.data() + 120, r7q::detail::Hash64(b.data(), 120)); };
  auto field64 = [&](std::size_t at, std::uint64_t v) {
    return [=](Bytes& b) {
      StoreU64(b.data() + at, v);
      seal(b);
    };
  };
  auto field32 = [&](std::size_t at, std::uint32_t v) {
    return [=](Bytes& b) {
      StoreU32(b.data() + at, v);
      seal(b);
    };
  };
  const std::size_t t1 = h.templates_offset + fx.galleries[0].size();  // template 1
  struct Row {
    const char* what;
    std::function<void(Bytes&)> damage;
    int status;
    const char* reason;
    bool verify = false;
  };
  const Row rows[] = {
      {"empty file", [](Bytes& b) { b.clear(); }, r7q::kMalformed, "too short"},
      {"cut inside the header", [](Bytes& b) { b.resize(100); }, r7q::kMalformed, "too short"},
      {"cut inside the ids", [](Bytes& b) { b.pop_back(); }, r7q::kMalformed, "header declares"},
      {"a byte appended", [](Bytes& b) { b.push_back(0); }, r7q::kMalformed, "header declares"},
      {"magic", [](Bytes& b) { b[3] = 'X'; }, r7q::kMalformed, "not a gallery pack"},
      {"version 2", field32(8, 2), r7q::kUnsupported, "version 2"},
      {"header byte flipped", [](Bytes& b) { b[30] ^= 1; }, r7q::kChecksumMismatch, "header checksum"},
      {"header size", field32(12, 64), r7q::kMalformed, "header size"},
      {"flavor 14", field32(16, 14), r7q::kMalformed, "flavor 14"},
      {"flags", field32(20, 1), r7q::kMalformed, "flags"},
      {"reserved byte", [&](Bytes& b) { b[100] = 1; seal(b); }, r7q::kMalformed, "reserved"},
      {"count too large", field64(24, h.count + 1), r7q::kMalformed, "index offset"},
      {"count huge", field64(24, ~std::uint64_t{0} / 2), r7q::kMalformed, "count"},
      {"templates size", field64(40, h.templates_size + 8), r7q::kMalformed, "offset"},
      {"templates size huge", field64(40, ~std::uint64_t{0}), r7q::kMalformed, "templates size"},
      {"index offset", field64(48, h.index_offset + 8), r7q::kMalformed, "index offset"},
      {"id bytes size", field64(72, h.id_bytes_size + 1), r7q::kMalformed, "add up"},
      {"file size field", field64(80, good.size() + 1), r7q::kMalformed, "header declares"},
      {"index entry out of order",
       [&](Bytes& b) { StoreU64(b.data() + h.index_offset + 8 * 2, fx.galleries[0].size() - 1); },
       r7q::kMalformed, "template index entry 2"},
      {"index beyond the templates", [&](Bytes& b) { StoreU64(b.data() + h.index_offset + 8 * h.count, 1); },
       r7q::kMalformed, "template index"},
      {"identifier index", [&](Bytes& b) { StoreU32(b.data() + h.id_index_offset + 4 * 3, 0); }, r7q::kMalformed,
       "identifier index entry 3"},
      {"template's kind bits", [&](Bytes& b) { b[t1] |= 0x08; }, r7q::kMalformed, "template 1"},
      {"template's minutia count", [&](Bytes& b) { b[t1 + 2] += 1; }, r7q::kMalformed, "template 1"},
      {"template's flavor", [&](Bytes& b) { b[t1] = static_cast<unsigned char>((b[t1] & 0x0F) | 0x90); },
       r7q::kMalformed, "template 1"},
      {"a minutia byte, checksum verified", [&](Bytes& b) { b[t1 + 20] ^= 0x40; }, r7q::kChecksumMismatch,
       "checksum", true},
      {"an identifier byte, checksum verified", [&](Bytes& b) { b[b.size() - 1] ^= 1; }, r7q::kChecksumMismatch,
       "checksum", true},
  };
  for (const Row& row : rows) {
    Bytes b = good;
    row.damage(b);
    Write(Path("bad.pack"), b);
    r7q::PackOpenOptions o;
    o.verify_checksum = row.verify;
    auto g = r7q::Gallery::open_pack(Path("bad.pack"), o);
    EXPECT_EQ(g.status(), row.status) << row.what << ": " << g.reason();
    EXPECT_NE(g.reason().find(row.reason), std::string::npos) << row.what << ": " << g.reason();
    EXPECT_NE(g.reason().find("bad.pack"), std::string::npos) << row.what << ": the reason names the file";
  }
  // Without the checksum a flipped minutia byte is not seen (the structure
  // is whole); with it, it is.
  Bytes b = good;
  b[t1 + 20] ^= 0x40;
  Write(Path("bad.pack"), b);
  EXPECT_TRUE(r7q::Gallery::open_pack(Path("bad.pack")).ok());
  // Templates always fill whole 8-byte words; padding appears only with
  // bytes written unchecked, and must be zero.
  {
    r7q::PackWriteOptions wo;
    wo.check_templates = false;
    auto w = r7q::PackWriter::create(Path("odd.pack"), Flavor::rot360, wo);
    ASSERT_TRUE(w.ok());
    const unsigned char five[5] = {1, 2, 3, 4, 5};
    ASSERT_FALSE(w->add("odd", five, 5));
    ASSERT_FALSE(w->finish());
    Bytes odd = Read(Path("odd.pack"));
    r7q::PackOpenOptions unchecked;
    unchecked.check_templates = false;
    EXPECT_TRUE(r7q::Gallery::open_pack(Path("odd.pack"), unchecked).ok());
    EXPECT_EQ(r7q::Gallery::open_pack(Path("odd.pack")).status(), r7q::kMalformed);  // 5 bytes are no template
    odd[128 + 5] = 9;
    Write(Path("odd.pack"), odd);
    auto g = r7q::Gallery::open_pack(Path("odd.pack"), unchecked);
    EXPECT_EQ(g.status(), r7q::kMalformed);
    EXPECT_NE(g.reason().find("padding byte at 133"), std::string::npos) << g.reason();
  }
  // Not a file at all.
  EXPECT_EQ(r7q::Gallery::open_pack(Path("missing.pack")).status(), r7q::kIoError);
  EXPECT_EQ(r7q::Gallery::open_pack(dir_).status(), r7q::kIoError);
}

// The template check runs on several threads; whatever their count, the
// first damaged template is the one reported.
TEST_F(PackFiles, ConcurrentTemplateCheckReportsTheFirstDamagedTemplate) {
  const Fixture fx(Flavor::straight, 3, 0);
  auto w = r7q::PackWriter::create(Path("big.pack"), Flavor::straight);
  ASSERT_TRUE(w.ok());
  constexpr std::size_t kCount = 20000;  // several pieces of the check
  std::vector<std::size_t> at;           // where each template starts
  std::size_t offset = 128;
  for (std::size_t i = 0; i < kCount; ++i) {
    const r7q::Template& t = fx.galleries[i % fx.galleries.size()];
    ASSERT_FALSE(w->add("t" + std::to_string(i), t));
    at.push_back(offset);
    offset += t.size();
  }
  ASSERT_FALSE(w->finish());
  Bytes b = Read(Path("big.pack"));
  for (std::size_t bad : {17000u, 9000u, 12001u}) b[at[bad] + 2] ^= 0x40;  // minutia counts
  Write(Path("big.pack"), b);
  for (int threads : {1, 2, 7, 0}) {
    r7q::PackOpenOptions o;
    o.threads = threads;
    auto g = r7q::Gallery::open_pack(Path("big.pack"), o);
    EXPECT_EQ(g.status(), r7q::kMalformed) << "threads " << threads;
    EXPECT_NE(g.reason().find("template 9000 (id \"t9000\")"), std::string::npos) << g.reason();
  }
  r7q::PackOpenOptions negative;
  negative.threads = -1;
  EXPECT_EQ(r7q::Gallery::open_pack(Path("big.pack"), negative).status(), r7q::kInvalidArgument);
}

TEST_F(PackFiles, WriterRefusesBadTemplatesAndStaysUsable) {
  const Fixture fx(Flavor::rot360, 2, 1);
  const Fixture other(Flavor::latent_360, 1, 0);
  auto w = r7q::PackWriter::create(Path("w.pack"), Flavor::rot360);
  ASSERT_TRUE(w.ok());
  Bytes badSum = fx.galleries[0].bytes();
  badSum[1] ^= 1;
  EXPECT_EQ(w->add("x", badSum.data(), badSum.size()).status, r7q::kChecksumMismatch);
  EXPECT_EQ(w->add("x", fx.probes[0]).status, r7q::kWrongKind);
  EXPECT_EQ(w->add("x", other.galleries[0]).status, r7q::kWrongFlavor);
  EXPECT_EQ(w->add("", fx.galleries[0]).status, r7q::kInvalidArgument);
  ASSERT_FALSE(w->add("kept", fx.galleries[1]));
  ASSERT_FALSE(w->finish());
  auto g = r7q::Gallery::open_pack(Path("w.pack"));
  ASSERT_TRUE(g.ok()) << g.reason();
  ASSERT_EQ(g.value().size(), 1u);
  EXPECT_EQ(g.value().id(0), "kept");
  EXPECT_EQ(r7q::write_pack(Path("n.pack"), Flavor::rot360, {"a"}, {}).status, r7q::kInvalidArgument);
}

// Nothing touches the target before the rename: an abandoned writer, a
// rename that fails and a folder that cannot be written each leave the
// older file as it was and no temporary file behind.
TEST_F(PackFiles, FailuresLeaveTheOlderFileUntouched) {
  const Fixture fx(Flavor::rot360, 3, 0);
  ASSERT_FALSE(r7q::write_pack(Path("g.pack"), Flavor::rot360, fx.ids, fx.galleries));
  const Bytes before = Read(Path("g.pack"));
  {
    auto w = r7q::PackWriter::create(Path("g.pack"), Flavor::rot360);
    ASSERT_TRUE(w.ok());
    ASSERT_FALSE(w->add("only", fx.galleries[0]));
    EXPECT_EQ(Names().size(), 2u);  // the pack and the temporary file
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"g.pack"});
  EXPECT_EQ(Read(Path("g.pack")), before);
  // The target is a folder: refused before anything is written.
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  const r7q::Error e = r7q::write_pack(Path("folder"), Flavor::rot360, fx.ids, fx.galleries);
  EXPECT_EQ(e.status, r7q::kInvalidArgument);
  EXPECT_NE(e.reason.find("not a regular file"), std::string::npos) << e.reason;
  rmdir(Path("folder").c_str());
  EXPECT_EQ(Names(), std::vector<std::string>{"g.pack"});
  // A folder that does not exist.
  auto w = r7q::PackWriter::create(Path("no/such/folder.pack"), Flavor::rot360);
  EXPECT_EQ(w.status(), r7q::kIoError);
  EXPECT_NE(w.reason().find("cannot create"), std::string::npos) << w.reason();
  EXPECT_EQ(r7q::PackWriter::create("", Flavor::rot360).status(), r7q::kInvalidArgument);
  EXPECT_EQ(Read(Path("g.pack")), before);
}

// Temporary names left by a killed process of the same id are stepped
// over, never reused or truncated.
TEST_F(PackFiles, LeftoverTemporaryFilesAreSteppedOver) {
  const Fixture fx(Flavor::rot360, 2, 0);
  const std::string prefix = Path("g.pack.tmp-") + std::to_string(getpid()) + "-";
  for (int n = 0; n < 80; ++n) Write(prefix + std::to_string(n), Bytes{1, 2, 3});
  ASSERT_FALSE(r7q::write_pack(Path("g.pack"), Flavor::rot360, fx.ids, fx.galleries));
  EXPECT_TRUE(r7q::Gallery::open_pack(Path("g.pack")).ok());
  for (int n = 0; n < 80; ++n) EXPECT_EQ(Read(prefix + std::to_string(n)), (Bytes{1, 2, 3})) << n;
  EXPECT_EQ(Names().size(), 81u);
}

// A writer killed (SIGKILL) at any point of writing a large pack: the path
// holds the old pack, whole, or the new one, whole; never a part of either.
TEST_F(PackFiles, KillDuringWriteLeavesTheOldPackIntact) {
  const Fixture fx(Flavor::rot360, 4, 0);
  ASSERT_FALSE(r7q::write_pack(Path("g.pack"), Flavor::rot360, fx.ids, fx.galleries));
  const Bytes old = Read(Path("g.pack"));
  constexpr int kTemplates = 200000;  // about 80 MB of templates
  // Trial 0 kills the child while it waits between two adds (certainly in
  // the middle of the stream); the others after delays that fall during the
  // writes, the finish or after it, whatever the machine's load.
  const int delaysMs[] = {-1, 0, 20, 100, 400};
  bool sawOld = false;
  for (int delay : delaysMs) {
    int ready[2], hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      close(hold[1]);
      auto w = r7q::PackWriter::create(Path("g.pack"), Flavor::rot360);
      if (!w) _exit(2);
      for (int i = 0; i < kTemplates; ++i) {
        const r7q::Template& t = fx.galleries[static_cast<std::size_t>(i) % fx.galleries.size()];
        if (w->add("new-" + std::to_string(i), t)) _exit(3);
        if (i == 1000) {
          const char c = 1;
          if (write(ready[1], &c, 1) != 1) _exit(4);
          if (delay < 0) {
            char x;
            (void)!read(hold[0], &x, 1);  // never written: waits for the kill
          }
        }
      }
      _exit(w->finish() ? 5 : 0);
    }
    close(ready[1]);
    close(hold[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    if (delay > 0) usleep(static_cast<useconds_t>(delay) * 1000);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(ready[0]);
    close(hold[1]);
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "delay " << delay;

    r7q::PackOpenOptions o;
    o.verify_checksum = true;
    auto g = r7q::Gallery::open_pack(Path("g.pack"), o);
    ASSERT_TRUE(g.ok()) << "delay " << delay << ": " << g.reason();
    const bool isOld = Read(Path("g.pack")) == old;
    if (delay < 0) {
      EXPECT_TRUE(isOld) << "killed mid-stream, the old pack must stay";
    }
    if (isOld) {
      sawOld = true;
      EXPECT_EQ(g.value().size(), fx.galleries.size());
    } else {
      EXPECT_EQ(g.value().size(), static_cast<std::size_t>(kTemplates)) << "delay " << delay;
      EXPECT_EQ(g.value().id(kTemplates - 1), "new-" + std::to_string(kTemplates - 1));
      // Put the old pack back for the next trial.
      Write(Path("g.pack"), old);
    }
    // The killed writer's temporary file is left behind, under its own name.
    for (const std::string& name : Names())
      if (name != "g.pack") {
        EXPECT_EQ(name.rfind("g.pack.tmp-", 0), 0u) << name;
        std::remove(Path(name).c_str());
      }
  }
  EXPECT_TRUE(sawOld);
}

}  // namespace

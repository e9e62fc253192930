// Pins the T9W bytes that to_t9w makes of the real impressions, set by set:
// the values were those of the tool's earlier importer (compared byte for
// byte while it existed), so the mapping, and with it the README's equal
// error rates, stay put now that it is gone.
#include <gtest/gtest.h>

#include <cstdint>

#include "r7q/records.h"
#include "record_fixtures.h"

namespace {

using namespace records_test;

// FNV-1a, 64 bits, over the T9W templates of a set's 80 impressions in
// order, each preceded by its width and height.
std::uint64_t SetDigest(const std::string& root, const DataSet& set, bool iso) {
  std::uint64_t h = 1469598103934665603ULL;
  auto eat = [&h](unsigned char c) {
    h ^= c;
    h *= 1099511628211ULL;
  };
  for (const std::string& name : ImpressionNames()) {
    const std::string path = iso ? root + "/iso19794-2_openafis/" + set.name + "/" + name + ".iso"
                                 : root + "/" + set.name + "/" + name + ".xyt";
    const r7q::Result<r7q::Record> r = r7q::read_record_file(path, XytOptions(set));
    const r7q::Result<r7q::Record> any = iso ? r7q::read_record_file(path) : r;
    EXPECT_TRUE(any.ok()) << path << ": " << any.reason();
    if (!any.ok()) return 0;
    const r7q::Result<r7q::T9WTemplate> t = r7q::to_t9w(any.value());
    EXPECT_TRUE(t.ok()) << path << ": " << t.reason();
    if (!t.ok()) return 0;
    for (int v : {t->width, t->height}) {
      eat(static_cast<unsigned char>(v & 0xFF));
      eat(static_cast<unsigned char>(v >> 8));
    }
    for (unsigned char c : t->bytes) eat(c);
  }
  return h;
}

TEST(T9WDigest, RealImpressionsKeepTheirT9WBytes) {
  const std::string root = FingerprintDir();
  Bytes probe;
  if (!ReadFile(root + "/FVC2002_DB1_B/101_1.xyt", &probe)) GTEST_SKIP() << root << " is absent";
  struct Pin {
    const char* set;
    std::uint64_t xyt, iso;
  };
  const Pin pins[] = {
      {"FVC2002_DB1_B", 0x093a12ba84bd5ffcULL, 0x24c1889ba8471ffeULL},
      {"FVC2002_DB2_B", 0x414580935f6a1d64ULL, 0x08f752ecd547cba2ULL},
      {"FVC2002_DB3_B", 0xbf2c6cdf94bb5ba0ULL, 0xb47d1cecf7f22560ULL},
      {"FVC2002_DB4_B", 0x273e90f6012d1078ULL, 0xabd40031d8217003ULL},
      {"FVC2004_DB1_B", 0xf76948612e3848eeULL, 0x405bc423884ccc0eULL},
      {"FVC2004_DB2_B", 0x989cef1ba8027558ULL, 0x0cdda74d9f491d19ULL},
      {"FVC2004_DB3_B", 0xde55494d0d7a2424ULL, 0x739f421fd08dee36ULL},
      {"FVC2004_DB4_B", 0x2c5b1926c30ada2fULL, 0xfba298dbf6229e3fULL},
  };
  for (std::size_t s = 0; s < DataSets().size(); ++s) {
    const DataSet& set = DataSets()[s];
    ASSERT_STREQ(pins[s].set, set.name);
    const std::uint64_t xyt = SetDigest(root, set, false), iso = SetDigest(root, set, true);
    EXPECT_EQ(xyt, pins[s].xyt) << set.name << " .xyt";
    EXPECT_EQ(iso, pins[s].iso) << set.name << " ISO";
  }
}

}  // namespace

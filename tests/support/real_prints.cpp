/*
 * Loads fingerprint impressions from disk and turns each into a T9W template with its image size,
 * finger and impression number. The set index picks a row of one fixed table and the file kind;
 * each file is then read whole, parsed by read_record and converted by to_t9w. Absent and bad
 * files part ways: a file that cannot be opened empties the whole result, while a record that
 * fails to parse or convert throws with its path.
 */
#include "support/real_prints.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <stdexcept>

#include "r7q/records.h"

namespace r7qtest {
namespace {

struct SetFacts {
  const char* name;
  int width, height, ppi;  // of the source images
};

// Row order is the set index: LoadRealSet(9) takes row 9 % 8 = 1, FVC2002_DB2_B, as ISO records.
constexpr SetFacts kSets[8] = {
    {"FVC2002_DB1_B", 388, 374, 500}, {"FVC2002_DB2_B", 296, 560, 569}, {"FVC2002_DB3_B", 300, 300, 500},
    {"FVC2002_DB4_B", 288, 384, 500}, {"FVC2004_DB1_B", 640, 480, 500}, {"FVC2004_DB2_B", 328, 364, 512},
    {"FVC2004_DB3_B", 300, 480, 512}, {"FVC2004_DB4_B", 288, 384, 500},
};

bool ReadFile(const std::string& path, std::vector<unsigned char>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

std::string RealDataDir() {
  const char* env = std::getenv("R7Q_DATA_DIR");
  return env ? env : R7Q_SHARED_DATA_DIR;
}

const std::vector<std::string>& RealSetNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const SetFacts& s : kSets) v.emplace_back(s.name);
    return v;
  }();
  return names;
}

RealSet LoadRealSet(int index, int impressions) {
  const SetFacts& facts = kSets[index % 8];
  const bool iso = index >= 8;
  const std::string root = RealDataDir() + "/fingerprints/" + (iso ? "iso19794-2_openafis/" : "");
  RealSet set;
  set.name = std::string(facts.name) + (iso ? ".iso" : ".xyt");
  for (int finger = 101; finger <= 110; ++finger) {
    for (int imp = 1; imp <= impressions; ++imp) {
      const std::string path = root + facts.name + "/" + std::to_string(finger) + "_" + std::to_string(imp) +
                               (iso ? ".iso" : ".xyt");
      std::vector<unsigned char> bytes;
      if (!ReadFile(path, &bytes)) return {};
      r7q::ReadOptions o;
      // The .xyt text carries no image size or resolution, so the table supplies them; ISO records
      // bring their own in the header.
      if (!iso) {
        o.format = r7q::Format::xyt;
        o.width = facts.width;
        o.height = facts.height;
        o.ppi = facts.ppi;
      }
      const auto rec = r7q::read_record(bytes.data(), bytes.size(), o);
      if (!rec.ok()) throw std::runtime_error(path + ": " + rec.reason());
      auto t9w = r7q::to_t9w(rec.value());
      if (!t9w.ok()) throw std::runtime_error(path + ": " + t9w.reason());
      RealPrint p;
      // Moves only the byte vector out; width and height are read from the same value afterwards
      // and stay intact.
      p.t9w = std::move(t9w.value().bytes);
      p.width = t9w.value().width;
      p.height = t9w.value().height;
      p.finger = finger;
      p.impression = imp;
      set.prints.push_back(std::move(p));
    }
  }
  return set;
}

std::vector<RealSet> LoadRealSets(int impressions) {
  std::vector<RealSet> sets;
  for (int i = 0; i < 16; ++i) {
    RealSet s = LoadRealSet(i, impressions);
    if (s.prints.empty()) return {};
    sets.push_back(std::move(s));
  }
  return sets;
}

}  // namespace r7qtest

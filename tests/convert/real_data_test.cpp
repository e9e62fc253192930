// The fast forms against the plain ones on real minutiae: the 640 ISO
// records of the evaluation data, each read by the library's records and
// written as T9W (r7q::read_record, r7q::to_t9w). Skips when the data is absent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert/neighbours.h"
#include "reference/convert.h"
#include "reference/neighbours.h"
#include "format/flavors.h"
#include "r7q.h"
#include "r7q/records.h"

namespace R7Q_6_6 {
namespace {

// Checks on real templates that the fast neighbour selection, and then whole conversions, give the
// same bytes as the slower plain routines. LoadAll supplies the templates; the test turns one at a
// time into a 60-byte-record working copy, compares it with the reference selection, and passes
// that same copy to the reference trim and BuildR7QSample. The samples built this way are laid end
// to end and compared with the output of TemplateFromT9W. One static converter serves the whole
// run, so m_bStandardNbrCode has to be set before the sample stage and put back to true before the
// next driver call.
class RealConverter : public CR7QConverter {
 public:
  using CR7QConverter::BuildR7QSample;
  using CR7QConverter::m_bStandardNbrCode;
};

// Every ISO record of the data set as a T9W template (empty when absent).
std::vector<std::vector<unsigned char>> LoadAll() {
  // The environment variable takes precedence over the directory fixed at compile time.
  const char* env = std::getenv("R7Q_DATA_DIR");
  const std::string root =
      std::string(env ? env : R7Q_SHARED_DATA_DIR) + "/fingerprints/iso19794-2_openafis/";
  const char* sets[] = {"FVC2002_DB1_B", "FVC2002_DB2_B", "FVC2002_DB3_B", "FVC2002_DB4_B",
                        "FVC2004_DB1_B", "FVC2004_DB2_B", "FVC2004_DB3_B", "FVC2004_DB4_B"};
  std::vector<std::vector<unsigned char>> out;
  for (const char* set : sets)
    for (int finger = 101; finger <= 110; ++finger)
      for (int imp = 1; imp <= 8; ++imp) {
        std::ifstream in(root + set + "/" + std::to_string(finger) + "_" + std::to_string(imp) + ".iso",
                         std::ios::binary);
        // One missing file empties the whole result, so a partial data set leads to a skip and not
        // to a run on fewer records. A full set is 8 sets of 10 fingers with 8 impressions, 640 in
        // all.
        if (!in) return {};
        const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
        const r7q::Result<r7q::Record> record = r7q::read_record(b.data(), b.size());
        // ASSERT macros need a void function, so the failure is added by hand before returning. It
        // stays recorded even though the caller then sees an empty list and skips.
        if (!record.ok()) ADD_FAILURE() << set << " " << finger << "_" << imp << ": " << record.reason();
        if (!record.ok()) return {};
        const r7q::Result<r7q::T9WTemplate> t9w = r7q::to_t9w(record.value());
        if (!t9w.ok()) ADD_FAILURE() << set << " " << finger << "_" << imp << ": " << t9w.reason();
        if (!t9w.ok()) return {};
        out.push_back(t9w->bytes);
      }
  return out;
}

TEST(RealData, ConversionStagesEqualPlainForms) {
  const auto all = LoadAll();
  if (all.empty()) GTEST_SKIP() << "evaluation data absent";
  ASSERT_EQ(all.size(), 640u);
  static RealConverter conv;
  int index = 0;
  for (const auto& t9w : all) {
    const int n = detail::T9WCount(t9w.data());
    ASSERT_GT(n, 0);
    // Neighbour selection, with and without the pair scratch.
    std::vector<unsigned char> work(20 + 60 * n), plain;
    // The scratch is optional: the call further down leaves it out and must produce the same
    // bytes.
    std::vector<int> pairs(detail::NeighbourScratchInts(n));
    int size = 0;
    detail::CopyT9WToWorkingCopy(t9w.data(), work.data(), &size, pairs.data());
    plain = work;
    r7qref::ReferenceSelectNeighbors(plain.data(), detail::NbrLayout::k8Nbrs16Bit);
    ASSERT_EQ(work, plain) << "record " << index;
    std::vector<unsigned char> noScratch(work.size());
    detail::CopyT9WToWorkingCopy(t9w.data(), noScratch.data(), &size);
    ASSERT_EQ(noScratch, plain) << "record " << index;

    // Whole conversions against the sample stage on the plainly trimmed copy.
    const int flavors[] = {0, 2, 3, index % 8 == 0 ? 13 : 12};
    // The fourth flavor is 13 for one record in eight (80 of 640) and 12 for the others.
    for (int f : flavors) {
      const detail::FlavorInfo& info = detail::Flavor(f);
      const auto flavor = static_cast<R7Q_FLAVOR>(f);
      for (bool probe : {false, true}) {
        std::vector<unsigned char> out(probe ? CR7QConverter::GetProbeTemplateSize(flavor, 30)
                                             : CR7QConverter::GetGalleryTemplateSize(flavor, 30));
        int total = 0;
        ASSERT_EQ(conv.TemplateFromT9W(t9w.data(), out.data(), &total, flavor, probe, 30, 0, 0, 500, 500), 0);
        const auto trimmed = r7qref::ReferenceTrim(work, 0, 0, 30, info.prune, false);
        // The sample stage reads the code form from this member, so it must match the flavor
        // before BuildR7QSample runs.
        conv.m_bStandardNbrCode = info.standardNbrCode;
        const int samples = probe ? info.probeSamples : 1;
        int offset = 0;
        for (int s = 0; s < samples; ++s) {
          const float rotation =
              samples == 1 ? 0.0f : static_cast<float>(detail::SampleRotationDegrees(info.schedule, s));
          std::vector<unsigned char> sample(out.size());
          int z = 0;
          conv.BuildR7QSample(trimmed.data(), sample.data(), &z, flavor, probe, 30, 0, 0, 500, 500, false,
                              false, rotation, info.indexTolerance1, info.indexTolerance2, false);
          // Start of the neighbour codes: fixed part, 4 bytes per minutia, then the padding count
          // in byte 15. With 30 probe minutiae that is 1456 + 120 + 8 = 1584. Byte 2 alone is
          // enough for the count because the budget is 30.
          const int area = (probe ? 1456 : 16) + 4 * sample[2] + sample[15];
          // Interleaved flavors differ in the neighbour area only.
          const int compared = info.interleaved ? area : z;
          ASSERT_EQ(std::vector<unsigned char>(out.begin() + offset, out.begin() + offset + compared),
                    std::vector<unsigned char>(sample.begin(), sample.begin() + compared))
              << "record " << index << " flavor " << f << " probe " << probe << " sample " << s;
          offset += z;
        }
        conv.m_bStandardNbrCode = true;
        // The sample sizes must add up to the reported total, so the driver can't report bytes
        // beyond the last sample.
        ASSERT_EQ(offset, total);
      }
    }
    ++index;
  }
}

}  // namespace
}  // namespace R7Q_6_6

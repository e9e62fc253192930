// Search over real prints: the ISO records of the data set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/fixture.h"
#include "search/real_prints.h"

namespace {

using r7q::Flavor;
using r7q::Kind;

// A gallery of impression 1 of every finger (80), probes of impression 2 of
// ten of them: every rank equals the plain loop, and the batch on all
// threads equals the searches one by one on one thread.
TEST(RealData, SearchOfRealPrintsEqualsThePlainLoop) {
  const std::vector<r7qsearch::RealPrint> prints = r7qsearch::LoadRealPrints();
  if (prints.empty()) GTEST_SKIP() << "fingerprint data absent (set R7Q_DATA_DIR)";
  ASSERT_EQ(prints.size(), 640u);
  R7Q_6_6::CR7QConverter conv;
  for (Flavor flavor : {Flavor::rot360, Flavor::latent_360}) {
    std::vector<std::string> ids;
    std::vector<r7q::Template> galleries, probes;
    for (std::size_t i = 0; i < prints.size(); i += 8) {
      ids.push_back(prints[i].name);
      galleries.push_back(r7qsearch::MakeTemplate(r7qsearch::ConvertReal(conv, prints[i], flavor, Kind::gallery),
                                                  Kind::gallery));
      if (i % 64 == 0)
        probes.push_back(r7qsearch::MakeTemplate(
            r7qsearch::ConvertReal(conv, prints[i + 1], flavor, Kind::probe), Kind::probe));
    }
    auto g = r7q::Gallery::from_templates(flavor, ids, galleries);
    ASSERT_TRUE(g.ok()) << g.reason();
    r7q::SearchOptions all;
    all.top_k = 0;
    auto batch = r7q::search_batch(g.value(), probes, all);
    ASSERT_TRUE(batch.ok()) << batch.reason();
    int found = 0;
    for (std::size_t p = 0; p < probes.size(); ++p) {
      const auto plain = r7qsearch::PlainSearch(g.value(), probes[p], 0);
      ASSERT_EQ(batch.value()[p].size(), plain.size());
      for (std::size_t r = 0; r < plain.size(); ++r) {
        EXPECT_EQ(batch.value()[p][r].index, plain[r].index) << "probe " << p << ", rank " << r;
        EXPECT_EQ(batch.value()[p][r].score, plain[r].score) << "probe " << p << ", rank " << r;
      }
      found += batch.value()[p][0].index == p * 8;  // the probe's own finger first
    }
    // Real impressions of one finger mostly find each other.
    EXPECT_GE(found, static_cast<int>(probes.size()) / 2) << "flavor " << static_cast<int>(flavor);
  }
}

}  // namespace

// The flavor table typed out row by row from the description of the flavors,
// their sizes and their conversion plans, and compared with the table the
// library reads (src/format/flavors.h) and with the public size functions.
// Nothing here is derived from the library's table: a wrong value there fails
// one row here.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "format/flavors.h"
#include "r7q.h"

namespace {

using namespace R7Q_6_6;

struct Row {
  int samples;
  std::vector<int> rotations;  // degrees, sample 0 first (empty: the 40-sample schedule 9 s)
  int minutiaLimit;
  int probeSizeAtLimit;    // GetProbeTemplateSize(f, 0)
  int gallerySizeAtLimit;  // GetGallerySize(f, 0)
  int prune;               // 0 centre distance, 1 quality, 2 quality and centre, 3 uniform
  bool standardNbrCode;
  int tolerance1, tolerance2;
  bool interleaved;
  bool galleryInProbeLayout;
};

// The dispatcher's call of each flavor, as the dispatch table describes it:
// the protected matcher; its probe argument (the probe, or
// Select11SampleProbeRot(probe, gallery)); its bTwoPass argument; what
// sMaxGalleryMinutiae is (a cap, passed unread, or -207 unless negative);
// whether the region of interest and the matcher data record are passed on.
struct Call {
  detail::MatcherEntry matcher;
  detail::ProbeArgument probe;
  detail::PassArgument pass;
  detail::GalleryCapRule cap;
  bool region;
  bool data;
};

const std::vector<int> kOne = {0};
const std::vector<int> kSeven = {-27, -18, -9, 0, 9, 18, 27};
const std::vector<int> kEleven = {0, 9, 18, 27, 36, 45, 315, 324, 333, 342, 351};
const std::vector<int> kForty = {};

// clang-format off
const Row kRows[14] = {
    /*  0 straight           */ { 1, kOne,    250,    4480,  3040, 2, true,  3, 7, false, false},
    /*  1 straight mmx       */ { 1, kOne,    250,    4480,  3040, 2, true,  3, 7, false, false},
    /*  2 7 samples          */ { 7, kSeven,  250,   31360,  3040, 2, true,  4, 7, false, false},
    /*  3 11 samples         */ {11, kEleven, 250,   49280,  3040, 0, false, 3, 7, false, false},
    /*  4 360                */ {40, kForty,  250,  179200,  3040, 1, true,  4, 7, false, false},
    /*  5 360 mmx            */ {40, kForty,  250,  179200,  3040, 1, true,  4, 7, false, false},
    /*  6 11 select          */ {11, kEleven, 250,   49280,  3040, 2, true,  3, 7, false, false},
    /*  7 11 select pairs    */ {11, kEleven, 250,   49280,  3040, 2, true,  4, 7, false, false},
    /*  8 11 select 1 pass   */ {11, kEleven, 250,   49280,  3040, 2, true,  3, 7, false, false},
    /*  9 latent 360         */ {40, kForty,  250,  179200,  3040, 1, true,  4, 7, false, false},
    /* 10 palm 360           */ {40, kForty, 2550, 1283200, 32080, 1, true,  3, 7, false, true},
    /* 11 hybrid             */ { 1, kOne,    250,    4480,  3040, 2, true,  3, 7, false, false},
    /* 12 interleaved        */ { 1, kOne,    250,    4480,  3040, 1, true,  3, 3, true,  false},
    /* 13 interleaved 360    */ {40, kForty,  250,  179200,  3040, 1, true,  3, 3, true,  false},
};

using namespace detail;
const Call kCalls[14] = {
    /*  0 */ {kMatchStraight,              kWholeProbe,     kTwoPass,        kCapApplies,        false, false},
    /*  1 */ {kMatchStraightMMX,           kWholeProbe,     kTwoPass,        kCapApplies,        false, false},
    /*  2 */ {kMatch7SampleMMX,            kWholeProbe,     kNoPassArgument, kCapApplies,        false, false},
    /*  3 */ {kMatch11SampleR7QX,          kWholeProbe,     kNoPassArgument, kCapApplies,        false, false},
    /*  4 */ {kMatch360,                   kWholeProbe,     kNoPassArgument, kCapApplies,        false, false},
    /*  5 */ {kMatch360MMX,                kWholeProbe,     kNoPassArgument, kCapApplies,        false, false},
    /*  6 */ {kMatchStraightMMX,           kSelectedSample, kTwoPass,        kCapApplies,        false, false},
    /*  7 */ {kMatchTemplatesMMXPlusPairs, kSelectedSample, kNoPassArgument, kCapApplies,        false, false},
    /*  8 */ {kMatchStraightMMX,           kSelectedSample, kOnePass,        kCapApplies,        false, false},
    /*  9 */ {kLatentMatch360,             kWholeProbe,     kNoPassArgument, kCapApplies,        false, true},
    /* 10 */ {kMatchPalm360,               kWholeProbe,     kNoPassArgument, kCapMustBeNegative, true,  true},
    /* 11 */ {kHybridMatchTemplates,       kWholeProbe,     kNoPassArgument, kCapIgnored,        false, false},
    /* 12 */ {kInterleavedMatcher,         kWholeProbe,     kNoPassArgument, kCapApplies,        false, false},
    /* 13 */ {kInterleaved360Matcher,      kWholeProbe,     kNoPassArgument, kCapApplies,        false, true},
};
// clang-format on

TEST(FlavorTable, DispatcherCallOfEveryRow) {
  for (int f = 0; f < 14; ++f) {
    SCOPED_TRACE("flavor " + std::to_string(f));
    const Call& c = kCalls[f];
    const FlavorInfo& info = Flavor(f);
    EXPECT_EQ(info.matcher, c.matcher);
    EXPECT_EQ(info.probeArgument, c.probe);
    EXPECT_EQ(info.pass, c.pass);
    EXPECT_EQ(info.galleryCap, c.cap);
    EXPECT_EQ(info.takesRegion, c.region);
    EXPECT_EQ(info.takesData, c.data);
  }
  // Twelve matchers, each named by exactly one entry.
  std::set<int> entries;
  for (const Call& c : kCalls) entries.insert(c.matcher);
  EXPECT_EQ(static_cast<int>(entries.size()), kMatcherEntryCount);
}

TEST(FlavorTable, EveryRowAsDescribed) {
  ASSERT_EQ(detail::kFlavorCount, 14);
  for (int f = 0; f < 14; ++f) {
    SCOPED_TRACE("flavor " + std::to_string(f));
    const Row& r = kRows[f];
    const detail::FlavorInfo& info = detail::Flavor(f);
    const auto flavor = static_cast<R7Q_FLAVOR>(f);
    EXPECT_EQ(info.probeSamples, r.samples);
    for (int s = 0; s < r.samples; ++s) {
      const int expected = r.rotations.empty() ? 9 * s : r.rotations[static_cast<size_t>(s)];
      EXPECT_EQ(detail::SampleRotationDegrees(info.schedule, s), expected) << "sample " << s;
    }
    if (!r.rotations.empty()) {
      EXPECT_EQ(static_cast<int>(r.rotations.size()), r.samples);
    }
    EXPECT_EQ(info.minutiaLimit, r.minutiaLimit);
    EXPECT_EQ(CR7QConverter::GetMinutiaLimitForFlavor(flavor), r.minutiaLimit);
    EXPECT_EQ(info.fixedProbeSize, r.probeSizeAtLimit);
    EXPECT_EQ(CR7QConverter::GetProbeTemplateSize(flavor, 0), r.probeSizeAtLimit);
    EXPECT_EQ(CR7QConverter::GetGalleryTemplateSize(flavor, 0), r.gallerySizeAtLimit);
    EXPECT_EQ(static_cast<int>(info.prune), r.prune);
    EXPECT_EQ(info.standardNbrCode, r.standardNbrCode);
    EXPECT_EQ(info.indexTolerance1, r.tolerance1);
    EXPECT_EQ(info.indexTolerance2, r.tolerance2);
    EXPECT_EQ(info.interleaved, r.interleaved);
    EXPECT_EQ(info.galleryInProbeLayout, r.galleryInProbeLayout);
  }
}

// The sizes for a given count follow the per-sample capacities of the two
// layouts, written out here: probe ((12 n + 1479) & ~15) + 16 per sample,
// gallery ((12 n + 39) & ~15) + 16, or the probe capacity for flavor 10.
TEST(FlavorTable, SizesForACountFollowTheLayouts) {
  for (int f = 0; f < 14; ++f) {
    const auto flavor = static_cast<R7Q_FLAVOR>(f);
    for (int n : {1, 3, 40, 250, 1000, 2550}) {
      const int probe = ((12 * n + 1479) & ~15) + 16;
      const int gallery = ((12 * n + 39) & ~15) + 16;
      EXPECT_EQ(CR7QConverter::GetProbeTemplateSize(flavor, n), probe * kRows[f].samples) << f << " " << n;
      EXPECT_EQ(CR7QConverter::GetGalleryTemplateSize(flavor, n), f == 10 ? probe : gallery) << f << " " << n;
    }
  }
  for (int f : {-1, 14, 15}) {
    EXPECT_EQ(CR7QConverter::GetProbeTemplateSize(static_cast<R7Q_FLAVOR>(f), 40), 0);
    EXPECT_EQ(CR7QConverter::GetGalleryTemplateSize(static_cast<R7Q_FLAVOR>(f), 40), 0);
    EXPECT_EQ(CR7QConverter::GetMinutiaLimitForFlavor(static_cast<R7Q_FLAVOR>(f)), 250);
  }
}

}  // namespace

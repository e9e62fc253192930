// The converter object and the conversion driver: argument checks, minutia
// budget, zero-fill, and the per-flavor plan of trimming, sample building and
// interleaving.
#include <cstring>
#include <memory>
#include <new>

#include "convert/neighbours.h"
#include "convert/sample_build.h"
#include "format/flavors.h"
#include "r7q.h"

namespace R7Q_6_6 {

namespace {
constexpr int kWorkT9WSize = 307200;
constexpr int kDistanceEntries = detail::kMaxConvertMinutiae * detail::kMaxConvertMinutiae;
// The distance matrix doubles as the neighbour selection's scratch room.
static_assert(detail::NeighbourScratchInts(detail::kMaxConvertMinutiae) <= kDistanceEntries, "scratch room");
// The samples of a probe of several samples. They all hold the same
// minutiae: these are converted once, then turned, sorted and written per
// sample, as BuildR7QSample builds each of them. Kept out of line so that
// its work areas (about 87 KB) are not on the stack while trimming runs.
__attribute__((noinline)) int BuildProbeSamples(const unsigned char* pTrimmed, unsigned char* pR7Q,
                                                const detail::FlavorInfo& plan,
                                                const detail::SampleParams& params, int* pnSampleSize) {
  _tagR7QHeader header;
  _tagR7QMinutia base[detail::kMaxConvertMinutiae];
  _tagR7QXPackedXY basePacked[detail::kMaxConvertMinutiae];
  _tagR7QMinutia minutiae[detail::kMaxConvertMinutiae];
  _tagR7QXPackedXY packed[detail::kMaxConvertMinutiae];
  const int count = detail::ConvertMinutiae(pTrimmed, &header, base, basePacked, true, params.standardCode,
                                            static_cast<unsigned char>(params.rotationUncertainty));
  unsigned char* sample = pR7Q;
  int total = 0;
  for (int s = 0; s < plan.probeSamples; ++s) {
    std::memcpy(minutiae, base, sizeof(_tagR7QMinutia) * static_cast<std::size_t>(count));
    std::memcpy(packed, basePacked, sizeof(_tagR7QXPackedXY) * static_cast<std::size_t>(count));
    const float rotation = static_cast<float>(detail::SampleRotationDegrees(plan.schedule, s));
    detail::RotateMinutiae(header, minutiae, packed, count, rotation);
    detail::SortByDirection(minutiae, packed, count);
    *pnSampleSize = detail::WriteSample(header, minutiae, packed, sample, params);
    sample += *pnSampleSize;
    total += *pnSampleSize;
  }
  return total;
}

}  // namespace

CR7QConverter::CR7QConverter()
    : m_bStandardNbrCode(true),
      m_nTrimmedT9WSize(ms_nDefaultMaxT9WTemplateSize),
      m_pTrimmedT9W(nullptr),
      m_nWorkT9WSize(kWorkT9WSize),
      m_pWorkT9W(nullptr),
      m_pDistanceMatrix(nullptr) {
  // Each buffer is owned by a unique_ptr until all three exist, so a failed
  // allocation releases the ones already made.
  std::unique_ptr<unsigned char[]> trimmed(new unsigned char[ms_nDefaultMaxT9WTemplateSize]);
  std::unique_ptr<unsigned char[]> work(new unsigned char[kWorkT9WSize]);
  std::unique_ptr<int[]> distances(new int[kDistanceEntries]);
  m_pTrimmedT9W = trimmed.release();
  m_pWorkT9W = work.release();
  m_pDistanceMatrix = distances.release();
}

CR7QConverter::~CR7QConverter() {
  delete[] m_pTrimmedT9W;
  delete[] m_pWorkT9W;
  delete[] m_pDistanceMatrix;
}

int CR7QConverter::TemplateFromT9W(const unsigned char* pT9W, unsigned char* pR7Q, int* pnR7QSize,
                                   R7Q_FLAVOR eFlavor, bool bProbe, unsigned short usMaxMinutiae,
                                   short sRotationOffset, unsigned char ucRotationUncertainty,
                                   int nImageWidth, int nImageHeight) {
  if (m_pWorkT9W == nullptr) return -101;
  if (pT9W == nullptr) return -105;
  // The work areas hold 2550 minutiae; a larger count is refused before the
  // working copy is written.
  if (detail::T9WCount(pT9W) > detail::kMaxConvertMinutiae) return -106;
  // The distance matrix is free until trimming grades the minutiae: the
  // neighbour selection keeps its pair distances and bearings there.
  detail::CopyT9WToWorkingCopy(pT9W, m_pWorkT9W, &m_nWorkT9WSize, m_pDistanceMatrix);
  const int n = detail::T9WCount(m_pWorkT9W);
  if (n < 0) return -102;
  if (pR7Q == nullptr) return -103;
  if (pnR7QSize == nullptr) return -104;

  const int limit = GetMinutiaLimitForFlavor(eFlavor);
  int budget = usMaxMinutiae == 0 ? detail::kMaxConvertMinutiae : usMaxMinutiae;
  if (budget > limit) budget = limit;
  if (budget < 3) budget = 3;

  const int needed = detail::kT9WWorkRecordSize * n + detail::kT9WHeaderSize;
  if (m_nTrimmedT9WSize < needed) {
    delete[] m_pTrimmedT9W;
    m_pTrimmedT9W = new (std::nothrow) unsigned char[needed];
    if (m_pTrimmedT9W == nullptr) {
      m_nTrimmedT9WSize = 0;
      return -2;
    }
    m_nTrimmedT9WSize = needed;
  }

  const int zeroSize =
      bProbe ? GetProbeTemplateSize(eFlavor, budget) : GetGalleryTemplateSize(eFlavor, budget);
  if (zeroSize > 0) std::memset(pR7Q, 0, static_cast<std::size_t>(zeroSize));
  if (!detail::IsMatchingFlavor(eFlavor)) return -1;

  const detail::FlavorInfo& plan = detail::Flavor(eFlavor);
  const bool palm = eFlavor == R7Q_FLAVOR_PALM_360;
  m_bStandardNbrCode = plan.standardNbrCode;
  TrimT9W(m_pWorkT9W, m_pTrimmedT9W, 0, 0, budget, static_cast<MNT_PRUNE_METHODS>(plan.prune), palm);

  if (!bProbe || plan.probeSamples == 1) {
    BuildR7QSample(m_pTrimmedT9W, pR7Q, pnR7QSize, eFlavor, bProbe, static_cast<unsigned short>(budget),
                   sRotationOffset, ucRotationUncertainty, nImageWidth, nImageHeight, false, palm, 0.0f,
                   plan.indexTolerance1, plan.indexTolerance2, false);
    if (plan.interleaved) InterleaveNeighborData(pR7Q, eFlavor, bProbe, m_bStandardNbrCode);
    return 0;
  }

  int sampleSize = 0;
  const int total = BuildProbeSamples(
      m_pTrimmedT9W, pR7Q, plan,
      detail::SampleParams{eFlavor, true, palm, m_bStandardNbrCode, sRotationOffset, ucRotationUncertainty,
                           nImageWidth, nImageHeight, plan.indexTolerance1, plan.indexTolerance2},
      &sampleSize);
  if (plan.interleaved) {
    for (int s = 0; s < plan.probeSamples; ++s)
      InterleaveNeighborData(pR7Q + s * sampleSize, eFlavor, true, m_bStandardNbrCode);
  }
  *pnR7QSize = total;
  return 0;
}

}  // namespace R7Q_6_6

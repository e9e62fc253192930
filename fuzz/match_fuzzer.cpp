// match_fuzzer - CR7QMatcher::MatchTemplates on probe and gallery templates
// made of fuzz bytes, each holding exactly the bytes its own header declares
// for the flavor (the caller's side of the matcher's contract); everything
// inside them (counts, index entries, angles, neighbour codes, offsets,
// padding, later samples' headers) is arbitrary.
//
// Input: flavor byte, sMaxRotation (2), sMaxGalleryMinutiae (2), option byte
// (bit 0 region record, bit 1 matcher data record, bit 2 leave the probe's
// kind bits as given, bit 3 the same for the gallery), region (5 bytes),
// then the probe template followed by the gallery template.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "format/flavors.h"
#include "fuzz_input.h"
#include "r7q.h"

using namespace R7Q_6_6;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static CR7QMatcher matcher;
  r7q_fuzz::Reader in(data, size);
  const int flavor = in.U8() % 14;
  const short maxRotation = in.S16();
  short maxGallery = in.S16();
  const std::uint8_t options = in.U8();
  _tagR7QRegionOfInterest region;
  region.ucEnabled = in.U8();
  region.ucLeftPercent = in.U8();
  region.ucTopPercent = in.U8();
  region.ucRightPercent = in.U8();
  region.ucBottomPercent = in.U8();

  const bool palm = flavor == R7Q_FLAVOR_PALM_360;
  // Counts of multi-sample probes are kept small (the run stays fast); a
  // one-sample probe and the gallery may declare any count.
  const int samples = detail::Flavor(flavor).probeSamples;
  const unsigned maxCount = samples > 1 ? (palm ? 3000 : 600) : 65535;
  r7q_fuzz::Block probe = r7q_fuzz::TakeTemplate(in, true, samples, maxCount);
  if (!(options & 4)) probe.data()[0] = static_cast<unsigned char>((flavor << 4) | 0x08);
  // The gallery's layout follows its byte 0 for the palm flavor (bit 1: the
  // probe layout); every other flavor reads the gallery layout.
  unsigned char galleryKind = in.remaining() ? in.rest()[0] : 0;
  if (!(options & 8)) galleryKind = static_cast<unsigned char>((flavor << 4) | (galleryKind & 0x02));
  const bool galleryProbeLayout = palm && (galleryKind & 0x02);
  r7q_fuzz::Block gallery = r7q_fuzz::TakeTemplate(in, galleryProbeLayout, 1, 65535);
  gallery.data()[0] = galleryKind;
  if (palm && maxGallery >= 0 && !(options & 0x10)) maxGallery = -1;

  // The data record starts with arbitrary contents: the matcher writes
  // what it reports and must not depend on the rest.
  static R7QMatcherData record;
  std::memset(&record, options, sizeof(record));
  float score = -1.0f;
  const int status = matcher.MatchTemplates(probe.data(), gallery.data(), static_cast<R7Q_FLAVOR>(flavor),
                                            score, maxRotation, maxGallery, (options & 1) ? &region : nullptr,
                                            (options & 2) ? &record : nullptr);
  // Every result is a finite, non-negative score (0 after a failure).
  if (!std::isfinite(score) || score < 0.0f) __builtin_trap();
  if (status != 0 && score != 0.0f) __builtin_trap();
  return 0;
}

// Sample building and the conversion chain written plainly, step by step as
// the rules read: the references the library's conversion must equal byte
// for byte.
#ifndef R7Q_TESTS_REFERENCE_SAMPLE_H
#define R7Q_TESTS_REFERENCE_SAMPLE_H

#include <vector>

#include "r7q.h"

namespace r7qref {

// What one sample is built with besides the trimmed copy.
struct ReferenceSampleSettings {
  int flavor = 0;
  bool probe = false;         // probe sample (else gallery)
  bool palm = false;          // flavor 10: probe layout for galleries too
  bool standardCode = true;   // standard (else screened) neighbour code
  float rotation = 0.0f;      // degrees; used in the probe layout only
  int rotationOffset = 0;
  int rotationUncertainty = 0;
  int imageWidth = 0, imageHeight = 0;
  int tolerance1 = 3, tolerance2 = 7;
};

// Builds one sample of the trimmed working copy (60-byte records) at
// `sample`, which the caller has zero-filled, and returns its size: the
// minutiae on the quarter scale with their neighbour codes and directions,
// turned about the core and sorted by direction in the probe layout, then
// header, records, padding, neighbour area, index tables and checksum.
int ReferenceBuildSample(const unsigned char* trimmed, unsigned char* sample, const ReferenceSampleSettings& s);

// The bytes of one neighbour area rewritten in the interleaved form.
void ReferenceInterleaveSample(unsigned char* sample, bool probe);

// The whole conversion of a T9W input (108-byte records) of one flavor, with
// the given rotation offset, uncertainty and image size, at the flavor's
// minutia limit: working copy and neighbour selection, trimming, every
// sample, interleaving. The returned bytes are the template (its size is
// the vector's).
std::vector<unsigned char> ReferenceConvert(const unsigned char* t9w, int flavor, bool probe, int rotationOffset,
                                            int rotationUncertainty, int imageWidth, int imageHeight);

}  // namespace r7qref

#endif

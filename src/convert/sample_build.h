// The steps of sample building, shared by BuildR7QSample and the driver's
// multi-sample path (which converts the minutiae once and then rotates,
// sorts and writes them per sample).
#ifndef R7Q_SRC_CONVERT_SAMPLE_BUILD_H
#define R7Q_SRC_CONVERT_SAMPLE_BUILD_H

#include "r7q.h"

namespace R7Q_6_6 {
namespace detail {

// Everything about a sample except its minutiae.
struct SampleParams {
  int flavor;
  bool probe;         // probe sample (else gallery)
  bool palm;          // flavor 10: probe layout for galleries too, bit 1 of ucVersion
  bool standardCode;  // standard (else screened) neighbour code
  int rotationOffset;
  int rotationUncertainty;
  int imageWidth;
  int imageHeight;
  int tolerance1;
  int tolerance2;
};

// Core, angle tolerance and count into pHeader; quarter-scale positions,
// packed positions, attributes, neighbour codes (probe or gallery fixed
// codes) and direction codes of the first min(count, 2550) records.
// Returns the number of minutiae converted.
int ConvertMinutiae(const unsigned char* pT9W, _tagR7QHeader* pHeader, _tagR7QMinutia* pMinutiae,
                    _tagR7QXPackedXY* pPackedXY, bool probe, bool standardCode,
                    unsigned char rotationUncertainty);

// Turns the minutiae about the core by fRotation degrees (nothing when
// |fRotation| <= 0.01) and shifts their direction codes.
void RotateMinutiae(const _tagR7QHeader& header, _tagR7QMinutia* pMinutiae, _tagR7QXPackedXY* pPackedXY,
                    int n, float fRotation);

// Orders the minutiae by direction exactly as a selection sort does (first
// smallest from each position upward, swapped into place).
void SortByDirection(_tagR7QMinutia* pMinutiae, _tagR7QXPackedXY* pPackedXY, int n);

// Writes the sample bytes of converted minutiae at pSample and returns its size.
int WriteSample(const _tagR7QHeader& header, const _tagR7QMinutia* pMinutiae,
                const _tagR7QXPackedXY* pPackedXY, unsigned char* pSample, const SampleParams& params);

}  // namespace detail
}  // namespace R7Q_6_6

#endif

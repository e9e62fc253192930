// Hand-built 40-sample probes and galleries for the rotation-search tests: a
// print is a list of minutiae on the quarter scale with their neighbour
// blocks, and probe sample s holds it turned by 9 * s degrees about the core.
#ifndef R7Q_TESTS_MATCH_ROT_FIXTURE_H
#define R7Q_TESTS_MATCH_ROT_FIXTURE_H

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace rotfix {

using Block = std::array<unsigned char, 8>;

struct Point {
  int x = 0, y = 0;  // quarter scale
  int angle = 0;     // direction code 0..79
  Block nbr{};
};

struct Print {
  int coreX = 256, coreY = 256;  // quarter scale
  int rotOffset = 0;             // units of 2 degrees
  int rotUncertainty = 0;
  int imageWidth = 0, imageHeight = 0;  // quarter scale
  std::vector<Point> points;
};

// n minutiae spread within `radius` of the core, each with its own block of
// ordinary codes (bit 7 clear).
Print RandomPrint(std::uint32_t seed, int n, int radius = 90, int coreX = 256, int coreY = 256);

// The print turned by `degrees` about its core (directions by the nearest
// whole code), moved by (dx, dy), with `jitter` quarter units of position
// noise, `keep` of the minutiae kept and some neighbour bytes altered.
Print Impression(const Print& p, double degrees, int dx, int dy, std::uint32_t seed, int jitter = 1,
                 double keep = 0.85);

// A 40-sample probe (flavor in the version byte, probe layout) with index
// tables of tolerance T, or a gallery sample in the gallery layout, or (palm)
// a gallery in the probe layout with index tables of its own.
std::vector<unsigned char> Probe40(const Print& p, int flavor, int T);
std::vector<unsigned char> Gallery(const Print& p, int flavor);
std::vector<unsigned char> IndexedGallery(const Print& p, int flavor, int T);

// Index tables of tolerance T for minutiae sorted by direction: entry g
// holds the first and the last position of the codes g - T .. g + T.
void IndexTables(const std::vector<int>& sortedAngles, int T, std::uint16_t* first, std::uint16_t* last);

// Hostile index tables for n minutiae, written into the two tables of a
// probe-layout sample: mostly ranges of about `span` minutiae from a random
// start (wrapping when the start is near the end), sometimes none (0xFFFF),
// a first or last entry beyond the count, or a last entry just before the
// first (a scan over all minutiae).
void DenseIndexTables(unsigned char* sample, int n, int span, std::mt19937& rng);

// A probe-layout sample of P minutiae and a gallery of G for testing pass
// kernels against the plain passes: positions near each other (most pairs on
// the grid), neighbour bytes from few values (blocks agree in any number of
// bytes, equal or only under the mask), hostile index tables, random
// padding, and the reference points at byte refOffset (9: cores, 6: image
// sizes) shifted so that some pairs fall off the grid.
struct PassTemplates {
  std::vector<unsigned char> probe, gallery;
};
PassTemplates RandomPassTemplates(std::mt19937& rng, int P, int G, int refOffset);

}  // namespace rotfix

#endif

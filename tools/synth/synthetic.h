// synthetic.h - synthetic finger and palm minutiae for tests, benchmarks and
// the r7q tool's demo.
//
// A "master" finger is a set of minutiae laid out on a smooth ridge-flow
// field (loop, whorl or arch pattern, one or two cores and deltas) with the
// spacing real minutiae have at 500 ppi. An impression of it is what a
// sensor would deliver: the master turned and shifted, bent by a smooth
// elastic displacement, each minutia jittered in position and direction,
// some minutiae lost, a few spurious ones added, and everything outside the
// sensor window cut away. The result converts into a T9W template (20-byte
// header, 108-byte records) ready for CR7QConverter::TemplateFromT9W.
//
// Everything is a pure function of its seed: the generator uses its own
// random number engine and distributions (not those of <random>, whose
// output differs between standard libraries), so a seed gives the same
// bytes on every platform.
//
// Geometry and directions: coordinates are image pixels, origin top-left,
// x to the right, y downward. A direction is an angle in radians measured
// from the +x axis toward the +y axis (clockwise as displayed), the sense of
// the T9W direction code: code D stands for D * 4.5 degrees in this sense.
#ifndef R7Q_TOOLS_SYNTH_SYNTHETIC_H
#define R7Q_TOOLS_SYNTH_SYNTHETIC_H

#include <cstdint>
#include <vector>

namespace r7q_synth {

// Small deterministic random engine (xoshiro256**, seeded by splitmix64).
class Rng {
 public:
  explicit Rng(std::uint64_t seed);
  std::uint64_t Next();
  double Uniform();                      // [0, 1)
  double Uniform(double lo, double hi);  // [lo, hi)
  int UniformInt(int lo, int hi);        // lo..hi inclusive
  double Normal(double mean, double sigma);
  bool Chance(double p) { return Uniform() < p; }

 private:
  std::uint64_t s_[4];
};

enum class MinutiaType : int { kOther = 0, kEnding = 1, kBifurcation = 2 };

struct Minutia {
  double x = 0;
  double y = 0;
  double direction = 0;  // radians, from +x toward +y
  MinutiaType type = MinutiaType::kEnding;
  int quality = 50;  // 0..100
};

// A finger or palm: an image frame, a reference point (the core) and its
// minutiae. hasCore is false when the reference point fell outside the image
// of an impression; ToT9W then uses the centroid of the minutiae.
struct Print {
  int width = 0;
  int height = 0;
  double coreX = 0;
  double coreY = 0;
  bool hasCore = true;
  std::vector<Minutia> minutiae;
};

struct FingerParams {
  int width = 388;  // master frame in pixels at 500 ppi
  int height = 374;
  int minMinutiae = 30;
  int maxMinutiae = 60;
  double minSpacing = 14.0;  // smallest distance between two minutiae, pixels
};

// A master finger: minMinutiae..maxMinutiae minutiae spread over an
// elliptical fingertip area centred in the frame.
Print GenerateFinger(std::uint64_t seed, const FingerParams& params = FingerParams());

struct PalmParams {
  int width = 2000;
  int height = 2000;
  int minMinutiae = 900;
  int maxMinutiae = 1100;
  double minSpacing = 20.0;
};

// A master palm: about a thousand minutiae over most of a large frame.
Print GeneratePalm(std::uint64_t seed, const PalmParams& params = PalmParams());

struct ImpressionParams {
  double rotationDegrees = 0;  // turn about the frame centre, in the direction sense above
  double shiftX = 0;           // translation after the turn, pixels
  double shiftY = 0;
  double elasticAmplitude = 0;  // peak smooth displacement, pixels
  double positionJitter = 0;    // per-minutia standard deviation, pixels
  double directionJitter = 0;   // per-minutia standard deviation, degrees
  double missingRate = 0;       // chance that a minutia is lost
  int spuriousCount = 0;        // extra minutiae added at random places
  int width = 0;                // sensor window; 0 keeps the master's frame
  int height = 0;
};

// Typical impression parameters for a live-scan plain impression: rotation
// within +-maxRotationDegrees, shift within +-maxShift pixels, elastic bend
// up to 4 pixels, jitter of 1.5 pixels and 5 degrees, 10-20 % of the
// minutiae lost and 1-5 spurious ones.
ImpressionParams RandomImpressionParams(std::uint64_t seed, double maxRotationDegrees = 25.0,
                                        double maxShift = 30.0);

// One impression of a master print. The same master, parameters and seed
// always give the same impression.
Print Impress(const Print& master, const ImpressionParams& params, std::uint64_t seed);

// T9W direction code (0..79) of a direction in radians, rounded to the
// nearest 4.5-degree step.
int DirectionCode(double radians);

// The T9W template of a print: 20-byte header and one 108-byte record per
// minutia (at most 2550; more are dropped from the end). Positions are
// rounded to whole pixels and clamped to 0..4095. The reference point is
// the core (the centroid of the minutiae when hasCore is false), the angle
// offset is sAngleOffset; ucRadialDir, cRelDir and usHalfRadius follow the
// T9W rules around the reference point; ucAux is 15; ucAttribute holds the
// type in bits 7..6 and the quality scaled to 0..63 in bits 5..0; every
// neighbour sector is left empty (zero entry, index 255), since the
// converter selects neighbours itself.
std::vector<unsigned char> ToT9W(const Print& print, int sAngleOffset = 0);

}  // namespace r7q_synth

#endif  // R7Q_TOOLS_SYNTH_SYNTHETIC_H

// A program built against the installed library: it includes only r7q.h
// and the integrator layer's <r7q/all.h>, links only libr7q.so, and calls
// the public members of the converter and the reverse converter and the
// layer's conversion, check and match.
#include <r7q.h>
#include <r7q/all.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace R7Q_6_6;

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";

  Check(CR7QConverter::GetProbeTemplateSize(R7Q_FLAVOR_STRAIGHT, 40) == 1968, "probe size");
  Check(CR7QConverter::GetGalleryTemplateSize(R7Q_FLAVOR_PALM_360, 40) == 1968, "gallery size");
  Check(CR7QConverter::GetMinutiaLimitForFlavor(R7Q_FLAVOR_PALM_360) == 2550, "minutia limit");

  // Empty samples whose only non-zero covered word is 100: 13 * 100 mod 255.
  unsigned char gallery[24] = {};
  unsigned char probe[1464] = {};
  gallery[6] = probe[6] = 100;
  Check(CR7QConverter::CalculateGalleryChecksum(gallery) == 25, "gallery checksum (bytes)");
  Check(CR7QConverter::CalculateGalleryChecksum(reinterpret_cast<const R7QXGalleryHeader*>(gallery)) == 25,
        "gallery checksum (header)");
  Check(CR7QConverter::CalculateProbeChecksum(probe) == 25, "probe checksum (bytes)");
  Check(CR7QConverter::CalculateProbeChecksum(reinterpret_cast<const R7QXProbeHeader*>(probe)) == 25,
        "probe checksum (header)");
  probe[4] = 95;
  Check(CR7QConverter::GetAngleTolerance(probe, true) == 189, "angle tolerance");

  CR7QConverter* conv = new CR7QConverter();
  const std::string gpath = dir + "/consumer_gallery.txt";
  Check(conv->LogGalleryTemplateToFile(gpath.c_str(), gallery) == 0, "gallery dump status");
  Check(conv->LogProbeTemplateToFile((dir + "/consumer_probe.txt").c_str(), probe, R7Q_FLAVOR_STRAIGHT) == 0,
        "probe dump status");
  Check(conv->LogProbeTemplateToFile((dir + "/consumer_bad.txt").c_str(), probe,
                                     static_cast<R7Q_FLAVOR>(15)) == -1,
        "probe dump of an unknown flavor");
  delete conv;

  std::FILE* f = std::fopen(gpath.c_str(), "r");
  char first[128] = {};
  Check(f && std::fgets(first, sizeof first, f) &&
            std::strcmp(first, "------Gallery Template With Sample Size : 24---------\n") == 0,
        "gallery dump text");
  if (f) std::fclose(f);

  // Reverse conversion of a one-minutia gallery: the minutia sits on the
  // centroid, so its bearing folds to 1 and its half radius is 0.
  unsigned char one[48] = {};
  one[2] = 1;
  one[16] = 0x3E;  // X = 1000, Y = 500
  one[17] = 0x1F;
  one[18] = 0x48;
  one[19] = 0x80 | 20;  // angle 20, flag set
  unsigned char t9w[20 + 108] = {};
  unsigned int sizeValue = 0;
  CR7QReverseConverter reverse;
  Check(reverse.T9W_from_R7Q_16Nbrs_16BitNbrIndices(one, R7Q_FLAVOR_STRAIGHT, false, t9w, &sizeValue) == 0,
        "reverse status");
  Check(
      sizeValue == 2160 && t9w[18] == 1 && t9w[0] == (1000 & 0xFF) && t9w[20 + 4] == 1 && t9w[20 + 10] == 31,
      "reverse output");
  unsigned char narrow[20 + 52] = {};
  Check(reverse.T9W_from_R7Q_8Nbrs_8BitNbrIndices(one, R7Q_FLAVOR_STRAIGHT, false, narrow, &sizeValue) == 0 &&
            sizeValue == 1040 && narrow[18] == 1 && narrow[20 + 4] == 1 && narrow[20 + 44] == 255,
        "reverse output, 8-neighbour form");

  // The rebuilt template converts back to the same minutia record: position
  // bytes, angle 20 and the flag bit.
  CR7QConverter converter;
  unsigned char again[3040] = {};
  int againSize = 0;
  Check(converter.TemplateFromT9W(t9w, again, &againSize, R7Q_FLAVOR_STRAIGHT, false, 0, 0, 0, 4095, 4095) ==
                0 &&
            againSize == 48,
        "conversion status and size");
  Check(
      std::memcmp(again + 16, one + 16, 4) == 0 && again[1] == CR7QConverter::CalculateGalleryChecksum(again),
      "conversion output");

  // The layer: the rebuilt one-minutia T9W is too small to search, so a
  // grid of 30 minutiae is converted, checked and matched with itself.
  unsigned char grid[20 + 30 * 108] = {};
  grid[18] = 30;
  for (int k = 0; k < 30; ++k) {
    unsigned char* r = grid + 20 + 108 * k;
    const int x = 60 + 37 * (k % 6) + 3 * (k / 6), y = 50 + 41 * (k / 6) + 2 * (k % 6);
    r[0] = static_cast<unsigned char>(x);
    r[1] = static_cast<unsigned char>(x >> 8);
    r[2] = static_cast<unsigned char>(y);
    r[3] = static_cast<unsigned char>(y >> 8);
    r[4] = static_cast<unsigned char>((7 * k) % 80);
  }
  r7q::Converter layer;
  auto lprobe = layer.convert_t9w(grid, sizeof grid, r7q::Flavor::rot360, r7q::Kind::probe);
  auto gal = layer.convert_t9w(grid, sizeof grid, r7q::Flavor::rot360, r7q::Kind::gallery);
  Check(lprobe.ok() && gal.ok() && lprobe->minutia_count() == 30 && lprobe->samples() == 40, "layer conversion");
  if (lprobe.ok() && gal.ok()) {
    Check(!r7q::check_template(lprobe->data(), lprobe->size()), "layer check");
    auto copy = r7q::Template::validate(gal->bytes());
    Check(copy.ok() && copy->kind() == r7q::Kind::gallery, "layer validation");
    r7q::Matcher matcher;
    const r7q::MatchResult r = matcher.match(lprobe.value(), gal.value());
    Check(r.ok() && r.score > 0, "layer match");
    r7q::MatchOptions bad;
    bad.max_gallery_minutiae = 1;
    Check(matcher.match(lprobe.value(), gal.value(), bad).status == r7q::kInvalidArgument, "layer refusal");
  }
  Check(r7q::check_template(one, 20).status == r7q::kMalformed, "layer check of a short template");
  Check(std::strcmp(r7q::version_text(), "6.6.0") == 0 && r7q::version().minor == R7Q_VERSION_MINOR,
        "layer version");
  Check(std::strcmp(r7q::status_text(-207), r7q::status_text(r7q::kMalformed)) != 0, "layer status text");

  std::printf(failures ? "consumer: %d failures\n" : "consumer: ok\n", failures);
  return failures ? 1 : 0;
}

// convert_fuzzer - CR7QConverter::TemplateFromT9W on T9W templates made of
// fuzz bytes, for every flavor (and two values outside the range), probe and
// gallery. The T9W template holds exactly the 20 + 108 * n bytes its header
// declares: a declared count that does not fit the input is lowered to the
// number of whole records the input holds. The output buffer has exactly the
// size the size functions give for the minutia budget.
//
// Input: flavor byte (mod 16), option byte (bit 0 probe, bit 1 keep a count
// that does not fit: the template is then grown with zero records to the
// declared count, up to 3000; bit 2 convert as the other kind too and match,
// bits 3 and 4 a region and a data record for that match), usMaxMinutiae (2), sRotationOffset (2),
// ucRotationUncertainty, nImageWidth (2, signed), nImageHeight (2, signed),
// then the T9W template.
#include <cstdint>
#include <cstring>

#include "format/flavors.h"
#include "fuzz_input.h"
#include "r7q.h"

using namespace R7Q_6_6;

namespace {

CR7QConverter& Converter() {
  static CR7QConverter converter;
  return converter;
}

// Converts into an output of exactly the size the size functions give for
// the budget, checks the status rules and that the template holds the bytes
// its own first header declares, and on success returns the written bytes in
// a block of exactly that length.
bool Convert(r7q_fuzz::Block& t9w, R7Q_FLAVOR f, bool probe, unsigned short budget, short rotation,
             unsigned char uncertainty, int width, int height, r7q_fuzz::Block* result) {
  // The budget the output is sized for: the flavor's limit for 0, else at
  // least 3 and at most the limit.
  const int limit = CR7QConverter::GetMinutiaLimitForFlavor(f);
  const int n = budget == 0 ? limit : budget < 3 ? 3 : budget > limit ? limit : budget;
  const int outSize =
      probe ? CR7QConverter::GetProbeTemplateSize(f, n) : CR7QConverter::GetGalleryTemplateSize(f, n);
  r7q_fuzz::Block out = r7q_fuzz::MakeBlock(static_cast<size_t>(outSize));
  std::memset(out.data(), 0xA5, out.size);
  int written = -12345;
  const int status = Converter().TemplateFromT9W(t9w.data(), out.data(), &written, f, probe, budget, rotation,
                                                 uncertainty, width, height);
  if (status != 0) {
    if (written != -12345) __builtin_trap();  // a failure leaves the size alone
    return false;
  }
  if (written <= 0 || written > outSize) __builtin_trap();
  const unsigned char* h = out.data();
  const bool probeLayout = probe || detail::Flavor(f).galleryInProbeLayout;
  const size_t sample = probeLayout ? r7q_fuzz::ProbeSampleBytes(r7q_fuzz::ReadU16(h + 2), h[15])
                                    : r7q_fuzz::GallerySampleBytes(r7q_fuzz::ReadU16(h + 2), h[15]);
  const int samples = probe ? detail::Flavor(f).probeSamples : 1;
  if (static_cast<size_t>(written) != sample * static_cast<size_t>(samples)) __builtin_trap();
  *result = r7q_fuzz::MakeBlock(static_cast<size_t>(written));
  std::memcpy(result->data(), out.data(), result->size);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  r7q_fuzz::Reader in(data, size);
  const int flavor = in.U8() % 16;
  const std::uint8_t options = in.U8();
  const bool probe = options & 1;
  const unsigned short budget = in.U16();
  const short rotation = in.S16();
  const unsigned char uncertainty = in.U8();
  const int width = in.S16();
  const int height = in.S16();

  unsigned char header[20] = {0};
  std::memcpy(header, in.rest(), in.remaining() < 20 ? in.remaining() : 20);
  short count;
  std::memcpy(&count, header + 18, 2);
  const long whole = in.remaining() < 20 ? 0 : static_cast<long>((in.remaining() - 20) / 108);
  if (count > whole && !((options & 2) && count <= 3000)) count = static_cast<short>(whole);
  std::memcpy(header + 18, &count, 2);
  const size_t bytes = 20 + 108 * static_cast<size_t>(count > 0 ? count : 0);
  r7q_fuzz::Block t9w = r7q_fuzz::MakeBlock(bytes);
  const size_t take = in.remaining() < bytes ? in.remaining() : bytes;
  std::memcpy(t9w.data(), in.rest(), take);
  std::memset(t9w.data() + take, 0, bytes - take);
  std::memcpy(t9w.data(), header, 20);

  // The budget the output is sized for: the flavor's limit for 0, else at
  // least 3 and at most the limit.
  const R7Q_FLAVOR f = static_cast<R7Q_FLAVOR>(flavor);
  r7q_fuzz::Block result;
  if (!Convert(t9w, f, probe, budget, rotation, uncertainty, width, height, &result)) return 0;
  // With option bit 2 the same template is converted as the other kind too
  // and the probe is matched with the gallery: converted templates are
  // within the matcher's contract whatever their content.
  if (!(options & 4) || flavor > 13) return 0;
  r7q_fuzz::Block other;
  if (!Convert(t9w, f, !probe, budget, rotation, uncertainty, width, height, &other)) return 0;
  static CR7QMatcher matcher;
  static R7QMatcherData record;
  _tagR7QRegionOfInterest region = {1, 10, 10, 90, 90};
  float score = -1.0f;
  const bool capRefused = detail::Flavor(f).galleryCap == detail::kCapMustBeNegative;
  const short cap = capRefused ? -1 : static_cast<short>(budget);
  const int status = matcher.MatchTemplates(
      probe ? result.data() : other.data(), probe ? other.data() : result.data(), f, score, rotation, cap,
      (options & 8) ? &region : nullptr, (options & 16) ? &record : nullptr);
  if (status != 0 || !(score >= 0.0f)) __builtin_trap();
  return 0;
}

// validate_fuzzer - for any bytes, a template that check_template accepts
// (checksums aside) is matched (through the layer and the core, against a
// converted template of its flavor; a palm probe also against itself),
// dumped and reversed
// without a read outside its bytes. The input is the template itself; the
// Template's copy and the blocks below hold exactly its bytes, so the
// address sanitizer reports any read past them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/flavors.h"
#include "fuzz_input.h"
#include "r7q.h"
#include "r7q/all.h"
#include "synthetic.h"

namespace {

using r7q::Flavor;
using r7q::Kind;

struct Partners {
  std::vector<r7q::Template> probe, gallery;  // one of each per flavor
};

const Partners& Converted() {
  static const Partners p = [] {
    Partners out;
    r7q::Converter conv;
    r7q_synth::FingerParams small;
    small.minMinutiae = 20;
    small.maxMinutiae = 30;
    const auto finger = r7q_synth::ToT9W(r7q_synth::GenerateFinger(3, small));
    r7q_synth::PalmParams palmParams;
    palmParams.width = palmParams.height = 600;
    palmParams.minMinutiae = 260;
    palmParams.maxMinutiae = 280;
    const auto palm = r7q_synth::ToT9W(r7q_synth::GeneratePalm(4, palmParams));
    for (int f = 0; f < r7q::kFlavorCount; ++f) {
      const auto& t9w = f == 10 ? palm : finger;
      auto probe = conv.convert_t9w(t9w.data(), t9w.size(), static_cast<Flavor>(f), Kind::probe);
      auto gallery = conv.convert_t9w(t9w.data(), t9w.size(), static_cast<Flavor>(f), Kind::gallery);
      if (!probe || !gallery) {
        std::fprintf(stderr, "validate_fuzzer: conversion of flavor %d failed\n", f);
        std::abort();
      }
      out.probe.push_back(std::move(probe).value());
      out.gallery.push_back(std::move(gallery).value());
    }
    return out;
  }();
  return p;
}

void CoreMatch(R7Q_6_6::CR7QMatcher& m, const unsigned char* probe, const unsigned char* gallery, int flavor) {
  float score = 0;
  R7Q_6_6::R7QMatcherData data;
  namespace core = R7Q_6_6::detail;
  const short cap = core::Flavor(flavor).galleryCap == core::kCapMustBeNegative ? -1 : 250;
  m.MatchTemplates(probe, gallery, static_cast<R7Q_6_6::R7Q_FLAVOR>(flavor), score, -1, cap, nullptr, &data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const Partners& partners = Converted();
  // The checksums are not asked for: nearly every mutation breaks them, and
  // the structural checks alone must make the bytes safe to read.
  auto checked = r7q::Template::validate(data, size, {-1, -1, false});
  if (!checked) return 0;
  const r7q::Template& t = checked.value();
  const int f = static_cast<int>(t.flavor());
  const bool probe = t.kind() == Kind::probe;
  const bool probeLayout = probe || r7q::flavor_facts(t.flavor()).gallery_in_probe_layout;

  // The layer's matcher, with the templates' own rotation uncertainties and
  // with a stated search (uncertainties of 0 are refused without one).
  static r7q::Matcher matcher;
  r7q::MatchOptions options;
  for (int rotation : {-1, 180}) {
    options.max_rotation = rotation;
    if (probe)
      matcher.match(t, partners.gallery[static_cast<std::size_t>(f)], options);
    else
      matcher.match(partners.probe[static_cast<std::size_t>(f)], t, options);
  }

  // The core on an exact copy: against the partner, and palm against itself.
  r7q_fuzz::Block b = r7q_fuzz::MakeBlock(size);
  std::memcpy(b.data(), data, size);
  static R7Q_6_6::CR7QMatcher core;
  if (probe)
    CoreMatch(core, b.data(), partners.gallery[static_cast<std::size_t>(f)].data(), f);
  else
    CoreMatch(core, partners.probe[static_cast<std::size_t>(f)].data(), b.data(), f);
  // A palm probe is also a gallery of the probe layout (its first sample).
  if (probe && f == R7Q_6_6::R7Q_FLAVOR_PALM_360) CoreMatch(core, b.data(), b.data(), f);

  // Dumps and reverse conversion.
  static R7Q_6_6::CR7QConverter* converter = new R7Q_6_6::CR7QConverter();
  if (probe)
    converter->LogProbeTemplateToFile("/dev/null", b.data(), static_cast<R7Q_6_6::R7Q_FLAVOR>(f));
  else
    converter->LogGalleryTemplateToFile("/dev/null", b.data());
  const std::size_t n = static_cast<std::size_t>(t.minutia_count());
  std::vector<unsigned char> wide(20 + 108 * n), narrow(20 + 52 * n);
  unsigned int produced = 0;
  R7Q_6_6::CR7QReverseConverter reverse;
  reverse.T9W_from_R7Q_16Nbrs_16BitNbrIndices(b.data(), static_cast<R7Q_6_6::R7Q_FLAVOR>(f), probeLayout,
                                               wide.data(), &produced);
  reverse.T9W_from_R7Q_8Nbrs_8BitNbrIndices(b.data(), static_cast<R7Q_6_6::R7Q_FLAVOR>(f), probeLayout,
                                             narrow.data(), &produced);
  return 0;
}

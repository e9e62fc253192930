// fixture.h - galleries and probes of synthetic fingers for the search
// tests, and the plain search they are compared with.
#ifndef R7Q_TESTS_SEARCH_FIXTURE_H
#define R7Q_TESTS_SEARCH_FIXTURE_H

#include <algorithm>
#include <string>
#include <vector>

#include "r7q.h"
#include "r7q/search.h"
#include "synthetic.h"

namespace r7qsearch {

// The template of impression k of master finger `seed` (turned by up to 20
// degrees), converted for a flavor and kind with a rotation uncertainty in
// degrees (0: the rotation-searching flavors try few rotations, which keeps
// the tests quick); empty on a conversion failure.
inline std::vector<unsigned char> ConvertFinger(r7q::Flavor flavor, r7q::Kind kind, unsigned seed, unsigned k,
                                                unsigned char uncertainty = 0) {
  static R7Q_6_6::CR7QConverter converter;  // the tests convert on one thread
  const r7q_synth::Print master = r7q_synth::GenerateFinger(seed);
  const r7q_synth::Print print =
      r7q_synth::Impress(master, r7q_synth::RandomImpressionParams(seed * 1000 + k, 20.0, 20.0), seed * 7919 + k);
  const auto f = static_cast<R7Q_6_6::R7Q_FLAVOR>(static_cast<int>(flavor));
  const bool probe = kind == r7q::Kind::probe;
  int size = probe ? R7Q_6_6::CR7QConverter::GetProbeTemplateSize(f, 0)
                   : R7Q_6_6::CR7QConverter::GetGalleryTemplateSize(f, 0);
  std::vector<unsigned char> out(static_cast<std::size_t>(size));
  const int status = converter.TemplateFromT9W(r7q_synth::ToT9W(print).data(), out.data(), &size, f, probe, 0, 0,
                                               uncertainty, print.width, print.height);
  if (status != 0) return {};
  out.resize(static_cast<std::size_t>(size));
  return out;
}

// The same for impression k of master palm `seed` (turned by up to 10
// degrees), at most 300 minutiae.
inline std::vector<unsigned char> ConvertPalm(r7q::Kind kind, unsigned seed, unsigned k) {
  static R7Q_6_6::CR7QConverter converter;
  r7q_synth::PalmParams params;
  params.minMinutiae = 250;
  params.maxMinutiae = 300;
  const r7q_synth::Print master = r7q_synth::GeneratePalm(seed, params);
  const r7q_synth::Print print =
      r7q_synth::Impress(master, r7q_synth::RandomImpressionParams(seed * 1000 + k, 10.0, 20.0), seed * 7919 + k);
  const bool probe = kind == r7q::Kind::probe;
  const auto f = R7Q_6_6::R7Q_FLAVOR_PALM_360;
  int size = probe ? R7Q_6_6::CR7QConverter::GetProbeTemplateSize(f, 300)
                   : R7Q_6_6::CR7QConverter::GetGalleryTemplateSize(f, 300);
  std::vector<unsigned char> out(static_cast<std::size_t>(size));
  const int status = converter.TemplateFromT9W(r7q_synth::ToT9W(print).data(), out.data(), &size, f, probe, 300, 0,
                                               0, print.width, print.height);
  if (status != 0) return {};
  out.resize(static_cast<std::size_t>(size));
  return out;
}

inline r7q::Template MakeTemplate(const std::vector<unsigned char>& bytes, r7q::Kind kind) {
  r7q::CheckOptions o;
  o.kind = static_cast<int>(kind);
  r7q::Result<r7q::Template> t = r7q::Template::validate(bytes, o);
  if (!t) std::abort();
  return std::move(t.value());
}

// A gallery of `fingers` masters (impression 0 each) and probes of the
// first `probes` of them (impression 1). Every third template is enrolled a
// second time under another identifier, and the identifiers are not in
// gallery order, so that equal scores occur and their order is by id.
struct Fixture {
  r7q::Flavor flavor;
  std::vector<std::string> ids;
  std::vector<r7q::Template> galleries;
  std::vector<r7q::Template> probes;

  Fixture(r7q::Flavor f, unsigned fingers, unsigned probeCount) : flavor(f) {
    for (unsigned i = 0; i < fingers; ++i) {
      const std::vector<unsigned char> g = ConvertFinger(f, r7q::Kind::gallery, 100 + i, 0);
      ids.push_back("finger-" + std::to_string((i * 7) % fingers + 1000));
      galleries.push_back(MakeTemplate(g, r7q::Kind::gallery));
      if (i % 3 == 0) {
        ids.push_back("again-" + std::to_string(fingers - i));
        galleries.push_back(MakeTemplate(g, r7q::Kind::gallery));
      }
    }
    for (unsigned i = 0; i < probeCount; ++i)
      probes.push_back(MakeTemplate(ConvertFinger(f, r7q::Kind::probe, 100 + i, 1), r7q::Kind::probe));
  }
  r7q::Gallery Gallery() const {
    r7q::Result<r7q::Gallery> g = r7q::Gallery::from_templates(flavor, ids, galleries);
    if (!g) std::abort();
    return std::move(g.value());
  }
};

// The plain search: every template matched in gallery order on one
// matcher, the scores kept in full and sorted (score down, id up, index
// up), then filtered and cut.
inline std::vector<r7q::Candidate> PlainSearch(const r7q::Gallery& g, const r7q::Template& probe, std::size_t k,
                                               float minScore = -1e30f) {
  R7Q_6_6::CR7QMatcher matcher;
  const bool palm = g.flavor() == r7q::Flavor::palm_360;
  std::vector<r7q::Candidate> all;
  for (std::size_t i = 0; i < g.size(); ++i) {
    float s = 0;
    const int status = matcher.MatchTemplates(probe.data(), g.template_data(i),
                                              static_cast<R7Q_6_6::R7Q_FLAVOR>(static_cast<int>(g.flavor())), s, -1,
                                              palm ? -1 : 2550, nullptr, nullptr);
    if (status != 0) std::abort();
    if (s >= minScore) all.push_back({std::string(g.id(i)), i, s});
  }
  std::sort(all.begin(), all.end(), [](const r7q::Candidate& a, const r7q::Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.id != b.id) return a.id < b.id;
    return a.index < b.index;
  });
  if (k > 0 && all.size() > k) all.resize(k);
  return all;
}

}  // namespace r7qsearch

#endif

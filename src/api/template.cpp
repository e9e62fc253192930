// Flavor facts, names and sizes from the flavor table, and Template made by
// validation.
#include <cctype>
#include <new>

#include "format/flavors.h"
#include "format/sample.h"
#include "format/validate.h"
#include "r7q/template.h"

namespace r7q {
namespace {

namespace core = R7Q_6_6::detail;
// Both tables are indexed by the same flavor number, so their lengths must agree.
static_assert(kFlavorCount == core::kFlavorCount, "the layer's flavors are the table's");

// What the layer adds to the flavor table: the names the tool and the
// documentation use, and which matchers fill an alignment record.
struct LayerRow {
  // Must be lower case and without the r7q_flavor_ prefix, because parse_flavor compares it with
  // text it has lowered and stripped.
  const char* name;
  // Where this is false, match() passes no alignment record to the core.
  bool fillsAlignment;
};
// The position is the flavor number: latent_360 is 9 and interleaved_360 is 13. Reordering rows
// would attach names to the wrong core flavors.
constexpr LayerRow kLayerRows[kFlavorCount] = {
    {"straight", false},          {"straight_mmx", false},
    {"7sample", false},           {"11sample", false},
    {"360", false},               {"360_mmx", false},
    {"11sample_select", false},   {"11sample_select_pairs", false},
    {"11sample_select_onepass", false}, {"latent_360", true},
    {"palm_360", false},          {"hybrid", false},
    {"interleaved", false},       {"interleaved_360", true},
};

// Joins row f of both tables. The values go in by position, so their order must follow the members
// of FlavorFacts.
constexpr FlavorFacts MakeFacts(int f) {
  const core::FlavorInfo& row = core::kFlavors[f];
  return FlavorFacts{kLayerRows[f].name,
                     row.probeSamples,
                     row.minutiaLimit,
                     row.galleryInProbeLayout,
                     row.schedule == core::kSchedule40,
                     kLayerRows[f].fillsAlignment,
                     !row.interleaved};
}

// Evaluated at compile time. A new flavor needs its entry here as well as in kLayerRows.
constexpr FlavorFacts kFacts[kFlavorCount] = {MakeFacts(0),  MakeFacts(1),  MakeFacts(2), MakeFacts(3),
                                              MakeFacts(4),  MakeFacts(5),  MakeFacts(6), MakeFacts(7),
                                              MakeFacts(8),  MakeFacts(9),  MakeFacts(10), MakeFacts(11),
                                              MakeFacts(12), MakeFacts(13)};

bool IsFlavor(Flavor f) { return core::IsMatchingFlavor(static_cast<int>(f)); }

}  // namespace

const FlavorFacts& flavor_facts(Flavor flavor) noexcept {
  // Outside the enumeration: the facts of flavor 0 rather than a read past
  // the table (the precondition says it must be one of the fourteen).
  return kFacts[IsFlavor(flavor) ? static_cast<int>(flavor) : 0];
}

// Unlike flavor_facts, a value outside the enumeration gives "unknown", not the name of flavor 0.
const char* flavor_name(Flavor flavor) noexcept {
  return IsFlavor(flavor) ? kLayerRows[static_cast<int>(flavor)].name : "unknown";
}

// Accepts a name or a decimal number, in any case and with or without the prefix:
// "R7Q_FLAVOR_Latent_360" becomes "latent_360" and gives 9, as does "9". The comparison is exact,
// so "09" fails.
Result<Flavor> parse_flavor(const std::string& text) noexcept {
  try {
    std::string t;
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF.
    for (char c : text) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // rfind from position 0 tests the start only; 11 is the length of the prefix.
    if (t.rfind("r7q_flavor_", 0) == 0) t = t.substr(11);
    for (int f = 0; f < kFlavorCount; ++f) {
      // "360" is flavor 4 by name. No name equals a number from 0 to 13, so the two forms cannot
      // collide.
      if (t == kLayerRows[f].name || t == std::to_string(f)) return static_cast<Flavor>(f);
    }
    std::string known;
    for (int f = 0; f < kFlavorCount; ++f) known += std::string(f ? ", " : "") + kLayerRows[f].name;
    return Error{kInvalidArgument, "unknown flavor \"" + text + "\" (use 0.." + std::to_string(kFlavorCount - 1) +
                                       " or one of: " + known + ")"};
  } catch (const std::bad_alloc&) {
    return Error{kOutOfMemory, "out of memory"};
  } catch (...) {
    return Error{kInternal, "internal error"};
  }
}

// Returns 0 for an unknown flavor or kind or a count outside 0..minutiaLimit, so callers must
// treat 0 as refusal. Otherwise it is the size of one sample times the number of samples: 500
// bytes and 7 probe samples make 3500.
std::size_t template_size(Flavor flavor, Kind kind, int minutiae) noexcept {
  if (!IsFlavor(flavor) || (kind != Kind::gallery && kind != Kind::probe)) return 0;
  const core::FlavorInfo& row = core::Flavor(static_cast<int>(flavor));
  if (minutiae < 0 || minutiae > row.minutiaLimit) return 0;
  const int e = core::PaddingFor(minutiae);
  const bool probe = kind == Kind::probe;
  // Some flavors store the gallery in the probe layout; it is then sized like a probe sample but
  // still counted once.
  const std::size_t sample = static_cast<std::size_t>(probe || row.galleryInProbeLayout
                                                          ? core::ProbeSampleSize(minutiae, e)
                                                          : core::GallerySampleSize(minutiae, e));
  return sample * static_cast<std::size_t>(probe ? row.probeSamples : 1);
}

// The check fills info_, and the bytes are copied only once it succeeds, so the caller's buffer is
// not needed afterwards. No source indices are set, hence source_index gives -1 for a template
// made here.
Result<Template> Template::validate(const void* data, std::size_t size, const CheckOptions& options) noexcept {
  try {
    Template t;
    char reason[192];
    const int status = detail::CheckTemplateBytes(static_cast<const unsigned char*>(data), size, options, &t.info_,
                                                  reason, sizeof reason);
    if (status != kOk) return Error{status, reason};
    const unsigned char* p = static_cast<const unsigned char*>(data);
    t.bytes_.assign(p, p + size);
    return t;
  } catch (const std::bad_alloc&) {
    return Error{kOutOfMemory, "out of memory"};
  } catch (...) {
    return Error{kInternal, "internal error"};
  }
}

Result<Template> Template::validate(const std::vector<unsigned char>& bytes, const CheckOptions& options) noexcept {
  return validate(bytes.data(), bytes.size(), options);
}

// Indices lie sample after sample: with 30 minutiae, sample 2 and i 5 read entry 65. The bounds
// are checked first, and a template without source indices answers -1.
int Template::source_index(int sample, int i) const noexcept {
  if (sources_.empty() || sample < 0 || sample >= info_.samples || i < 0 || i >= info_.minutiae) return -1;
  return sources_[static_cast<std::size_t>(sample) * static_cast<std::size_t>(info_.minutiae) +
                  static_cast<std::size_t>(i)];
}

}  // namespace r7q

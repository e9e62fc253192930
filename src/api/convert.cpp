// Converter::convert_t9w: argument checks, the core conversion, the check of
// its output and the source index of every stored minutia.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "api/convert_impl.h"
#include "convert/neighbours.h"
#include "convert/sample_build.h"
#include "format/flavors.h"
#include "format/sample.h"
#include "format/validate.h"

namespace r7q {
namespace {

namespace core = R7Q_6_6::detail;
using R7Q_6_6::_tagR7QHeader;
using R7Q_6_6::_tagR7QMinutia;
using R7Q_6_6::_tagR7QXPackedXY;

constexpr int kMaxPosition = 4095;         // 12-bit packed positions
constexpr int kUnknownUncertainty = 189;   // stored as 95: every rotation searched
constexpr int kMaxRotationOffset = 180;
// Added to the largest coordinate when the caller gives no image size: a largest x of 300 makes
// the width 316.
constexpr int kExtentMargin = 16;
constexpr int kMinBudget = 3;
constexpr int kBaseBytes = 12;             // the part of a T9W record the converter reads

Error Invalid(const std::string& what) { return Error{kInvalidArgument, what}; }

// The input minutia of every record of the core's trimmed copy: records are
// matched by their bases (position, directions, radius, attribute), each
// input record used once.
bool TrimmedToInput(const unsigned char* input, int n, const unsigned char* trimmed, std::vector<int>* out) {
  // The core may have dropped minutiae but can't have added any, so a count above n means that the
  // copy doesn't belong to this input.
  const int m = core::T9WCount(trimmed);
  if (m < 0 || m > n) return false;
  out->assign(static_cast<std::size_t>(m), -1);
  // Without these marks two identical input records would both map to the first one. With them,
  // the second trimmed copy goes on to the next match.
  std::vector<bool> used(static_cast<std::size_t>(n), false);
  for (int k = 0; k < m; ++k) {
    // The two buffers have records of different sizes, so each pointer is stepped with its own
    // constant.
    const unsigned char* t = trimmed + core::kT9WHeaderSize + k * core::kT9WWorkRecordSize;
    for (int j = 0; j < n; ++j) {
      if (used[static_cast<std::size_t>(j)]) continue;
      const unsigned char* r = input + core::kT9WHeaderSize + j * core::kT9WInputRecordSize;
      // Bytes 0..6 and 8..10 are compared and byte 7 is left out, so records that differ only
      // there count as equal.
      if (std::memcmp(t, r, 7) == 0 && std::memcmp(t + 8, r + 8, 3) == 0) {
        used[static_cast<std::size_t>(j)] = true;
        (*out)[static_cast<std::size_t>(k)] = j;
        break;
      }
    }
    // One trimmed record without a partner fails the whole mapping, as a partly known order is of
    // no use to SampleOrders.
    if ((*out)[static_cast<std::size_t>(k)] < 0) return false;
  }
  return true;
}

// The order in which the core writes the trimmed minutiae into each sample:
// the same conversion, turn and sort by direction (the sort moves records
// by their direction codes alone, so a record's position in the trimmed
// copy can ride along in usX). Each sample's packed positions are compared
// with the stored ones. Fills sources (samples * n) or returns false.
bool SampleOrders(const unsigned char* trimmed, const std::vector<int>& toInput, const Template& t,
                  const core::FlavorInfo& plan, std::vector<int>* sources) {
  const int n = t.minutia_count();
  // The buffers below are sized by the template's count but filled from the trimmed copy, so the
  // two counts must agree.
  if (static_cast<int>(toInput.size()) != n) return false;
  const bool probe = t.kind() == Kind::probe;
  const bool probeLayout = probe || plan.galleryInProbeLayout;
  const bool turned = probe && plan.probeSamples > 1;
  _tagR7QHeader header;
  // At least one element, so that data() points at real storage even for an empty template.
  std::vector<_tagR7QMinutia> base(static_cast<std::size_t>(std::max(n, 1))), m(base.size());
  std::vector<_tagR7QXPackedXY> basePacked(base.size()), packed(base.size());
  core::ConvertMinutiae(trimmed, &header, base.data(), basePacked.data(), probeLayout, plan.standardNbrCode, 0);
  sources->assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(t.samples()), -1);
  const std::size_t sampleSize = t.size() / static_cast<std::size_t>(t.samples());
  for (int s = 0; s < t.samples(); ++s) {
    // Each sample starts from the unturned base and not from the sample before it, so rounding
    // from one turn doesn't add to the next.
    m = base;
    packed = basePacked;
    if (turned)
      core::RotateMinutiae(header, m.data(), packed.data(), n,
                           static_cast<float>(core::SampleRotationDegrees(plan.schedule, s)));
    // Done after the turn, so that the turn still sees the real records, and before the sort,
    // which then carries each index along. The count comes from a two-byte field, so the index
    // fits.
    for (int k = 0; k < n; ++k) m[static_cast<std::size_t>(k)].usX = static_cast<unsigned short>(k);
    // A gallery in its own layout isn't sorted here, so its minutiae are expected in the order of
    // the trimmed copy.
    if (probeLayout) core::SortByDirection(m.data(), packed.data(), n);
    const core::SampleView v(t.data() + sampleSize * static_cast<std::size_t>(s), probeLayout);
    for (int i = 0; i < n; ++i) {
      const _tagR7QXPackedXY& p = packed[static_cast<std::size_t>(i)];
      const unsigned char* stored = v.minutia(i);
      // The stored bytes are the proof of the replayed order: one difference rejects it for all
      // samples. Entries are laid out sample by sample, so with n = 50, minutia 3 of sample 2 goes
      // to index 103.
      if (stored[0] != p.ucX || stored[1] != p.ucY || stored[2] != p.ucXYLow) return false;
      (*sources)[static_cast<std::size_t>(s) * static_cast<std::size_t>(n) + static_cast<std::size_t>(i)] =
          toInput[m[static_cast<std::size_t>(i)].usX];
    }
  }
  return true;
}

}  // namespace

// As the constructor is noexcept, a failure to build the core can't be reported here. impl_ is
// left null, and convert_t9w builds it when needed.
Converter::Converter() noexcept {
  try {
    impl_.reset(new Impl);
  } catch (...) {
    impl_.reset();  // each call tries again
  }
}

// Defined here because destroying what impl_ owns needs the complete Impl type.
Converter::~Converter() = default;

// Checks the options and the input, runs the core, checks what it wrote and then works out the
// source indices. Every failure comes back as an Error in the Result. The core is kept between
// calls and its trimmed copy belongs to the latest one, so the steps after the core call depend on
// no other conversion running in between on this object.
Result<Template> Converter::convert_t9w(const void* t9w, std::size_t size, Flavor flavor, Kind kind,
                                        const ConvertOptions& o) noexcept {
  try {
    const int f = static_cast<int>(flavor);
    // Must come before the plan is looked up, because the flavor number selects it.
    if (!core::IsMatchingFlavor(f)) return Invalid("flavor " + std::to_string(f) + " is not one of 0..13");
    if (kind != Kind::gallery && kind != Kind::probe)
      return Invalid("kind " + std::to_string(static_cast<int>(kind)) + " is neither gallery nor probe");
    const core::FlavorInfo& plan = core::Flavor(f);
    const int limit = plan.minutiaLimit;
    // 0 picks the flavor's limit, while 1 and 2 are refused as below the minimum of 3.
    if (o.max_minutiae != 0 && (o.max_minutiae < kMinBudget || o.max_minutiae > limit))
      return Invalid("ConvertOptions::max_minutiae " + std::to_string(o.max_minutiae) + " is neither 0 (the limit) nor " +
                     std::to_string(kMinBudget) + ".." + std::to_string(limit));
    if (o.rotation_offset < -kMaxRotationOffset || o.rotation_offset > kMaxRotationOffset)
      return Invalid("ConvertOptions::rotation_offset " + std::to_string(o.rotation_offset) + " is outside -180..180");
    if (o.rotation_uncertainty < -1 || o.rotation_uncertainty > kUnknownUncertainty)
      return Invalid("ConvertOptions::rotation_uncertainty " + std::to_string(o.rotation_uncertainty) +
                     " is neither -1 (unknown) nor 0..189");
    if (o.image_width < 0 || o.image_width > kMaxPosition || o.image_height < 0 || o.image_height > kMaxPosition)
      return Invalid("ConvertOptions::image_width/height " + std::to_string(o.image_width) + " x " +
                     std::to_string(o.image_height) + " are outside 0..4095");
    if (t9w == nullptr) return Invalid("the T9W template is null");

    // The T9W bytes.
    const unsigned char* in = static_cast<const unsigned char*>(t9w);
    // The count is read from bytes 18..19, so the whole header has to be present first.
    if (size < static_cast<std::size_t>(core::kT9WHeaderSize))
      return Error{kMalformed, "T9W: " + std::to_string(size) + " bytes, shorter than the 20-byte header"};
    const int n = core::T9WCount(in);
    if (n < 0) return Error{kMalformed, "T9W bytes 18..19 (sMntCount): negative count " + std::to_string(n)};
    if (n > core::kMaxConvertMinutiae)
      return Error{kUnsupported, "T9W bytes 18..19 (sMntCount): " + std::to_string(n) +
                                     " minutiae, more than the converter holds (" +
                                     std::to_string(core::kMaxConvertMinutiae) + ")"};
    // For two minutiae the wide form is 20 + 2 * 108 = 236 bytes and the narrow one 20 + 2 * 52 =
    // 124. The size must equal one of them exactly, and that tells which form it is. With no
    // minutiae both are 20, which counts as wide.
    const std::size_t wide = core::kT9WHeaderSize + static_cast<std::size_t>(core::kT9WInputRecordSize) * n;
    const std::size_t narrow = core::kT9WHeaderSize + static_cast<std::size_t>(core::kT9WNarrowRecordSize) * n;
    if (size != wide && size != narrow)
      return Error{kMalformed, "T9W: " + std::to_string(size) + " bytes, but " + std::to_string(n) +
                                   " records need " + std::to_string(wide) + " (108-byte records) or " +
                                   std::to_string(narrow) + " (52-byte records)"};
    if (n == 0 && !o.allow_empty)
      return Error{kEmpty, "T9W: no minutiae (set ConvertOptions::allow_empty to convert it anyway)"};
    // Declared at this level because in may point into it until the source indices are worked out.
    std::vector<unsigned char> expanded;
    if (size != wide) {
      // The converter reads records of 108 bytes: the bases are laid out so.
      expanded.assign(wide, 0);
      std::memcpy(expanded.data(), in, core::kT9WHeaderSize);
      for (int k = 0; k < n; ++k)
        std::memcpy(expanded.data() + core::kT9WHeaderSize + k * core::kT9WInputRecordSize,
                    in + core::kT9WHeaderSize + k * core::kT9WNarrowRecordSize, kBaseBytes);
      in = expanded.data();
    }
    int width = o.image_width, height = o.image_height, maxX = 0, maxY = 0;
    for (int k = 0; k < n; ++k) {
      const unsigned char* r = in + core::kT9WHeaderSize + k * core::kT9WInputRecordSize;
      const int x = core::T9WShort(r), y = core::T9WShort(r + 2);
      // The offset is counted in the caller's own layout, even when the records have been
      // expanded: record 3 starts at byte 344 in wide input and at byte 176 in narrow input.
      const int at = core::kT9WHeaderSize + k * static_cast<int>(size == wide ? core::kT9WInputRecordSize
                                                                             : core::kT9WNarrowRecordSize);
      // A width or height of 0 means not given, and then only the 12-bit limit applies. A width of
      // 500 admits x from 0 to 499.
      if (x < 0 || y < 0 || x > kMaxPosition || y > kMaxPosition || (width && x >= width) ||
          (height && y >= height))
        return Error{kMalformed, "T9W record " + std::to_string(k) + " (byte " + std::to_string(at) + "): minutia at (" +
                                     std::to_string(x) + ", " + std::to_string(y) + ") outside the image " +
                                     (width ? std::to_string(width) : std::string("4096")) + " x " +
                                     (height ? std::to_string(height) : std::string("4096"))};
      maxX = std::max(maxX, x);
      maxY = std::max(maxY, y);
    }
    // Capped at the largest packed position: a largest x of 4090 would give 4106 and becomes 4095.
    // Without minutiae the side is just the margin, 16.
    if (width == 0) width = std::min(kMaxPosition, maxX + kExtentMargin);
    if (height == 0) height = std::min(kMaxPosition, maxY + kExtentMargin);

    if (!impl_) impl_.reset(new (std::nothrow) Impl);  // may throw bad_alloc from the core: caught below
    if (!impl_) return Error{kOutOfMemory, "out of memory"};

    const bool probe = kind == Kind::probe;
    const int budget = o.max_minutiae == 0 ? limit : o.max_minutiae;
    const auto ef = static_cast<R7Q_6_6::R7Q_FLAVOR>(f);
    const int capacity = probe ? R7Q_6_6::CR7QConverter::GetProbeTemplateSize(ef, budget)
                               : R7Q_6_6::CR7QConverter::GetGalleryTemplateSize(ef, budget);
    std::vector<unsigned char> out(static_cast<std::size_t>(capacity), 0);
    int written = 0;
    const int unc = o.rotation_uncertainty < 0 ? kUnknownUncertainty : o.rotation_uncertainty;
    const int status = impl_->core.TemplateFromT9W(in, out.data(), &written, ef, probe,
                                                   static_cast<unsigned short>(budget),
                                                   static_cast<short>(o.rotation_offset),
                                                   static_cast<unsigned char>(unc), width, height);
    if (status == -2) return Error{kOutOfMemory, "out of memory for the converter's trimmed copy"};
    if (status != 0)
      return Error{kInternal, std::string("the core converter failed: ") + status_text(status)};
    // Tested before the resize below, which would otherwise lengthen the buffer with bytes that
    // the core never wrote.
    if (written <= 0 || written > capacity)
      return Error{kInternal, "the core converter reported " + std::to_string(written) + " bytes for a buffer of " +
                                  std::to_string(capacity)};
    out.resize(static_cast<std::size_t>(written));

    Template t;
    char reason[192];
    // Demands the requested flavor, the requested kind and a valid checksum of the core's own
    // output. A failure here is reported as internal, since the input had already been accepted.
    const CheckOptions want{f, static_cast<int>(kind), true};
    const int check = detail::CheckTemplateBytes(out.data(), out.size(), want, &t.info_, reason, sizeof reason);
    if (check != kOk) return Error{kInternal, std::string("the converted template does not check: ") + reason};
    t.bytes_ = std::move(out);

    std::vector<int> toInput;
    // The second step runs only if the first found every record. Both read the trimmed copy that
    // the core call above left behind.
    if (TrimmedToInput(in, n, impl_->core.trimmed(), &toInput) &&
        SampleOrders(impl_->core.trimmed(), toInput, t, plan, &t.sources_)) {
      // Sample 0 comes first in sources_, so its indices are the first minutia_count() entries.
      t.source0_.assign(t.sources_.begin(), t.sources_.begin() + t.minutia_count());
    } else {
      // SampleOrders may have filled part of the list before it failed, so the list is emptied.
      // The conversion still succeeds, only without source indices.
      t.sources_.clear();  // unknown: source_index gives -1
      t.source0_.clear();
    }
    return t;
  } catch (const std::bad_alloc&) {
    // The function is noexcept, so an exception that got past these handlers would end the
    // program.
    return Error{kOutOfMemory, "out of memory"};
  } catch (...) {
    return Error{kInternal, "internal error"};
  }
}

}  // namespace r7q

// Converter::convert of a Record and the one-shot convert: the record as a
// T9W template (to_t9w), then convert_t9w.
#include <new>

#include "api/convert_impl.h"

namespace r7q {

Result<Template> Converter::convert(const Record& record, Flavor flavor, Kind kind,
                                    const ConvertOptions& options) noexcept {
  try {
    Result<T9WTemplate> t9w = to_t9w(record);
    if (!t9w) return t9w.error();
    ConvertOptions o = options;
    if (o.image_width == 0) o.image_width = t9w->width;
    if (o.image_height == 0) o.image_height = t9w->height;
    Result<Template> t = convert_t9w(t9w->bytes.data(), t9w->bytes.size(), flavor, kind, o);
    // to_t9w writes one T9W record per minutia, in the record's order, so
    // the source indices of the T9W template are those of the record; a
    // T9W template of another count has no such mapping.
    const std::size_t records = t9w->bytes.size() >= 20 ? static_cast<std::size_t>(
                                                              t9w->bytes[18] | (t9w->bytes[19] << 8))
                                                        : 0;
    if (t && records != record.minutiae.size()) {
      t->sources_.clear();
      t->source0_.clear();
    }
    return t;
  } catch (const std::bad_alloc&) {
    return Error{kOutOfMemory, "out of memory"};
  } catch (...) {
    return Error{kInternal, "internal error"};
  }
}

Result<Template> convert(const Record& record, Flavor flavor, Kind kind, const ConvertOptions& options) noexcept {
  try {
    thread_local Converter converter;
    return converter.convert(record, flavor, kind, options);
  } catch (...) {
    return Error{kOutOfMemory, "out of memory"};
  }
}

}  // namespace r7q

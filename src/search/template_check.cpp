// template_check.cpp - see template_check.h.
#include "search/template_check.h"

namespace r7q {
namespace detail {

// Packs flavor, kind and the checksum choice into CheckOptions, passes null as check_template's
// third argument and returns its Error unchanged.
Error CheckSearchTemplate(const void* data, std::size_t size, Flavor flavor, Kind kind, bool verify_checksum) {
  CheckOptions o;
  o.flavor = static_cast<int>(flavor);
  o.kind = static_cast<int>(kind);
  o.verify_checksum = verify_checksum;
  return check_template(data, size, nullptr, o);
}

}  // namespace detail
}  // namespace r7q

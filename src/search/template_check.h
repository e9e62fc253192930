// template_check.h - the check every gallery template passes before it
// enters a gallery or a pack.
#ifndef R7Q_SRC_SEARCH_TEMPLATE_CHECK_H
#define R7Q_SRC_SEARCH_TEMPLATE_CHECK_H

#include <cstddef>

#include "r7q/template.h"

namespace r7q {
namespace detail {

// check_template of `size` bytes as a template of `flavor` and `kind`.
Error CheckSearchTemplate(const void* data, std::size_t size, Flavor flavor, Kind kind, bool verify_checksum);

}  // namespace detail
}  // namespace r7q

#endif

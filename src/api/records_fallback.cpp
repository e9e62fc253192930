// Stand-in for to_t9w until the record readers and writers (src/records/)
// are part of the library: a weak definition, which the real one replaces at
// link time. Delete this file once src/records/ defines to_t9w.
#include "r7q/records.h"

namespace r7q {

__attribute__((weak)) Result<T9WTemplate> to_t9w(const Record&) noexcept {
  return Error{kUnsupported, "records are not built into this library"};
}

}  // namespace r7q

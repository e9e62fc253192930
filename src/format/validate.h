// Checks of untrusted template bytes, shared by r7q::check_template, the
// layer's Template and the converter's self-check of what it wrote.
#ifndef R7Q_SRC_FORMAT_VALIDATE_H
#define R7Q_SRC_FORMAT_VALIDATE_H

#include <cstddef>

#include "r7q/template.h"

namespace r7q {
namespace detail {

// The check of check_template with the reason written into a fixed buffer
// (so that a passing check allocates nothing): returns the status, fills
// *info on success and `reason` (always terminated) on failure.
int CheckTemplateBytes(const unsigned char* data, std::size_t size, const CheckOptions& options,
                       TemplateInfo* info, char* reason, std::size_t reasonSize) noexcept;

// Whether the stored checksums of a flavor's samples can be verified.
bool ChecksumVerifiable(int flavor) noexcept;

}  // namespace detail
}  // namespace r7q

#endif

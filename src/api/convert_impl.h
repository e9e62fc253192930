// The layer's converter object, shared by the T9W and the record paths.
#ifndef R7Q_SRC_API_CONVERT_IMPL_H
#define R7Q_SRC_API_CONVERT_IMPL_H

#include "r7q.h"
#include "r7q/convert.h"

namespace r7q {

// The core converter, with its trimmed copy in reach: the source indices
// are read from it after each conversion.
class LayerConverter : public R7Q_6_6::CR7QConverter {
 public:
  const unsigned char* trimmed() const { return m_pTrimmedT9W; }
};

struct Converter::Impl {
  LayerConverter core;
};

}  // namespace r7q

#endif

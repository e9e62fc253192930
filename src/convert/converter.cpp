// The converter object: scratch buffers owned for the object's life.
#include "r7q.h"

namespace R7Q_6_6 {

CR7QConverter::CR7QConverter()
    : m_bStandardNbrCode(true),
      m_nTrimmedT9WSize(ms_nDefaultMaxT9WTemplateSize),
      m_pTrimmedT9W(new unsigned char[ms_nDefaultMaxT9WTemplateSize]),
      m_nWorkT9WSize(307200),
      m_pWorkT9W(new unsigned char[307200]),
      m_pDistanceMatrix(new int[2550 * 2550]) {}

CR7QConverter::~CR7QConverter() {
  delete[] m_pTrimmedT9W;
  delete[] m_pWorkT9W;
  delete[] m_pDistanceMatrix;
}

}  // namespace R7Q_6_6

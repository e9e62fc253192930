// Hand-built T9W input templates for tests: "these minutiae around this
// core" instead of hundreds of literal bytes.
#ifndef R7Q_TESTS_SUPPORT_T9W_BUILDER_H
#define R7Q_TESTS_SUPPORT_T9W_BUILDER_H

#include <vector>

namespace r7qtest {

struct T9WMinutia {
  int x = 0;
  int y = 0;
  int dir = 0;        // T9W direction code D, 0..79 (R7Q angle is (80 - D) mod 80)
  int attribute = 0;  // ucAttribute byte
};

struct T9WDesc {
  int coreX = 0;  // sCoreX, sCoreY: the reference point
  int coreY = 0;
  int angleOffset = 0;  // sAngleOffset
  std::vector<T9WMinutia> minutiae;
  // -1 leaves every neighbour sector of the input records empty (zero entry,
  // index 0x00FF); any other value fills the whole neighbour area with that
  // byte (the converter must not read it).
  int neighbourFill = -1;
};

// A T9W template in the converter's input form: 20-byte header and one
// 108-byte record per minutia. ucRadialDir is the direction code of the
// line from the core to the minutia plus angleOffset (mod 80), and cRelDir
// is chosen in -39..40 so that (ucRadialDir + cRelDir - angleOffset) mod 80
// is the minutia's dir. ucAux is 15, usHalfRadius half the rounded distance
// to the core.
std::vector<unsigned char> BuildT9W(const T9WDesc& desc);

// Start of record k of a 108-byte-record template.
unsigned char* T9WRecord(std::vector<unsigned char>& t9w, int k);

// Direction D of a record: (ucRadialDir + cRelDir - sAngleOffset) mod 80.
int T9WRecordDirection(const unsigned char* record, int angleOffset);

}  // namespace r7qtest

#endif

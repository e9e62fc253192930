/*
 * Builds T9W templates with 108-byte records from minutia positions and directions, working out
 * the polar fields around the given core. The direction is stored split into a radial and a
 * relative part, which T9WRecordDirection joins again.
 */
#include "support/t9w_builder.h"

#include <cmath>

namespace r7qtest {

namespace {

void Put16(unsigned char* p, int v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

// The % operator keeps the sign of a negative operand, hence the second step: -1 becomes 79.
int Mod80(int v) { return ((v % 80) + 80) % 80; }

}  // namespace

std::vector<unsigned char> BuildT9W(const T9WDesc& desc) {
  const int n = static_cast<int>(desc.minutiae.size());
  std::vector<unsigned char> t(20 + 108 * n, 0);
  Put16(&t[0], desc.coreX);
  Put16(&t[2], desc.coreY);
  Put16(&t[4], desc.angleOffset);
  Put16(&t[18], n);
  for (int k = 0; k < n; ++k) {
    const T9WMinutia& m = desc.minutiae[k];
    unsigned char* r = &t[20 + 108 * k];
    const double dx = m.x - desc.coreX, dy = m.y - desc.coreY;
    const double pi = std::acos(-1.0);
    // A half turn is 40 codes. A minutia on the core gets bearing 0, as atan2(0, 0) is 0.
    const int bearing = Mod80(static_cast<int>(std::lround(std::atan2(dy, dx) * 40.0 / pi)));
    const int radial = Mod80(bearing + desc.angleOffset);
    // Folds into -39..40, and the offset cancels out: direction 5 at bearing 70 gives -65, stored
    // as 15.
    const int rel = Mod80(m.dir - radial + desc.angleOffset + 39) - 39;
    Put16(r, m.x);
    Put16(r + 2, m.y);
    r[4] = static_cast<unsigned char>(radial);
    r[5] = static_cast<unsigned char>(static_cast<signed char>(rel));
    r[6] = 15;
    // The distance is rounded before it is halved, and the half is cut: 14.56 becomes 15, then 7.
    Put16(r + 8, static_cast<int>(std::lround(std::sqrt(dx * dx + dy * dy))) / 2);
    r[10] = static_cast<unsigned char>(m.attribute);
    if (desc.neighbourFill >= 0) {
      for (int b = 12; b < 108; ++b) r[b] = static_cast<unsigned char>(desc.neighbourFill);
    } else {
      // Without a fill value the neighbour entries stay zero and each index is 255, the form the
      // reverse converter gives empty sectors.
      for (int s = 0; s < 16; ++s) Put16(r + 76 + 2 * s, 255);
    }
  }
  return t;
}

unsigned char* T9WRecord(std::vector<unsigned char>& t9w, int k) { return &t9w[20 + 108 * k]; }

int T9WRecordDirection(const unsigned char* record, int angleOffset) {
  return Mod80(record[4] + static_cast<signed char>(record[5]) - angleOffset);
}

}  // namespace r7qtest

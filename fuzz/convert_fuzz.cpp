// Arbitrary bytes as a T9W template: the header's count is clamped so that
// the declared records fit the input, and the last three bytes choose the
// flavor (14 included, an unknown one), the kind and the minutia budget.
// Every conversion must stay inside its output capacity.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "r7q.h"

using R7Q_6_6::CR7QConverter;
using R7Q_6_6::R7Q_FLAVOR;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CR7QConverter conv;
  if (size < 23) return 0;
  const std::size_t body = size - 3;
  std::vector<unsigned char> t9w(data, data + body);
  int count = static_cast<short>(t9w[18] | (t9w[19] << 8));
  const int room = static_cast<int>((body - 20) / 108);
  if (count > room) count = room;  // negative counts stay: they are refused
  t9w[18] = static_cast<unsigned char>(count & 0xFF);
  t9w[19] = static_cast<unsigned char>((count >> 8) & 0xFF);
  const auto flavor = static_cast<R7Q_FLAVOR>(data[size - 1] % 15);
  const bool probe = (data[size - 2] & 1) != 0;
  const unsigned short maxMinutiae = data[size - 3];
  const int sizing = maxMinutiae == 1 || maxMinutiae == 2 ? 3 : maxMinutiae;
  const int capacity = probe ? CR7QConverter::GetProbeTemplateSize(flavor, sizing)
                             : CR7QConverter::GetGalleryTemplateSize(flavor, sizing);
  constexpr int kGuard = 32;
  std::vector<unsigned char> out(static_cast<std::size_t>(capacity) + kGuard, 0xA5);
  int written = -1;
  const int status = conv.TemplateFromT9W(t9w.data(), out.data(), &written, flavor, probe, maxMinutiae,
                                          static_cast<short>(data[0] << 8), data[1], data[2], data[3]);
  if (status == 0 && (written <= 0 || written > capacity)) std::abort();
  if (status != 0 && written != -1) std::abort();
  for (int k = 0; k < kGuard; ++k)
    if (out[static_cast<std::size_t>(capacity) + k] != 0xA5) std::abort();
  return 0;
}

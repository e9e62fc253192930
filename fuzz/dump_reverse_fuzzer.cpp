// dump_reverse_fuzzer - the text dumps of CR7QConverter and both operations
// of CR7QReverseConverter on R7Q templates made of fuzz bytes, each holding
// exactly the bytes its header declares for the operation:
//   gallery dump   12 * (n + 2) + e
//   probe dump     N samples of 12 * (n0 + 122) + e0 (N from the flavor)
//   reverse        16 + 4 * n (gallery) or 1456 + 4 * n (probe) bytes,
//                  output of 20 + 52 * n or 20 + 108 * n bytes.
// The dumps write to /dev/null.
//
// Input: operation byte (bits 0..1: gallery dump, probe dump, reverse 8,
// reverse 16; bit 2: probe layout for the reverse operations), flavor byte
// of the probe dump (mod 16: 14 takes it from the template, 15 is refused),
// then the template.
#include <cstdint>
#include <cstring>

#include "format/flavors.h"
#include "fuzz_input.h"
#include "r7q.h"

using namespace R7Q_6_6;

namespace {

int SamplesOf(int flavor) {
  return detail::IsMatchingFlavor(flavor) ? detail::Flavor(flavor).probeSamples : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static CR7QConverter converter;
  r7q_fuzz::Reader in(data, size);
  const std::uint8_t op = in.U8();
  const int flavor = in.U8() % 16;
  const char* sink = "/dev/null";
  switch (op & 3) {
    case 0: {
      r7q_fuzz::Block t = r7q_fuzz::TakeTemplate(in, false, 1, 3000);
      if (converter.LogGalleryTemplateToFile(sink, t.data()) != 0) __builtin_trap();
      break;
    }
    case 1: {
      const unsigned char first = in.remaining() ? in.rest()[0] : 0;
      const int samples = SamplesOf(flavor == 14 ? first >> 4 : flavor);
      // Every sample of a probe dump lists its minutiae: a smaller cap keeps the run fast.
      r7q_fuzz::Block t = r7q_fuzz::TakeTemplate(in, true, samples, samples > 1 ? 300 : 3000);
      const int status = converter.LogProbeTemplateToFile(sink, t.data(), static_cast<R7Q_FLAVOR>(flavor));
      const int named = flavor == 14 ? (t.data()[0] >> 4) : flavor;
      if (status != (named < 14 ? 0 : -1)) __builtin_trap();
      break;
    }
    default: {
      const bool probe = op & 4;
      const bool wide = (op & 3) == 3;
      unsigned char header[4] = {0};
      std::memcpy(header, in.rest(), in.remaining() < 4 ? in.remaining() : 4);
      unsigned n = r7q_fuzz::ReadU16(header + 2);
      if (n > 700) n %= 701;  // neighbour selection is quadratic: keep the run fast
      const size_t bytes = (probe ? 1456 : 16) + 4 * size_t(n);
      r7q_fuzz::Block t = r7q_fuzz::MakeBlock(bytes);
      const size_t take = in.remaining() < bytes ? in.remaining() : bytes;
      std::memcpy(t.data(), in.rest(), take);
      std::memset(t.data() + take, 0, bytes - take);
      r7q_fuzz::WriteU16(t.data() + 2, n);
      r7q_fuzz::Block out = r7q_fuzz::MakeBlock(20 + (wide ? 108 : 52) * size_t(n));
      std::memset(out.data(), 0, out.size);
      CR7QReverseConverter reverse;
      unsigned int outSize = 0;
      const int status = wide ? reverse.T9W_from_R7Q_16Nbrs_16BitNbrIndices(
                                    t.data(), static_cast<R7Q_FLAVOR>(flavor), probe, out.data(), &outSize)
                              : reverse.T9W_from_R7Q_8Nbrs_8BitNbrIndices(
                                    t.data(), static_cast<R7Q_FLAVOR>(flavor), probe, out.data(), &outSize);
      if (status != 0 || outSize != n * (wide ? 2160u : 1040u)) __builtin_trap();
      // The count survives the round trip.
      short count;
      std::memcpy(&count, out.data() + 18, 2);
      if (count != static_cast<short>(n)) __builtin_trap();
      break;
    }
  }
  return 0;
}

// The sample checksum written plainly, word by word as the format describes
// it: the reference the library's checksum functions must equal.
#ifndef R7Q_TESTS_REFERENCE_CHECKSUM_H
#define R7Q_TESTS_REFERENCE_CHECKSUM_H

namespace r7qref {

// 13 times each little-endian 32-bit word from offset 2 of the sample (its
// size from the count at offset 2 and the padding at offset 15, in the
// probe or the gallery layout), summed modulo 2^32, then modulo 255.
unsigned char ReferenceChecksum(const unsigned char* sample, bool probeLayout);

}  // namespace r7qref

#endif

// Kernels behind Crc32Update. Each takes and returns the running register.
#ifndef QUENLO_CRC_INTERNAL_H
#define QUENLO_CRC_INTERNAL_H

#include <cstddef>
#include <cstdint>

namespace quenlo_crc {

// One table step per byte: the definition, kept as the reference.
uint32_t UpdateBytewise(uint32_t Crc, const uint8_t* Data, size_t Count);

}  // namespace quenlo_crc

#endif  // QUENLO_CRC_INTERNAL_H

#include "crc.h"
#include "crc_internal.h"

namespace quenlo_crc {

uint32_t UpdateBytewise(uint32_t Crc, const uint8_t* Data, size_t Count) {
  for (size_t I = 0; I < Count; ++I)
    Crc = Crc32Table[(Crc >> 24) ^ Data[I]] ^ (Crc << 8);
  return Crc;
}

}  // namespace quenlo_crc

void Crc32Update(TCrc32& Crc, const void* Data, uint32_t Count) {
  Crc.Value = quenlo_crc::UpdateBytewise(
      Crc.Value, static_cast<const uint8_t*>(Data), Count);
}

// SPDX-License-Identifier: MIT
// A host program's own CRC unit, with the names quenlo's unit has: its own
// crc.h, a global TCrc32, Crc32Table and Crc32Update (here a CRC-32/MPEG-2,
// no final XOR), all of which must live beside quenlo's.
#ifndef HOST_CRC_H
#define HOST_CRC_H

#include <cstddef>
#include <cstdint>

struct TCrc32 {
  uint32_t Register;
};

extern uint32_t Crc32Table[256];

void Crc32Init(TCrc32& Crc);
void Crc32Update(TCrc32& Crc, const void* Data, size_t Count);

#endif

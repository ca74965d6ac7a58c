// SPDX-License-Identifier: MIT
// Sealing one file: what quenlo does with its argument, kept apart from the
// program so that the Python module seals with the very same steps.
#ifndef QUENLO_SEAL_H
#define QUENLO_SEAL_H

#include <cstdint>
#include <string>

// The size of each read, and of the buffer SealFile is given.
inline constexpr uint32_t SealChunkSize = 32768;

// Reads the file at Path whole and appends its CRC-32, most significant
// byte first; returns that CRC. Failures raise EOSError (platform.h): nothing
// is written when the read fails, and a trailer write that fails half way is
// cut back while nothing follows it. BetweenReads, when given, runs before
// each read; what it throws ends the seal with the file as it was.
uint32_t SealFile(const std::string& Path, uint8_t* Buffer,
                  void (*BetweenReads)(void* Context) = nullptr, void* Context = nullptr);

#endif  // QUENLO_SEAL_H

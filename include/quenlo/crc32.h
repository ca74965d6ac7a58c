/* SPDX-License-Identifier: MIT */
/* quenlo's C interface: CRC-32/BZIP2 (polynomial 0x04C11DB7, most
 * significant bit first, initial value and final XOR 0xFFFFFFFF), callable
 * from C99 and from any C++. The checksum runs on the fastest kernel the CPU
 * supports, chosen once at the first call.
 *
 * A file sealed by quenlo ends with the CRC of everything before it, stored
 * big-endian: most significant byte first (FC 89 19 18 for "123456789"). */
#ifndef QUENLO_CRC32_H
#define QUENLO_CRC32_H

#include <stddef.h>
#include <stdint.h>

#include "quenlo/version.h"

/* Marks what the shared library exports; everything else is hidden. */
#ifndef QUENLO_API
#if defined(__GNUC__) && !defined(_WIN32)
#define QUENLO_API __attribute__((visibility("default")))
#else
#define QUENLO_API
#endif
#endif

/* quenlo_crc32(0, "123456789", 9) */
#define QUENLO_CRC32_CHECK 0xFC891918u

/* quenlo_crc32 over data followed by its own big-endian CRC: the same for
 * all data, so a sealed file is intact when its whole content, trailer
 * included, gives this value. (The register before the final XOR is
 * 0xC704DD7B, quenlo::Crc32Residue.) */
#define QUENLO_CRC32_RESIDUE 0x38FB2284u

#ifdef __cplusplus
extern "C" {
#endif

/* Continues crc, the CRC of earlier data (0 for none), over len bytes at
 * data and returns the CRC of it all:
 *   crc = quenlo_crc32(0, part1, len1);
 *   crc = quenlo_crc32(crc, part2, len2);
 * Any split of the data gives the same result. data may be NULL when len is
 * 0; the result is then crc. */
QUENLO_API uint32_t quenlo_crc32(uint32_t crc, const void *data, size_t len);

/* The CRC of A followed by B, from crc1 = CRC of A, crc2 = CRC of B and
 * len2 = length of B in bytes, in time proportional to log(len2). */
QUENLO_API uint32_t quenlo_crc32_combine(uint32_t crc1, uint32_t crc2,
                                         uint64_t len2);

/* The library's version, "MAJOR.MINOR.PATCH": the one running, which may be
 * newer than QUENLO_VERSION_STRING of the header a program was built with. */
QUENLO_API const char *quenlo_version(void);

#ifdef __cplusplus
}
#endif

#endif /* QUENLO_CRC32_H */

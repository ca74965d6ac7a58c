// SPDX-License-Identifier: MIT
// The floor for sealing a file: the same 32 KiB reads into the same kind of
// buffer, with no checksum. Usage: read_loop FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace {
constexpr size_t ChunkSize = 32768;
alignas(64) uint8_t ReadBuffer[ChunkSize];
}  // namespace

int main(int ArgC, char** ArgV) {
  if (ArgC != 2) {
    std::fprintf(stderr, "usage: read_loop FILE\n");
    return 2;
  }
  const int Fd = open(ArgV[1], O_RDONLY);
  if (Fd < 0) {
    std::perror(ArgV[1]);
    return 1;
  }
  ssize_t Count;
  while ((Count = read(Fd, ReadBuffer, ChunkSize)) > 0) {
  }
  if (Count < 0) std::perror(ArgV[1]);
  close(Fd);
  return Count < 0 ? 1 : 0;
}

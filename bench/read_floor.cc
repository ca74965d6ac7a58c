// SPDX-License-Identifier: MIT
// The floor for checking one file on several cores: THREADS threads each
// read an equal part of FILE with 1 MiB positioned reads, and nothing else.
// Usage: read_floor FILE [THREADS]  (default: one per CPU)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {
constexpr size_t ReadSize = 1 << 20;
bool Failed = false;

// Page-aligned, as quenlo-check's: on the AMD EPYC machines here the
// kernel's copy into a buffer 16 bytes past a page boundary (what malloc
// gives for a large block) took four times as long.
struct alignas(4096) TPage {
  uint8_t Bytes[4096];
};

void ReadPart(int Fd, uint64_t Begin, uint64_t End) {
  const auto Pages = std::make_unique<TPage[]>(ReadSize / sizeof(TPage));
  uint8_t* const Buffer = Pages[0].Bytes;
  while (Begin < End) {
    const size_t Want = End - Begin < ReadSize ? static_cast<size_t>(End - Begin) : ReadSize;
    const ssize_t Count = pread(Fd, Buffer, Want, static_cast<off_t>(Begin));
    if (Count <= 0) {
      Failed = true;
      return;
    }
    Begin += static_cast<uint64_t>(Count);
  }
}
}  // namespace

int main(int ArgC, char** ArgV) {
  if (ArgC < 2 || ArgC > 3) {
    std::fprintf(stderr, "usage: read_floor FILE [THREADS]\n");
    return 2;
  }
  const unsigned Threads =
      ArgC == 3 ? static_cast<unsigned>(std::atoi(ArgV[2])) : std::thread::hardware_concurrency();
  const int Fd = open(ArgV[1], O_RDONLY);
  struct stat Info;
  if (Fd < 0 || fstat(Fd, &Info) != 0 || Threads == 0) {
    std::perror(ArgV[1]);
    return 1;
  }
  const auto Size = static_cast<uint64_t>(Info.st_size);
  std::vector<std::thread> Workers;
  for (unsigned I = 0; I < Threads; ++I)
    Workers.emplace_back(ReadPart, Fd, Size * I / Threads, Size * (I + 1) / Threads);
  for (auto& Worker : Workers) Worker.join();
  close(Fd);
  return Failed ? 1 : 0;
}

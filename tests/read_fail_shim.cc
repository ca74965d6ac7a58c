// SPDX-License-Identifier: MIT
// Preloaded into the program under test: read() on a file descriptor above 2
// fails with EIO once QUENLO_TEST_READ_FAIL_AFTER bytes have been read, the
// mid-file read error that a healthy disk cannot be made to produce.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" ssize_t read(int Fd, void* Buffer, size_t Count) {
  using TRead = ssize_t (*)(int, void*, size_t);
  static const TRead RealRead = reinterpret_cast<TRead>(dlsym(RTLD_NEXT, "read"));
  static const char* Limit = std::getenv("QUENLO_TEST_READ_FAIL_AFTER");
  static size_t Total = 0;
  if (Fd > 2 && Limit && Total >= std::strtoull(Limit, nullptr, 10)) {
    errno = EIO;
    return -1;
  }
  ssize_t Done = RealRead(Fd, Buffer, Count);
  if (Fd > 2 && Done > 0) Total += static_cast<size_t>(Done);
  return Done;
}

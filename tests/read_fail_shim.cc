// SPDX-License-Identifier: MIT
// Preloaded into the program under test: a read on a file descriptor above 2
// fails with EIO, the mid-file read error that a healthy disk cannot be made
// to produce:
//   QUENLO_TEST_READ_FAIL_AFTER  N: every read once N bytes have been read
//   QUENLO_TEST_READ_FAIL_AT     N: every read that would return byte N
// read() and the positioned reads alike; the program is built with 64-bit
// file offsets, so its pread is pread64.
// pread and pread64 are defined apart below, which the build's 64-bit
// offsets would make one name.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

std::atomic<unsigned long long> Total{0};

unsigned long long Setting(const char* Name) {
  const char* Text = std::getenv(Name);
  return Text ? std::strtoull(Text, nullptr, 10) : ~0ull;
}

bool Fails(int Fd, size_t Count, off64_t Offset) {
  if (Fd <= 2) return false;
  static const unsigned long long After = Setting("QUENLO_TEST_READ_FAIL_AFTER");
  static const unsigned long long At = Setting("QUENLO_TEST_READ_FAIL_AT");
  if (Total >= After) return true;
  const auto Begin = static_cast<unsigned long long>(Offset);
  return Offset >= 0 && Begin <= At && At - Begin < Count;
}

ssize_t Counted(int Fd, ssize_t Done) {
  if (Fd > 2 && Done > 0) Total += static_cast<unsigned long long>(Done);
  return Done;
}

template <typename F>
F Real(const char* Name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, Name));
}

}  // namespace

extern "C" ssize_t read(int Fd, void* Buffer, size_t Count) {
  static const auto RealRead = Real<ssize_t (*)(int, void*, size_t)>("read");
  if (Fails(Fd, Count, Fd > 2 ? lseek64(Fd, 0, SEEK_CUR) : -1)) {
    errno = EIO;
    return -1;
  }
  return Counted(Fd, RealRead(Fd, Buffer, Count));
}

extern "C" ssize_t pread64(int Fd, void* Buffer, size_t Count, off64_t Offset) {
  static const auto RealPread = Real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  if (Fails(Fd, Count, Offset)) {
    errno = EIO;
    return -1;
  }
  return Counted(Fd, RealPread(Fd, Buffer, Count, Offset));
}

extern "C" ssize_t pread(int Fd, void* Buffer, size_t Count, off_t Offset) {
  return pread64(Fd, Buffer, Count, Offset);
}

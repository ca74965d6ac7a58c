// SPDX-License-Identifier: MIT
// Preloaded into the program under test: every open and read waits
// QUENLO_TEST_SLOW_IO_US microseconds first, as on a slow disk or network
// file system, so that threads meet in the moments a fast machine rarely
// lets them share.
// open and open64, pread and pread64 are defined apart below, which the
// build's 64-bit offsets would make one name.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>

namespace {

template <typename F>
F Real(const char* Name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, Name));
}

void Wait() {
  static const char* const Text = std::getenv("QUENLO_TEST_SLOW_IO_US");
  static const auto Micros = static_cast<useconds_t>(Text ? std::strtoul(Text, nullptr, 10) : 0);
  if (Micros > 0) usleep(Micros);
}

// The mode argument is there only with O_CREAT or O_TMPFILE; passing it on
// regardless is harmless.
mode_t ModeOf(va_list Arguments) { return static_cast<mode_t>(va_arg(Arguments, unsigned)); }

}  // namespace

extern "C" int open(const char* Path, int Flags, ...) {
  static const auto RealOpen = Real<int (*)(const char*, int, ...)>("open");
  va_list Arguments;
  va_start(Arguments, Flags);
  const mode_t Mode = ModeOf(Arguments);
  va_end(Arguments);
  Wait();
  return RealOpen(Path, Flags, Mode);
}

extern "C" int open64(const char* Path, int Flags, ...) {
  static const auto RealOpen = Real<int (*)(const char*, int, ...)>("open64");
  va_list Arguments;
  va_start(Arguments, Flags);
  const mode_t Mode = ModeOf(Arguments);
  va_end(Arguments);
  Wait();
  return RealOpen(Path, Flags, Mode);
}

extern "C" int openat(int Dir, const char* Path, int Flags, ...) {
  static const auto RealOpen = Real<int (*)(int, const char*, int, ...)>("openat");
  va_list Arguments;
  va_start(Arguments, Flags);
  const mode_t Mode = ModeOf(Arguments);
  va_end(Arguments);
  Wait();
  return RealOpen(Dir, Path, Flags, Mode);
}

extern "C" int openat64(int Dir, const char* Path, int Flags, ...) {
  static const auto RealOpen = Real<int (*)(int, const char*, int, ...)>("openat64");
  va_list Arguments;
  va_start(Arguments, Flags);
  const mode_t Mode = ModeOf(Arguments);
  va_end(Arguments);
  Wait();
  return RealOpen(Dir, Path, Flags, Mode);
}

extern "C" ssize_t read(int Fd, void* Buffer, size_t Count) {
  static const auto RealRead = Real<ssize_t (*)(int, void*, size_t)>("read");
  Wait();
  return RealRead(Fd, Buffer, Count);
}

extern "C" ssize_t pread64(int Fd, void* Buffer, size_t Count, off64_t Offset) {
  static const auto RealPread = Real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  Wait();
  return RealPread(Fd, Buffer, Count, Offset);
}

extern "C" ssize_t pread(int Fd, void* Buffer, size_t Count, off_t Offset) {
  return pread64(Fd, Buffer, Count, Offset);
}

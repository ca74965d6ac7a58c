// SPDX-License-Identifier: MIT
// Preloaded into the program under test: plays another writer that does not
// honour the sealer's lock, at moments that real timing cannot hit on
// purpose. It acts on descriptors above 2 through an open of its own, as
// another process would.
//
//   QUENLO_TEST_WRITER_WHEN  read:N   before the first read, of a file of N bytes
//                                     or more, once N bytes were read (read() or
//                                     a positioned read, on any thread)
//                            end      after the first read that finds the end
//                            write:K  before the K-th write
//   QUENLO_TEST_WRITER_DO    append:TEXT or truncate:SIZE
//   QUENLO_TEST_WRITE_ROOM   N: writes are cut short once N bytes were
//                            written, then fail with "no space"
//   QUENLO_TEST_REPORTED_SIZE  N: fstat tells N as the size of such files
//   QUENLO_TEST_RENAME_FROM, QUENLO_TEST_RENAME_TO  just before the program's
//                            first open for reading and writing, FROM is
//                            renamed to TO: another file takes the name
// pread and pread64 are defined apart below, which the build's 64-bit
// offsets would make one name.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

template <typename F>
F Real(const char* Name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, Name));
}

const char* Setting(const char* Name) { return std::getenv(Name); }

// The number after Prefix in Text, or -1 when Text does not start with it.
long long After(const char* Text, const char* Prefix) {
  const size_t Length = std::strlen(Prefix);
  if (!Text || std::strncmp(Text, Prefix, Length) != 0) return -1;
  return std::strtoll(Text + Length, nullptr, 10);
}

std::mutex Acting;
bool Done = false;

// Does QUENLO_TEST_WRITER_DO to the file open on Fd, once; a thread that
// reads meanwhile waits for it.
void Act(int Fd) {
  const std::lock_guard Guard(Acting);
  if (Done) return;
  Done = true;
  const char* What = Setting("QUENLO_TEST_WRITER_DO");
  if (!What) return;
  const std::string Path = "/proc/self/fd/" + std::to_string(Fd);
  const int Other = open(Path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (Other < 0) std::abort();
  using TWrite = ssize_t (*)(int, const void*, size_t);
  static const TWrite RealWrite = Real<TWrite>("write");
  bool Failed;
  if (std::strncmp(What, "append:", 7) == 0) {
    const size_t Count = std::strlen(What + 7);
    Failed = RealWrite(Other, What + 7, Count) != static_cast<ssize_t>(Count);
  } else {
    Failed = ftruncate(Other, static_cast<off_t>(After(What, "truncate:"))) != 0;
  }
  close(Other);
  if (Failed) std::abort();
}

std::atomic<unsigned long long> ReadTotal{0};
unsigned long long WriteTotal = 0;
long long Writes = 0;

// Whether read:At may act on Fd: At bytes were read, and Fd's file is one
// that long. A small file read by another thread meanwhile is left alone.
bool ReadDue(int Fd, long long At) {
  if (Fd <= 2 || At < 0 || ReadTotal < static_cast<unsigned long long>(At)) return false;
  using TFstat = int (*)(int, struct stat64*);
  static const TFstat RealFstat = Real<TFstat>("fstat64");
  struct stat64 Info;
  return RealFstat(Fd, &Info) == 0 && Info.st_size >= At;
}

}  // namespace

extern "C" ssize_t read(int Fd, void* Buffer, size_t Count) {
  using TRead = ssize_t (*)(int, void*, size_t);
  static const TRead RealRead = Real<TRead>("read");
  const char* When = Setting("QUENLO_TEST_WRITER_WHEN");
  const long long At = After(When, "read:");
  if (ReadDue(Fd, At)) Act(Fd);
  const ssize_t Result = RealRead(Fd, Buffer, Count);
  if (Fd > 2 && Result > 0) ReadTotal += static_cast<unsigned long long>(Result);
  if (Fd > 2 && Result == 0 && When && std::strcmp(When, "end") == 0) Act(Fd);
  return Result;
}

extern "C" ssize_t pread64(int Fd, void* Buffer, size_t Count, off64_t Offset) {
  using TPread = ssize_t (*)(int, void*, size_t, off64_t);
  static const TPread RealPread = Real<TPread>("pread64");
  const long long At = After(Setting("QUENLO_TEST_WRITER_WHEN"), "read:");
  if (ReadDue(Fd, At)) Act(Fd);
  const ssize_t Result = RealPread(Fd, Buffer, Count, Offset);
  if (Fd > 2 && Result > 0) ReadTotal += static_cast<unsigned long long>(Result);
  return Result;
}

extern "C" ssize_t pread(int Fd, void* Buffer, size_t Count, off_t Offset) {
  return pread64(Fd, Buffer, Count, Offset);
}

extern "C" ssize_t write(int Fd, const void* Buffer, size_t Count) {
  using TWrite = ssize_t (*)(int, const void*, size_t);
  static const TWrite RealWrite = Real<TWrite>("write");
  if (Fd <= 2) return RealWrite(Fd, Buffer, Count);
  ++Writes;
  if (After(Setting("QUENLO_TEST_WRITER_WHEN"), "write:") == Writes) Act(Fd);
  if (const char* Room = Setting("QUENLO_TEST_WRITE_ROOM")) {
    const unsigned long long Limit = std::strtoull(Room, nullptr, 10);
    if (WriteTotal >= Limit) {
      errno = ENOSPC;
      return -1;
    }
    if (Count > Limit - WriteTotal) Count = static_cast<size_t>(Limit - WriteTotal);
  }
  const ssize_t Result = RealWrite(Fd, Buffer, Count);
  if (Result > 0) WriteTotal += static_cast<unsigned long long>(Result);
  return Result;
}

// The program is built with 64-bit file offsets, so fstat is fstat64.
extern "C" int fstat64(int Fd, struct stat64* Info) noexcept {
  using TFstat = int (*)(int, struct stat64*);
  static const TFstat RealFstat = Real<TFstat>("fstat64");
  const int Result = RealFstat(Fd, Info);
  const char* Size = Setting("QUENLO_TEST_REPORTED_SIZE");
  if (Result == 0 && Fd > 2 && Size && S_ISREG(Info->st_mode))
    Info->st_size = static_cast<off64_t>(std::strtoll(Size, nullptr, 10));
  return Result;
}

namespace {

bool Renamed = false;

void RenameBeforeOpen(int Flags) {
  const char* From = Setting("QUENLO_TEST_RENAME_FROM");
  const char* To = Setting("QUENLO_TEST_RENAME_TO");
  if (Renamed || !From || !To || (Flags & O_PATH) || (Flags & O_ACCMODE) != O_RDWR) return;
  Renamed = true;
  if (rename(From, To) != 0) std::abort();
}

}  // namespace

// The program is built with 64-bit file offsets, so open is open64.
extern "C" int open64(const char* Path, int Flags, ...) {
  va_list Arguments;
  va_start(Arguments, Flags);
  const mode_t Mode = (Flags & O_CREAT) ? static_cast<mode_t>(va_arg(Arguments, int)) : 0;
  va_end(Arguments);
  using TOpen = int (*)(const char*, int, ...);
  static const TOpen RealOpen = Real<TOpen>("open64");
  RenameBeforeOpen(Flags);
  return RealOpen(Path, Flags, Mode);
}

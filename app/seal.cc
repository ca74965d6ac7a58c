// SPDX-License-Identifier: MIT
#include "seal.h"

#include "quenlo/crc.h"
#include "platform.h"
#include "scope_guard.h"

using quenlo::Crc32Final;
using quenlo::Crc32Init;
using quenlo::Crc32Update;
using quenlo::TCrc32;

namespace {

std::string Number(uint64_t Value) { return std::to_string(Value); }

// A trailer that is not whole would make the file look corrupt, so a failed
// write cuts off the part that was written, but only while nothing follows
// it: bytes another writer appended after it are not ours to remove.
void WriteTrailer(TFileHandle FileHandle, const std::string& Path, uint32_t Value,
                  uint64_t Length) {
  // The register's bytes in little-endian memory order, whatever the host.
  const uint8_t Trailer[4] = {
      static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8),
      static_cast<uint8_t>(Value >> 16), static_cast<uint8_t>(Value >> 24)};
  uint32_t Written = 0;
  while (Written < sizeof Trailer) {
    uint64_t Offset = 0;
    const int32_t Count =
        FileAppend(FileHandle, Trailer + Written,
                   static_cast<uint32_t>(sizeof Trailer) - Written, Offset);
    if (Count > 0 && Offset != Length + Written)
      RaiseOsError("Cannot seal " + QuotedPath(Path) +
                       ": another process wrote to it meanwhile: the checksum went to offset " +
                       Number(Offset) + " instead of " + Number(Length + Written) +
                       " and was left there",
                   0);
    if (Count > 0) {
      Written += static_cast<uint32_t>(Count);
      continue;
    }
    const int WriteError = Count < 0 ? LastOsError() : 0;
    std::string Context = "Cannot write the checksum to " + QuotedPath(Path);
    if (Count == 0) Context += ": nothing was written";
    if (Written == 0) RaiseOsError(Context, WriteError);
    if (WriteError != 0) Context += ": " + OsErrorText(WriteError);
    std::string Stay = "; its first ";
    Stay += Number(Written) + " bytes stay at offset " + Number(Length);
    uint64_t Size = 0;
    if (!FileSize(FileHandle, Size))
      RaiseOsError(Context + Stay + ", as the file's size could not be read", LastOsError());
    if (Size != Length + Written)
      RaiseOsError(Context + Stay + ", as another process wrote after them", WriteError, false);
    if (!FileTruncate(FileHandle, Length))
      RaiseOsError(Context + "; cutting it back to " + Number(Length) + " bytes failed too",
                   LastOsError());
    // The write's error, which Context names, is the one to report.
    RaiseOsError(Context, WriteError, false);
  }
}

// The size the OS reported before the first read, the bytes read and the
// size now must agree: the trailer may only go right after what was read.
void CheckSize(TFileHandle FileHandle, const std::string& Path, uint64_t SizeBefore,
               uint64_t Length) {
  uint64_t SizeNow = 0;
  if (!FileSize(FileHandle, SizeNow))
    RaiseOsError("Cannot get the size of " + QuotedPath(Path), LastOsError());
  if (SizeBefore == Length && SizeNow == Length) return;
  if (SizeBefore == SizeNow)
    RaiseOsError("Cannot seal " + QuotedPath(Path) + ": not an ordinary file (its size is " +
                     Number(SizeNow) + " bytes, but " + Number(Length) + " were read)",
                 0);
  RaiseOsError("Cannot seal " + QuotedPath(Path) +
                   ": it changed while it was being sealed (" + Number(SizeBefore) +
                   " bytes at the start, " + Number(Length) + " read, " + Number(SizeNow) +
                   " at the end)",
               0);
}

}  // namespace

uint32_t SealFile(const std::string& Path, uint8_t* Buffer, void (*BetweenReads)(void* Context),
                  void* Context) {
  TFileHandle FileHandle = FileOpenForSeal(Path.c_str());
  ScopeGuard CloseOnExit([&FileHandle] {
    if (FileHandle != InvalidFileHandle) FileClose(FileHandle);
  });

  uint64_t SizeBefore = 0;
  if (!FileSize(FileHandle, SizeBefore))
    RaiseOsError("Cannot get the size of " + QuotedPath(Path), LastOsError());
  TCrc32 Checksum;
  Crc32Init(Checksum);
  uint64_t Length = 0;
  int32_t Count;
  do {
    if (BetweenReads) BetweenReads(Context);
    Count = FileRead(FileHandle, Buffer, SealChunkSize);
    if (Count < 0) RaiseOsError("Cannot read " + QuotedPath(Path), LastOsError());
    Crc32Update(Checksum, Buffer, static_cast<uint32_t>(Count));
    Length += static_cast<uint32_t>(Count);
  } while (Count != 0);
  const uint32_t Trailer = Crc32Final(Checksum);
  CheckSize(FileHandle, Path, SizeBefore, Length);
  WriteTrailer(FileHandle, Path, Trailer, Length);

  const TFileHandle Handle = FileHandle;
  FileHandle = InvalidFileHandle;
  if (!FileClose(Handle)) RaiseOsError("Cannot close " + QuotedPath(Path), LastOsError());
  return quenlo::SwapBytes32(Trailer);
}

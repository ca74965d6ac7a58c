// quenlo: appends the CRC-32/BZIP2 of a file to the file, most significant
// byte first.
#include <cstdint>
#include <string>

#include "crc.h"
#include "platform.h"
#include "scope_guard.h"

namespace {

constexpr uint32_t ChunkSize = 32768;

alignas(64) uint8_t ReadBuffer[ChunkSize];
TFileHandle FileHandle = InvalidFileHandle;
TCrc32 Checksum;

std::string Quoted(const std::string& Path) { return "\"" + Path + "\""; }

// A trailer that is not whole would make the file look corrupt, so a failed
// write puts the file back to the length it had.
void WriteTrailer(const std::string& Path, uint64_t Length) {
  const uint32_t Value = Checksum.Value;
  // The register's bytes in little-endian memory order, whatever the host.
  const uint8_t Trailer[4] = {
      static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8),
      static_cast<uint8_t>(Value >> 16), static_cast<uint8_t>(Value >> 24)};
  uint32_t Written = 0;
  while (Written < sizeof Trailer) {
    int32_t Count = FileWrite(FileHandle, Trailer + Written,
                              static_cast<uint32_t>(sizeof Trailer) - Written);
    if (Count > 0) {
      Written += static_cast<uint32_t>(Count);
      continue;
    }
    const int WriteError = Count < 0 ? LastOsError() : 0;
    std::string Context = "Cannot write the checksum to " + Quoted(Path);
    if (Count == 0) Context += ": nothing was written";
    if (Written > 0 && !FileTruncate(FileHandle, Length)) {
      const int CutError = LastOsError();
      RaiseOsError(Context + (WriteError ? ": " + OsErrorText(WriteError) : "") +
                       "; cutting it back to " + std::to_string(Length) +
                       " bytes failed too",
                   CutError);
    }
    RaiseOsError(Context, WriteError);
  }
}

void Seal(const std::string& Path) {
  FileHandle = FileOpenForSeal(Path.c_str());
  ScopeGuard CloseOnExit([] {
    if (FileHandle != InvalidFileHandle) FileClose(FileHandle);
    FileHandle = InvalidFileHandle;
  });

  Crc32Init(Checksum);
  uint64_t Length = 0;
  int32_t Count;
  do {
    Count = FileRead(FileHandle, ReadBuffer, ChunkSize);
    if (Count < 0) RaiseOsError("Cannot read " + Quoted(Path), LastOsError());
    Crc32Update(Checksum, ReadBuffer, static_cast<uint32_t>(Count));
    Length += static_cast<uint32_t>(Count);
  } while (Count != 0);
  Crc32Final(Checksum);
  WriteTrailer(Path, Length);

  const TFileHandle Handle = FileHandle;
  FileHandle = InvalidFileHandle;
  if (!FileClose(Handle)) RaiseOsError("Cannot close " + Quoted(Path), LastOsError());
}

void Main() {
  if (ParamCount() == 0) {
    ConsoleWrite("Hianyzo parameter.\r\n");
    ConsoleReadLine();
    return;
  }
  Seal(ParamStr(1));
}

}  // namespace

int main(int ArgC, char** ArgV) { return RunProgram(ArgC, ArgV, Main); }

// Win32 host layer: the console program's home.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cmdline.h"
#include "platform_internal.h"

namespace {

constexpr int DiskFull = 101;

// Output held for a standard output that is not a character device.
char HeldOutput[4096];
size_t HeldCount = 0;
int StdOutIsCharDevice = -1;  // not yet asked

// Null when the process has no such handle.
HANDLE StandardHandle(DWORD Which) {
  const HANDLE Handle = GetStdHandle(Which);
  return Handle == INVALID_HANDLE_VALUE ? nullptr : Handle;
}

// The same codes the POSIX build reports for the same faults.
int WriteErrorCode(DWORD Error) {
  switch (Error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return DiskFull;
    case ERROR_NO_DATA: return ERROR_BROKEN_PIPE;  // the reader has gone
    default: return static_cast<int>(Error);
  }
}

// Writes all of Text; 0, or the I/O result code of the failure.
int WriteAll(HANDLE Handle, const char* Text, size_t Count) {
  if (Handle == nullptr && Count > 0) return ERROR_INVALID_HANDLE;
  while (Count > 0) {
    const DWORD Part = static_cast<DWORD>(std::min<size_t>(Count, 1u << 30));
    DWORD Done = 0;
    if (!WriteFile(Handle, Text, Part, &Done, nullptr))
      return WriteErrorCode(GetLastError());
    // Fewer bytes than asked is how a full device shows.
    if (Done != Part) return DiskFull;
    Text += Done;
    Count -= Done;
  }
  return 0;
}

void WriteHeldOutput() {
  const size_t Count = HeldCount;
  HeldCount = 0;
  if (const int Code = WriteAll(StandardHandle(STD_OUTPUT_HANDLE), HeldOutput, Count))
    RaiseInOutError(Code);
}

bool IsAnsiLeadByte(unsigned char Byte) { return IsDBCSLeadByte(Byte) != FALSE; }

const std::vector<std::string>& Arguments() {
  static const std::vector<std::string> Split =
      SplitCommandLine(GetCommandLineA(), IsAnsiLeadByte);
  return Split;
}

std::string ModuleName() {
  char Path[MAX_PATH + 1];
  const DWORD Length = GetModuleFileNameA(nullptr, Path, sizeof Path);
  if (Length == 0 || Length >= sizeof Path) return "quenlo.exe";
  // A trail byte of the ANSI code page may look like a backslash.
  DWORD NameStart = 0;
  for (DWORD I = 0; I < Length; ++I) {
    const auto Byte = static_cast<unsigned char>(Path[I]);
    if (Byte == '\\' || Byte == '/' || Byte == ':')
      NameStart = I + 1;
    else if (IsAnsiLeadByte(Byte) && I + 1 < Length)
      ++I;
  }
  return std::string(Path + NameStart, Length - NameStart);
}

}  // namespace

int LastOsError() { return static_cast<int>(GetLastError()); }

std::string OsErrorText(int OsError) {
  char Text[1024];
  DWORD Length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(OsError), 0, Text, sizeof Text, nullptr);
  if (Length == 0)
    return "System error " + std::to_string(static_cast<DWORD>(OsError));
  // The report puts its own full stop and line end after the text.
  while (Length > 0 && (Text[Length - 1] == '\r' || Text[Length - 1] == '\n' ||
                        Text[Length - 1] == ' '))
    --Length;
  if (Length > 0 && Text[Length - 1] == '.') --Length;
  return std::string(Text, Length);
}

int ParamCount() {
  const auto& Split = Arguments();
  return static_cast<int>(
      std::count_if(Split.begin() + (Split.empty() ? 0 : 1), Split.end(),
                    [](const std::string& Argument) { return !Argument.empty(); }));
}

std::string ParamStr(int Index) {
  const auto& Split = Arguments();
  for (size_t I = 1; I < Split.size(); ++I)
    if (!Split[I].empty() && --Index == 0) return Split[I];
  return {};
}

TFileHandle FileOpenForSeal(const char* Path) {
  const std::string Quoted = std::string("\"") + Path + "\"";
  // Readers may share the file, nobody else: Windows itself turns away a
  // second sealer and any writer, and fails this open while one is at it.
  const HANDLE Handle =
      CreateFileA(Path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Handle == INVALID_HANDLE_VALUE)
    RaiseOsError("Cannot open " + Quoted, LastOsError());
  // Pipes, the console and devices such as NUL open fine but are no files.
  if (GetFileType(Handle) != FILE_TYPE_DISK) {
    CloseHandle(Handle);
    RaiseOsError("Cannot seal " + Quoted + ": not a regular file", 0);
  }
  return Handle;
}

int32_t FileRead(TFileHandle Handle, void* Buffer, uint32_t Count) {
  DWORD Done = 0;
  if (!ReadFile(Handle, Buffer, std::min<uint32_t>(Count, INT32_MAX), &Done, nullptr))
    return -1;
  return static_cast<int32_t>(Done);
}

int32_t FileWrite(TFileHandle Handle, const void* Buffer, uint32_t Count) {
  DWORD Done = 0;
  if (!WriteFile(Handle, Buffer, std::min<uint32_t>(Count, INT32_MAX), &Done, nullptr))
    return -1;
  return static_cast<int32_t>(Done);
}

bool FileTruncate(TFileHandle Handle, uint64_t Length) {
  LARGE_INTEGER Position;
  Position.QuadPart = static_cast<LONGLONG>(Length);
  return SetFilePointerEx(Handle, Position, nullptr, FILE_BEGIN) &&
         SetEndOfFile(Handle);
}

bool FileClose(TFileHandle Handle) { return CloseHandle(Handle) != FALSE; }

void ConsoleWrite(std::string_view Text) {
  if (StdOutIsCharDevice < 0)
    StdOutIsCharDevice =
        GetFileType(StandardHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
  if (StdOutIsCharDevice) {
    if (const int Code = WriteAll(StandardHandle(STD_OUTPUT_HANDLE), Text.data(), Text.size()))
      RaiseInOutError(Code);
    return;
  }
  while (!Text.empty()) {
    if (HeldCount == sizeof HeldOutput) WriteHeldOutput();
    const size_t Part = std::min(Text.size(), sizeof HeldOutput - HeldCount);
    std::memcpy(HeldOutput + HeldCount, Text.data(), Part);
    HeldCount += Part;
    Text.remove_prefix(Part);
  }
}

void ConsoleReadLine() {
  const HANDLE Input = StandardHandle(STD_INPUT_HANDLE);
  if (Input == nullptr) RaiseInOutError(ERROR_INVALID_HANDLE);
  for (;;) {
    // One byte at a time: what follows the line stays for whoever reads next.
    char Char;
    DWORD Done = 0;
    if (!ReadFile(Input, &Char, 1, &Done, nullptr)) {
      const DWORD Error = GetLastError();
      // A pipe whose writer has gone is the end of the input.
      if (Error == ERROR_BROKEN_PIPE) return;
      RaiseInOutError(static_cast<int>(Error));
    }
    if (Done == 0 || Char == '\n' || Char == '\x1A') return;
  }
}

int RunProgram(int, char**, void (*Body)()) {
  // A drive without its medium must give an error report, not a dialog box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const std::string Module = ModuleName();
  std::string Report = quenlo_platform::RunCatching(Body, Module);
  if (Report.empty())
    Report = quenlo_platform::RunCatching(WriteHeldOutput, Module);
  else if (HeldCount > 0)
    WriteAll(StandardHandle(STD_OUTPUT_HANDLE), HeldOutput, HeldCount);
  if (Report.empty()) return 0;
  // Messages come in the ANSI code page; the console shows the OEM one.
  std::string Oem(Report.size(), '\0');
  CharToOemBuffA(Report.data(), Oem.data(), static_cast<DWORD>(Report.size()));
  WriteAll(StandardHandle(STD_ERROR_HANDLE), Oem.data(), Oem.size());
  return 1;
}

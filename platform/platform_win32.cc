// SPDX-License-Identifier: MIT
// Win32 host layer: the console program's home.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <utility>
#include <vector>

#include "cmdline.h"
#include "platform_internal.h"
#include "wide.h"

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

// wchar_t is UTF-16 here; the portable code speaks char16_t.
std::wstring ToWide(std::u16string_view Units) { return std::wstring(Units.begin(), Units.end()); }
std::u16string FromWide(std::wstring_view Text) { return std::u16string(Text.begin(), Text.end()); }

// The 8-bit command line is a lossy copy of this one: characters the ANSI
// code page lacks arrive as lookalikes ("best fit") or '?'.
const std::vector<std::string>& Arguments() {
  static const std::vector<std::string> Split = [] {
    std::vector<std::string> Converted;
    for (const auto& Argument : SplitCommandLine(FromWide(GetCommandLineW())))
      Converted.push_back(Utf16ToWtf8(Argument));
    return Converted;
  }();
  return Split;
}

std::string ModuleName() {
  std::wstring Path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD Length = GetModuleFileNameW(nullptr, Path.data(), static_cast<DWORD>(Path.size()));
    if (Length == 0) return "quenlo.exe";
    if (Length < Path.size()) {
      Path.resize(Length);
      break;
    }
    Path.resize(2 * Path.size());
  }
  return Utf16ToWtf8(FromWide(Path.substr(Path.find_last_of(L"\\/:") + 1)));
}

// WoW64 sends a 32-bit program's System32 to SysWOW64, \\?\ names included,
// so that the file a user names there would be another one or none. The
// redirection is the calling thread's: a guard turns it off from its start to
// its end, around the calls that resolve, find or open a user's path and
// nothing else, since with it off Windows cannot load a DLL. Where there is
// no WoW64 it does nothing: 32-bit Windows may lack the functions or refuse.
class TNativePaths {
 public:
  TNativePaths() {
#if !defined(_WIN64)
    static const TRedirection Redirection;
    if (Redirection.Disable && Redirection.Disable(&Old_)) Revert_ = Redirection.Revert;
#endif
  }
  ~TNativePaths() {
    if (!Revert_) return;
    // The guarded call's error outlives the guard. Should the revert fail,
    // what stays off can make a later DLL load fail, never name another file.
    const DWORD Error = GetLastError();
    Revert_(Old_);
    SetLastError(Error);
  }
  TNativePaths(const TNativePaths&) = delete;
  TNativePaths& operator=(const TNativePaths&) = delete;

  // Whether the redirection was on, that is whether this is WoW64.
  bool Wow64() const { return Revert_ != nullptr; }

 private:
  using TDisable = BOOL(WINAPI*)(void**);
  using TRevert = BOOL(WINAPI*)(void*);
  struct TRedirection {
    TDisable Disable = nullptr;
    TRevert Revert = nullptr;
    TRedirection() {
      // Looked up, not imported: the program must start where they are missing.
      if (const HMODULE Kernel = GetModuleHandleW(L"kernel32.dll")) {
        Disable = reinterpret_cast<TDisable>(
            reinterpret_cast<void*>(GetProcAddress(Kernel, "Wow64DisableWow64FsRedirection")));
        Revert = reinterpret_cast<TRevert>(
            reinterpret_cast<void*>(GetProcAddress(Kernel, "Wow64RevertWow64FsRedirection")));
      }
      if (!Revert) Disable = nullptr;
    }
  };
  void* Old_ = nullptr;
  TRevert Revert_ = nullptr;
};

// The Windows folder, where WoW64's Sysnative lives.
const std::u16string& WindowsFolder() {
  static const std::u16string Folder = [] {
    wchar_t Path[MAX_PATH + 1];
    const UINT Length = GetSystemWindowsDirectoryW(Path, MAX_PATH + 1);
    return Length > 0 && Length <= MAX_PATH ? FromWide(std::wstring_view(Path, Length))
                                            : std::u16string();
  }();
  return Folder;
}

// The name the file calls get for a path as typed: made absolute the way
// Windows itself would (current folder, "..", trailing dots and blanks),
// then in the \\?\ form, which no MAX_PATH limit applies to. A path through
// Sysnative goes to the real System32, as WoW64 would send it. Empty, with
// the error set, when Windows cannot make it absolute.
std::wstring OpenName(std::u16string_view Typed) {
  const TNativePaths Native;
  const std::wstring Path = ToWide(Typed);
  std::wstring Full;
  if (Path.starts_with(L"\\\\?\\")) {
    Full = Path;
  } else {
    for (DWORD Size = GetFullPathNameW(Path.c_str(), 0, nullptr, nullptr); Size > 0;) {
      Full.assign(Size, L'\0');
      const DWORD Length = GetFullPathNameW(Path.c_str(), Size, Full.data(), nullptr);
      if (Length < Size) {
        Full.resize(Length);
        break;
      }
      Size = Length;
    }
    if (Full.empty()) return {};
  }
  std::u16string Name = VerbatimPath(FromWide(Full));
  if (Native.Wow64()) Name = SysnativeAsSystem32(Name, WindowsFolder());
  return ToWide(Name);
}

// CreateFileW, on exactly the file Name (from OpenName) names.
HANDLE OpenExact(const std::wstring& Name, DWORD Access, DWORD Share,
                 DWORD Flags = FILE_ATTRIBUTE_NORMAL) {
  const TNativePaths Native;
  return CreateFileW(Name.c_str(), Access, Share, nullptr, OPEN_EXISTING, Flags, nullptr);
}

// The checker reads each file, and each range of one, from start to end.
constexpr DWORD CheckShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD CheckFlags = FILE_FLAG_SEQUENTIAL_SCAN;

// Characters the code page lacks come out as '?', never as a lookalike
// that would name another file.
std::string ToOem(std::wstring_view Text) {
  if (Text.empty()) return {};
  const int Count = static_cast<int>(Text.size());
  DWORD Flags = WC_NO_BEST_FIT_CHARS;
  const char* Default = "?";
  // UTF-8 as the OEM code page takes neither.
  if (GetOEMCP() == CP_UTF8) Flags = 0, Default = nullptr;
  const int Size = WideCharToMultiByte(CP_OEMCP, Flags, Text.data(), Count, nullptr, 0, Default, nullptr);
  if (Size <= 0) return std::string(Text.size(), '?');
  std::string Oem(static_cast<size_t>(Size), '\0');
  WideCharToMultiByte(CP_OEMCP, Flags, Text.data(), Count, Oem.data(), Size, Default, nullptr);
  return Oem;
}

bool IsConsole(HANDLE Handle) {
  DWORD Mode = 0;
  return Handle != nullptr && GetConsoleMode(Handle, &Mode);
}

bool WriteConsoleAll(HANDLE Console, std::wstring_view Text) {
  while (!Text.empty()) {
    DWORD Part = static_cast<DWORD>(std::min<size_t>(Text.size(), 8192));
    // A surrogate pair stays within one write.
    if (Part < Text.size() && Text[Part - 1] >= 0xD800 && Text[Part - 1] <= 0xDBFF) --Part;
    DWORD Done = 0;
    if (!WriteConsoleW(Console, Text.data(), Part, &Done, nullptr) || Done == 0) return false;
    Text.remove_prefix(Done);
  }
  return true;
}

}  // namespace

int LastOsError() { return static_cast<int>(GetLastError()); }

std::string OsErrorText(int OsError) {
  wchar_t Text[1024];
  DWORD Length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(OsError), 0, Text, static_cast<DWORD>(std::size(Text)), nullptr);
  if (Length == 0)
    return "System error " + std::to_string(static_cast<DWORD>(OsError));
  // The report puts its own full stop and line end after the text.
  while (Length > 0 && (Text[Length - 1] == L'\r' || Text[Length - 1] == L'\n' ||
                        Text[Length - 1] == L' '))
    --Length;
  if (Length > 0 && Text[Length - 1] == L'.') --Length;
  return Utf16ToWtf8(FromWide(std::wstring_view(Text, Length)));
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

std::vector<std::string> ProgramArguments(int, char**) {
  const auto& Split = Arguments();
  return std::vector<std::string>(Split.begin() + (Split.empty() ? 0 : 1), Split.end());
}

std::vector<TNamedFile> ExpandWildcards(const std::string& Argument) {
  const std::u16string Typed = Wtf8ToUtf16(Argument);
  const size_t NameStart = Typed.find_last_of(u"\\/:") + 1;  // 0 when there is none
  const std::u16string Folder = Typed.substr(0, NameStart);
  std::u16string Pattern = Typed.substr(NameStart);
  const std::vector<TNamedFile> AsTyped{{Argument, Argument}};
  if (!HasWildcard(Pattern) || HasWildcard(Folder)) return AsTyped;

  std::wstring Base = OpenName(Folder.empty() ? u"." : Folder);
  if (Base.empty()) return AsTyped;
  // \\.\ names are still read by the rules for typed names; \\?\ ones are not.
  if (Base.starts_with(L"\\\\.\\")) Base[2] = L'?';
  if (Base.back() != L'\\') Base += L'\\';
  // Every file of the folder, matched here on its real name: the system's
  // own matching would also try the short 8.3 name.
  std::vector<std::u16string> Files;
  {
    const TNativePaths Native;
    WIN32_FIND_DATAW Entry;
    const HANDLE Find = FindFirstFileExW((Base + L'*').c_str(), FindExInfoBasic, &Entry,
                                         FindExSearchNameMatch, nullptr, 0);
    if (Find == INVALID_HANDLE_VALUE) return AsTyped;
    do {
      // A listed name holding a separator (Wine shows Unix names as they
      // are) would name a file in another folder once joined to the path.
      if (!(Entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !std::wcspbrk(Entry.cFileName, L"\\/"))
        Files.push_back(FromWide(Entry.cFileName));
    } while (FindNextFileW(Find, &Entry));
    FindClose(Find);
  }
  const auto Folded = [](std::u16string Text) {
    std::wstring Wide = ToWide(Text);
    CharUpperBuffW(Wide.data(), static_cast<DWORD>(Wide.size()));
    return FromWide(Wide);
  };
  Pattern = Folded(Pattern);
  std::vector<std::pair<std::u16string, std::u16string>> Matches;  // folded, real
  for (auto& Name : Files) {
    std::u16string Key = Folded(Name);
    if (FileNameMatch(Pattern, Key)) Matches.emplace_back(std::move(Key), std::move(Name));
  }
  if (Matches.empty()) return AsTyped;
  std::sort(Matches.begin(), Matches.end());
  std::vector<TNamedFile> Named;
  for (const auto& Match : Matches)
    Named.push_back({Utf16ToWtf8(Folder + Match.second),
                     Utf16ToWtf8(FromWide(Base) + Match.second)});
  return Named;
}

TFileHandle FileOpenForSeal(const char* Path) {
  const std::string Quoted = QuotedPath(Path);
  const std::wstring Name = OpenName(Wtf8ToUtf16(Path));
  if (Name.empty()) RaiseOsError("Cannot open " + Quoted, LastOsError());
  // Readers may share the file, nobody else: Windows itself turns away a
  // second sealer and any writer, and fails this open while one is at it.
  const HANDLE Handle = OpenExact(Name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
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
    // A pipe whose writer has gone is at its end.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  return static_cast<int32_t>(Done);
}

bool FileSize(TFileHandle Handle, uint64_t& Size) {
  LARGE_INTEGER Value;
  if (!GetFileSizeEx(Handle, &Value)) return false;
  Size = static_cast<uint64_t>(Value.QuadPart);
  return true;
}

int32_t FileAppend(TFileHandle Handle, const void* Buffer, uint32_t Count,
                   uint64_t& Offset) {
  // Both halves of the offset all ones: write at the end of the file, as a
  // handle opened for FILE_APPEND_DATA does; the file pointer is left after
  // the bytes written.
  OVERLAPPED AtEnd{};
  AtEnd.Offset = 0xFFFFFFFF;
  AtEnd.OffsetHigh = 0xFFFFFFFF;
  DWORD Done = 0;
  if (!WriteFile(Handle, Buffer, std::min<uint32_t>(Count, INT32_MAX), &Done, &AtEnd))
    return -1;
  LARGE_INTEGER End{};
  if (Done > 0 && !SetFilePointerEx(Handle, End, &End, FILE_CURRENT)) return -1;
  Offset = static_cast<uint64_t>(End.QuadPart) - Done;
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

bool ConsoleIsOwnWindow() {
  if (!IsConsole(StandardHandle(STD_INPUT_HANDLE)) || !IsConsole(StandardHandle(STD_OUTPUT_HANDLE)))
    return false;
  // A shell or batch file that started us shares the console: two or more.
  DWORD Processes[2];
  if (GetConsoleProcessList(Processes, 2) != 1) return false;
  // A service's or a scheduled task's console may have a window nobody sees.
  const HWND Window = GetConsoleWindow();
  return Window != nullptr && IsWindowVisible(Window);
}

void ConsoleWaitForEnter() {
  const HANDLE Input = StandardHandle(STD_INPUT_HANDLE);
  FlushConsoleInputBuffer(Input);
  // Our own console, in its usual line mode: a read ends with Enter. A
  // failed one (Ctrl+C, the window closed) ends the wait too.
  wchar_t Typed[256];
  DWORD Count = 0;
  while (ReadConsoleW(Input, Typed, static_cast<DWORD>(std::size(Typed)), &Count, nullptr) &&
         Count > 0)
    if (std::wmemchr(Typed, L'\n', Count) || std::wmemchr(Typed, L'\r', Count)) return;
}

TFileHandle FileOpenForCheck(const char* Path, bool) {
  const std::wstring Name = OpenName(Wtf8ToUtf16(Path));
  if (Name.empty()) {
    errno = EINVAL;
    return InvalidFileHandle;
  }
  const HANDLE Handle = OpenExact(Name, GENERIC_READ, CheckShare, CheckFlags);
  if (Handle == INVALID_HANDLE_VALUE) {
    const DWORD Error = GetLastError();
    // Windows refuses to open a folder with "Access denied".
    DWORD Attributes = INVALID_FILE_ATTRIBUTES;
    if (Error == ERROR_ACCESS_DENIED) {
      const TNativePaths Native;
      Attributes = GetFileAttributesW(Name.c_str());
    }
    const bool Folder =
        Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY);
    errno = Folder ? EISDIR : ErrnoOf(static_cast<int>(Error));
  }
  return Handle;
}

// A console process has no descriptors for files to land on.
void GuardClosedStandardStreams() {}

TFileHandle StandardInputHandle() { return GetStdHandle(STD_INPUT_HANDLE); }

bool FileIsRegular(TFileHandle Handle) { return GetFileType(Handle) == FILE_TYPE_DISK; }

// CON and CONIN$ open the console's input.
bool FileIsTerminal(TFileHandle Handle) { return IsConsole(Handle); }

// Only the Python module, built for POSIX alone, stops a check while it reads.
bool FileReadsReturnAtOnce(TFileHandle) { return false; }

void FileWaitReadable(TFileHandle, int) {}

bool ReadWouldWait(int) { return false; }

TFileHandle FileReadHandle(TFileHandle Handle) {
  // The file object Handle is open on, opened once more: no name is looked
  // up, so WoW64's redirection and the rules for typed names play no part.
  const HANDLE Own = ReOpenFile(Handle, GENERIC_READ, CheckShare, CheckFlags);
  return Own == INVALID_HANDLE_VALUE ? Handle : Own;
}

int32_t FileReadAt(TFileHandle Handle, void* Buffer, uint32_t Count, uint64_t Offset) {
  // On a handle opened without FILE_FLAG_OVERLAPPED this reads synchronously
  // at the offset given; Windows orders concurrent calls on one handle.
  OVERLAPPED At{};
  At.Offset = static_cast<DWORD>(Offset);
  At.OffsetHigh = static_cast<DWORD>(Offset >> 32);
  DWORD Done = 0;
  if (!ReadFile(Handle, Buffer, std::min<uint32_t>(Count, INT32_MAX), &Done, &At))
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return static_cast<int32_t>(Done);
}

// The C runtime's own mapping, for the codes a file open or read gives.
int ErrnoOf(int OsError) {
  switch (static_cast<DWORD>(OsError)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED: return EACCES;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_NOT_READY:
    case ERROR_IO_DEVICE: return EIO;
    default: return EINVAL;
  }
}

unsigned UsableCpuCount() {
  DWORD_PTR Process = 0;
  DWORD_PTR System = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &Process, &System) || Process == 0) return 1;
  unsigned Count = 0;
  for (; Process != 0; Process &= Process - 1) ++Count;
  return Count;
}

void IgnoreBrokenPipe() {}

bool StreamWrite(std::FILE* Stream, std::string_view Text) {
  const auto Handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(Stream)));
  if (Handle != INVALID_HANDLE_VALUE && IsConsole(Handle)) {
    // What the stream holds goes first, and line ends as in text mode.
    if (std::fflush(Stream) != 0) return false;
    std::wstring Wide;
    for (const char16_t Unit : Wtf8ToUtf16(Text)) {
      if (Unit == u'\n') Wide += L'\r';
      Wide += static_cast<wchar_t>(Unit);
    }
    if (WriteConsoleAll(Handle, Wide)) return true;
    errno = EIO;
    return false;
  }
  errno = 0;
  return std::fwrite(Text.data(), 1, Text.size(), Stream) == Text.size();
}

namespace {

// Standard error's console and what it says of its screen buffer; null
// when standard error is no console.
HANDLE ErrorConsole(CONSOLE_SCREEN_BUFFER_INFO& Info) {
  const HANDLE Err = StandardHandle(STD_ERROR_HANDLE);
  return Err != nullptr && GetConsoleScreenBufferInfo(Err, &Info) ? Err : nullptr;
}

// Draws and erases, and the control handler, which runs on a thread of its
// own; once that has it, nothing more is drawn.
SRWLOCK LineLock = SRWLOCK_INIT;
bool LineShown = false;
size_t LineLength = 0;  // of the line drawn last

// Blanks, from column From of the cursor's row, what the last line drawn
// may cover: its row, and those below it that a narrower buffer rewrapped
// it to.
void BlankLine(HANDLE Console, const CONSOLE_SCREEN_BUFFER_INFO& Info, SHORT From) {
  const auto Width = static_cast<size_t>(Info.dwSize.X);
  const size_t Rows = std::max<size_t>((LineLength + Width - 1) / Width, 1);
  const size_t Left = static_cast<size_t>(Info.dwSize.Y - Info.dwCursorPosition.Y) * Width;
  const size_t Count = std::min(Rows * Width, Left);
  const auto Skip = static_cast<size_t>(From);
  if (Skip >= Count) return;
  DWORD Done = 0;
  FillConsoleOutputCharacterW(Console, L' ', static_cast<DWORD>(Count - Skip),
                              COORD{From, Info.dwCursorPosition.Y}, &Done);
}

void EraseLine() {
  CONSOLE_SCREEN_BUFFER_INFO Info;
  const HANDLE Console = ErrorConsole(Info);
  if (Console == nullptr) return;
  BlankLine(Console, Info, 0);
  SetConsoleCursorPosition(Console, COORD{0, Info.dwCursorPosition.Y});
  LineShown = false;
}

BOOL WINAPI EraseOnControl(DWORD Event) {
  if (Event != CTRL_C_EVENT && Event != CTRL_BREAK_EVENT) return FALSE;
  // Never released: the main thread draws nothing more before the end.
  AcquireSRWLockExclusive(&LineLock);
  if (LineShown) EraseLine();
  // The next handler, the system's, ends the process as it would have.
  return FALSE;
}

}  // namespace

unsigned StatusLineWidth() {
  CONSOLE_SCREEN_BUFFER_INFO Info;
  // The buffer's width: a line wraps there, whatever part of it the window shows.
  if (ErrorConsole(Info) == nullptr || Info.dwSize.X < 1) return 0;
  return static_cast<unsigned>(Info.dwSize.X - 1);
}

void StatusLineDraw(std::string_view Text) {
  AcquireSRWLockExclusive(&LineLock);
  CONSOLE_SCREEN_BUFFER_INFO Info;
  if (const HANDLE Console = ErrorConsole(Info)) {
    const std::wstring Wide(Text.begin(), Text.end());
    const COORD Start{0, Info.dwCursorPosition.Y};
    SetConsoleCursorPosition(Console, Start);
    LineShown = true;
    DWORD Done = 0;
    WriteConsoleW(Console, Wide.data(), static_cast<DWORD>(Wide.size()), &Done, nullptr);
    // What an earlier, longer line left beyond this one.
    BlankLine(Console, Info, static_cast<SHORT>(std::min<size_t>(Wide.size(), SHRT_MAX)));
    LineLength = Wide.size();
    SetConsoleCursorPosition(Console, Start);
  }
  ReleaseSRWLockExclusive(&LineLock);
}

void StatusLineErase() {
  AcquireSRWLockExclusive(&LineLock);
  EraseLine();
  ReleaseSRWLockExclusive(&LineLock);
}

void StatusLineEraseOnInterrupt() { SetConsoleCtrlHandler(EraseOnControl, TRUE); }

bool RegularFileSize(const char* Path, uint64_t& Size) {
  const std::wstring Name = OpenName(Wtf8ToUtf16(Path));
  WIN32_FILE_ATTRIBUTE_DATA Data;
  const TNativePaths Native;
  // A name in the device space, a pipe's among them, is no regular file,
  // and asking for its attributes could take a pipe's connection.
  if (Name.empty() || Name.starts_with(L"\\\\.\\") ||
      !GetFileAttributesExW(Name.c_str(), GetFileExInfoStandard, &Data) ||
      (Data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
    return false;
  Size = (uint64_t{Data.nFileSizeHigh} << 32) | Data.nFileSizeLow;
  return true;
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
  // A console shows the name as typed; elsewhere the report is in the OEM
  // code page, as the console's own programs write it.
  const HANDLE Err = StandardHandle(STD_ERROR_HANDLE);
  const std::wstring Wide = ToWide(Wtf8ToUtf16(Report));
  if (!IsConsole(Err) || !WriteConsoleAll(Err, Wide)) {
    const std::string Oem = ToOem(Wide);
    WriteAll(Err, Oem.data(), Oem.size());
  }
  return 1;
}

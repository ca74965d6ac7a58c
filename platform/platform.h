// The services the program takes from its host: files, console, command line,
// the error report. One implementation per host, behind this one header.
#ifndef QUENLO_PLATFORM_H
#define QUENLO_PLATFORM_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#if defined(_WIN32)
using TFileHandle = void*;  // a Win32 HANDLE
inline TFileHandle const InvalidFileHandle = reinterpret_cast<void*>(-1);
#else
using TFileHandle = int;
inline constexpr TFileHandle InvalidFileHandle = -1;
#endif

// An error that ends the run through the report. ClassName names its kind in
// the report; Address is the code that raised it.
class EError : public std::runtime_error {
 public:
  EError(const char* ClassName, const std::string& Message,
         const void* Address)
      : std::runtime_error(Message), ClassName_(ClassName), Address_(Address) {}
  const char* ClassName() const { return ClassName_; }
  const void* Address() const { return Address_; }

 private:
  const char* ClassName_;
  const void* Address_;
};

// --- Errors -------------------------------------------------------------

// The OS's code of the last failed call (errno, GetLastError) and its text.
int LastOsError();
std::string OsErrorText(int OsError);

// Raise EOSError with "Context: <the OS's reason>", or Context alone when
// OsError is 0. The address recorded is the caller's.
[[noreturn]] void RaiseOsError(const std::string& Context, int OsError);

// Raise EInOutError for a console I/O result code (see docs/errors.md).
[[noreturn]] void RaiseInOutError(int Code);

// The message of an I/O result code: the known texts, else "I/O error N".
std::string InOutErrorText(int Code);

// --- Command line -------------------------------------------------------

// Number of non-empty arguments after the program name, and the Index-th of
// them (1-based).
int ParamCount();
std::string ParamStr(int Index);

// --- The file being sealed ----------------------------------------------

// Opens an existing regular file for reading and writing while others may
// only read it. Never creates a file. Raises EOSError naming Path on failure.
TFileHandle FileOpenForSeal(const char* Path);

// One read or write: the byte count, or -1 with LastOsError() set.
int32_t FileRead(TFileHandle Handle, void* Buffer, uint32_t Count);
int32_t FileWrite(TFileHandle Handle, const void* Buffer, uint32_t Count);

// Cuts the file to Length bytes. False with LastOsError() set on failure.
bool FileTruncate(TFileHandle Handle, uint64_t Length);

// False with LastOsError() set on failure; the handle is gone either way.
bool FileClose(TFileHandle Handle);

// --- Console ------------------------------------------------------------

// Standard output: written at once to a character device, otherwise held
// until the process ends. Failures raise EInOutError (for held output, when
// it is finally written).
void ConsoleWrite(std::string_view Text);

// Reads one line from standard input and drops it: up to a line feed, the
// end of input, or Ctrl-Z. Failures raise EInOutError.
void ConsoleReadLine();

// --- Process ------------------------------------------------------------

// Runs Body as the program: start-up, Body, then held console output is
// written. An error that escapes is reported on standard error. Returns the
// exit code: 0, or 1 after a report.
int RunProgram(int ArgC, char** ArgV, void (*Body)());

#endif  // QUENLO_PLATFORM_H

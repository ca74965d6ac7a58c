// SPDX-License-Identifier: MIT
// The services the program takes from its host: files, console, command line,
// the error report. One implementation per host, behind this one header.
#ifndef QUENLO_PLATFORM_H
#define QUENLO_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
using TFileHandle = void*;  // a Win32 HANDLE
inline TFileHandle const InvalidFileHandle = reinterpret_cast<void*>(-1);
#else
using TFileHandle = int;
inline constexpr TFileHandle InvalidFileHandle = -1;
#endif

// An error that ends the run through the report. ClassName names its kind in
// the report; Address is the code that raised it; OsError is the OS's code
// for the failure, 0 when none caused it (for callers other than the report,
// such as the Python module, which picks an exception by it).
class EError : public std::runtime_error {
 public:
  EError(const char* ClassName, const std::string& Message,
         const void* Address, int OsError = 0)
      : std::runtime_error(Message), ClassName_(ClassName), Address_(Address),
        OsError_(OsError) {}
  const char* ClassName() const { return ClassName_; }
  const void* Address() const { return Address_; }
  int OsError() const { return OsError_; }

 private:
  const char* ClassName_;
  const void* Address_;
  int OsError_;
};

// --- Errors -------------------------------------------------------------

// The OS's code of the last failed call (errno, GetLastError) and its text.
int LastOsError();
std::string OsErrorText(int OsError);

// Raise EOSError with "Context: <the OS's reason>", or Context alone when
// OsError is 0 or WithReason is false (Context having said it already). The
// address recorded is the caller's.
[[noreturn]] void RaiseOsError(const std::string& Context, int OsError, bool WithReason = true);

// Raise EInOutError for a console I/O result code (see docs/errors.md).
[[noreturn]] void RaiseInOutError(int Code);

// The message of an I/O result code: the known texts, else "I/O error N".
std::string InOutErrorText(int Code);

// --- Names in messages ----------------------------------------------------

// A name or argument as every line and message prints it, in the host's
// form: as it is, or escaped after a leading backslash (names.h has the rule).
std::string PrintedName(std::string_view Name);

// The printed path in double quotes, as reports show it.
std::string QuotedPath(const std::string& Path);

// --- Command line -------------------------------------------------------

// Number of non-empty arguments after the program name, and the Index-th of
// them (1-based). On Windows they come from the UTF-16 command line, in
// WTF-8 (wide.h), so that a name reaches the file calls exactly as typed.
int ParamCount();
std::string ParamStr(int Index);

// Every argument after the program name, empty ones included, in the same
// form: on Windows from the UTF-16 command line (ArgC and ArgV unused).
std::vector<std::string> ProgramArguments(int ArgC, char** ArgV);

// One file a FILE argument stands for: Shown as lines and messages name it,
// Path as it is opened.
struct TNamedFile {
  std::string Shown;
  std::string Path;
};

// The files a FILE argument stands for. On Windows, whose shells leave
// wildcards to the program: when the argument's last component holds * or
// ?, the files (never folders) of its folder whose real names match it, case
// aside, in name order; each shown as the folder as typed plus its real name
// and opened by its exact name (the \\?\ form of the folder's full path plus
// the real name), untouched by the rules for typed names (trailing dots and
// blanks dropped, device names such as NUL or AUX.TXT). The argument itself,
// for both, when none matches. Elsewhere the shell has expanded them: the
// argument itself.
std::vector<TNamedFile> ExpandWildcards(const std::string& Argument);

// --- The file being sealed ----------------------------------------------

// Opens an existing regular file for reading and writing while others may
// only read it. Never creates a file, and refuses files of the kernel's
// pseudo-file systems. Raises EOSError naming Path on failure.
TFileHandle FileOpenForSeal(const char* Path);

// The file's size as the OS reports it. False with LastOsError() set.
bool FileSize(TFileHandle Handle, uint64_t& Size);

// One read: the byte count, or -1 with LastOsError() set.
int32_t FileRead(TFileHandle Handle, void* Buffer, uint32_t Count);

// One write at the end of the file as it is at that moment, so that it never
// lands on bytes another writer appended. The byte count, or -1 with
// LastOsError() set; Offset is where the bytes went.
int32_t FileAppend(TFileHandle Handle, const void* Buffer, uint32_t Count,
                   uint64_t& Offset);

// Cuts the file to Length bytes. False with LastOsError() set on failure.
bool FileTruncate(TFileHandle Handle, uint64_t Length);

// False with LastOsError() set on failure; the handle is gone either way.
bool FileClose(TFileHandle Handle);

// --- Files to check (quenlo-check) --------------------------------------
// Any thread may call these, several at once on one handle.

// Opens Path for reading only, sharing it with readers and writers. Never
// waits: not for a FIFO's writer, nor for a device. InvalidFileHandle with
// errno set on failure: EISDIR for a folder; EMFILE or ENFILE for want of a
// descriptor. Alone: no other file of the caller's is open, so that a
// descriptor lacking is the limit's doing, not another file's; only then
// does Linux, with one descriptor free above 2, open the name a second time
// as the sealer does. On POSIX never descriptor 0, 1 or 2 once it is
// returned, and after GuardClosedStandardStreams not even for a moment.
TFileHandle FileOpenForCheck(const char* Path, bool Alone);

// On POSIX, gives each closed standard stream a descriptor that fails its
// reads and writes as the closed one did, so that no file opened later
// lands there. Call before any thread starts: while it works, a descriptor
// on 0 may briefly be one that a read would wait on for ever. Nothing on
// Windows.
void GuardClosedStandardStreams();

// Standard input, read with FileRead; a pipe whose writer has gone reads as
// its end. On POSIX, one closed when GuardClosedStandardStreams ran is an
// invalid handle, whose reads fail, whatever descriptor 0 holds since.
TFileHandle StandardInputHandle();

// A file on disk: positioned reads work and its size is its content's.
// False for pipes, FIFOs, devices and sockets.
bool FileIsRegular(TFileHandle Handle);

// A terminal or a console: someone may be typing there.
bool FileIsTerminal(TFileHandle Handle);

// Makes FileRead of Handle, a pipe, FIFO, terminal or device, return at once
// when nothing has come yet, failing with an error that ReadWouldWait tells,
// so that a reader that may be told to stop waits in FileWaitReadable
// instead. False where the system has no such reads (Windows): FileRead then
// waits as before.
bool FileReadsReturnAtOnce(TFileHandle Handle);

// Waits up to Milliseconds, or less, for Handle to have bytes to read, its
// end or an error.
void FileWaitReadable(TFileHandle Handle, int Milliseconds);

// Whether LastOsError() of a failed FileRead means that nothing has come yet.
bool ReadWouldWait(int OsError);

// One read of up to Count bytes at Offset, leaving the file position alone:
// the byte count (0 at the end), or -1 with LastOsError() set.
int32_t FileReadAt(TFileHandle Handle, void* Buffer, uint32_t Count, uint64_t Offset);

// A handle for one thread's positioned reads of the file Handle is open on.
// Windows serializes the reads made through one synchronous handle, so there
// it is a handle of its own to that very file, opened without looking its
// name up again; elsewhere, or should that fail, Handle itself. Closed with
// FileClose when it is not Handle.
TFileHandle FileReadHandle(TFileHandle Handle);

// The errno value for LastOsError()'s code, for messages in the C library's
// words (itself on POSIX).
int ErrnoOf(int OsError);

// The CPUs this process may run on.
unsigned UsableCpuCount();

// Keeps a reader that went away from killing the process: writes to it fail
// with EPIPE instead (POSIX; nothing to do on Windows).
void IgnoreBrokenPipe();

// Writes Text to Stream, a standard output or error stream. To a Windows
// console it goes as UTF-16, so that names show as typed; everywhere else as
// its bytes (UTF-8). False with errno set on failure.
bool StreamWrite(std::FILE* Stream, std::string_view Text);

// --- Status line (quenlo-check's progress) ------------------------------
// One line on standard error that is redrawn in place and erased before
// anything else is written; only when standard error is a terminal or a
// Windows console. Failures are ignored: the line is only an aid. On POSIX
// it is drawn only while the process is in the foreground of that terminal,
// asked at each draw, so a background job neither draws over the shell's
// prompt nor is stopped by SIGTTOU under stty tostop; a Windows console has
// no background jobs.
//
// The cursor is kept at the line's start: a terminal that rewraps its lines
// when it is made narrower (tmux, VTE, Windows' console) keeps the cursor on
// the same character, the line's first, and the rows the rest went to are
// below it, where nothing else is; one that does not rewrap cuts the line on
// its one row. Either way an erase from the cursor down clears all of it
// and never a row above, where the lines and messages are.

// The characters a status line may have so that it never wraps: fewer than
// the terminal's or console's columns. 0 when standard error is neither.
unsigned StatusLineWidth();

// Shows Text (ASCII, not empty, no longer than StatusLineWidth()) in place
// of the line at the cursor, and leaves the cursor at its start. Nothing in
// the background.
void StatusLineDraw(std::string_view Text);

// Blanks the line and the rows it may have been rewrapped to, leaving the
// cursor at its start, where the next output goes. Nothing when no line is
// on show, or in the background.
void StatusLineErase();

// From now on SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl-C and Ctrl-Break in
// a Windows console) erase a line on show before they end the process, as
// they would have ended it, and SIGTSTP (Ctrl-Z) before it stops the
// process; the next draw after SIGCONT comes in the foreground only. A
// signal the process ignores stays ignored. Call from the thread that draws
// the line, and draw and erase only there.
void StatusLineEraseOnInterrupt();

// The size of the regular file Path names, taken without opening it, so
// that no FIFO or device is touched. False for anything else.
bool RegularFileSize(const char* Path, uint64_t& Size);

// --- Console ------------------------------------------------------------

// Standard output: written at once to a character device, otherwise held
// until the process ends. Failures raise EInOutError (for held output, when
// it is finally written).
void ConsoleWrite(std::string_view Text);

// Reads one line from standard input and drops it: up to a line feed, the
// end of input, or Ctrl-Z. Failures raise EInOutError.
void ConsoleReadLine();

// Whether this process is alone on a console that was made for it and is
// on screen, with standard input and output both that console: what a
// console program started from Explorer has, whose window closes as it
// ends. Never in a shell's or a batch file's console, with a standard
// stream redirected, in a hidden console (a service's or a scheduled
// task's), nor on POSIX.
bool ConsoleIsOwnWindow();

// Waits for Enter on the console; keys pressed before the call are
// dropped, so that none typed while the program ran closes the window
// unread. Only after ConsoleIsOwnWindow() said so; nothing on POSIX.
void ConsoleWaitForEnter();

// --- Process ------------------------------------------------------------

// Runs Body as the program: start-up, Body, then held console output is
// written. An error that escapes is reported on standard error. Returns the
// exit code: 0, or 1 after a report.
int RunProgram(int ArgC, char** ArgV, void (*Body)());

#endif  // QUENLO_PLATFORM_H

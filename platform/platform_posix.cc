// SPDX-License-Identifier: MIT
// POSIX host layer.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform_internal.h"

namespace {

int ArgCount = 0;
char** ArgValues = nullptr;

// Output held for a non-character standard output until the process ends.
char HeldOutput[4096];
size_t HeldCount = 0;
int StdOutIsCharDevice = -1;  // not yet asked

// I/O result codes follow the Win32 error numbers the console program has
// always reported; docs/errors.md lists the mapping.
int InOutCode(int Errno) {
  switch (Errno) {
    case ENOENT: return 2;
    case ENOTDIR:
    case ENAMETOOLONG: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EISDIR: return 5;
    case EBADF: return 6;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 101;
    case EPIPE: return 109;
    case EIO: return 1117;
    default: return 1000 + Errno;
  }
}

// Writes all of Text to Fd; false with errno set on failure.
bool WriteAll(int Fd, const char* Text, size_t Count) {
  while (Count > 0) {
    ssize_t Done = write(Fd, Text, Count);
    if (Done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (Done == 0) {
      errno = ENOSPC;
      return false;
    }
    Text += Done;
    Count -= static_cast<size_t>(Done);
  }
  return true;
}

void WriteHeldOutput() {
  size_t Count = HeldCount;
  HeldCount = 0;
  if (!WriteAll(STDOUT_FILENO, HeldOutput, Count)) RaiseInOutError(InOutCode(errno));
}

#if defined(__linux__)
// Kernel file systems whose files call themselves regular but are
// interfaces: what is written there changes a setting or is dropped, and the
// size they report says nothing of what a read returns.
struct TPseudoFileSystem {
  uint32_t Magic;  // statfs's f_type
  const char* Name;
};
constexpr uint32_t ProcFsMagic = 0x00009FA0;
constexpr TPseudoFileSystem PseudoFileSystems[] = {
    {ProcFsMagic, "procfs"},    {0x62656572, "sysfs"},      {0x64626720, "debugfs"},
    {0x74726163, "tracefs"},    {0x73636673, "securityfs"}, {0x62656570, "configfs"},
    {0x0027E0EB, "cgroup"},     {0x63677270, "cgroup2"},    {0xDE5E81E4, "efivarfs"},
    {0xCAFE4A11, "bpf"},        {0x6165676C, "pstore"},     {0x42494E4D, "binfmt_misc"},
    {0xF97CFF8C, "selinuxfs"},  {0x43415D53, "smackfs"},    {0x65735543, "fusectl"},
    {0x19800202, "mqueue"},
};

// The name of the pseudo-file system Info describes, or null.
const char* PseudoFileSystem(const struct statfs& Info) {
  // f_type is a signed 32-bit word on some targets.
  const auto Magic = static_cast<uint32_t>(Info.f_type);
  for (const auto& System : PseudoFileSystems)
    if (System.Magic == Magic) return System.Name;
  return nullptr;
}

[[noreturn]] void RaisePseudoFile(const std::string& Quoted, const char* System) {
  RaiseOsError("Cannot seal " + Quoted + ": not an ordinary file (on " + System + ")", 0);
}
#endif

// O_APPEND: the trailer goes where the file ends at that moment, after
// anything another writer appended, never over it. Never O_CREAT.
constexpr int OpenFlags = O_RDWR | O_APPEND | O_NOCTTY | O_CLOEXEC;

// Raises EOSError with "Verb PATH: <the reason errno holds>".
[[noreturn]] void RaiseWithErrno(const char* Verb, const std::string& Quoted) {
  const int Error = errno;
  RaiseOsError(Verb + Quoted, Error);
}

// A descriptor closed at the end of the scope, unless released.
class TDescriptor {
 public:
  explicit TDescriptor(int Fd) : Fd_(Fd) {}
  ~TDescriptor() { Reset(-1); }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Get() const { return Fd_; }
  // Keeps errno as it was, for the caller's report.
  void Reset(int Fd) {
    const int Error = errno;
    if (Fd_ >= 0) close(Fd_);
    Fd_ = Fd;
    errno = Error;
  }
  int Release() {
    const int Fd = Fd_;
    Fd_ = -1;
    return Fd;
  }

 private:
  int Fd_;
};

// A closed standard stream must not end up as a file: what is written to
// the stream would go into it, and what is read from it would come from it.
// 0, or the errno of the failure.
int MoveAboveStandardStreams(TDescriptor& Descriptor) {
  if (Descriptor.Get() > STDERR_FILENO) return 0;
  const int High = fcntl(Descriptor.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  // With a descriptor limit of 3 or less the kernel calls the request itself
  // invalid; either way no descriptor above 2 is left.
  if (High < 0) return errno == EINVAL ? EMFILE : errno;
  Descriptor.Reset(High);
  return 0;
}

void KeepAboveStandardStreams(TDescriptor& Descriptor, const std::string& Quoted) {
  if (const int Error = MoveAboveStandardStreams(Descriptor))
    RaiseOsError("Cannot open " + Quoted + ": no descriptor above 2 is free", Error);
}

// What stands in for a closed standard stream, told by its inode.
struct TStandIn {
  dev_t Device;
  ino_t Inode;
};
TStandIn StandIns[3];
size_t StandInCount = 0;

// A name of a closed stream (/dev/stdin, /dev/fd/1) opens its stand-in,
// which must fail as the stream does rather than read as an empty file.
bool IsStandIn(const struct stat& Info) {
  for (size_t I = 0; I < StandInCount; ++I)
    if (StandIns[I].Device == Info.st_dev && StandIns[I].Inode == Info.st_ino) return true;
  return false;
}

bool StdinClosedAtStart = false;

}  // namespace

// Each closed standard stream is given a descriptor that fails its reads or
// writes as the closed one did (Bad file descriptor): an end of a pipe of
// its own, the write end for standard input and the read end for the others
// (a shared /dev/null could not be told from /dev/null named as such), or,
// with no room for a pipe, /dev/null opened likewise. Opens on other threads
// then never land there even for a moment, between the open and the move
// above 2. Where neither can be had, the move alone still keeps every file
// out of them, and "-" never reads what another thread opened on 0.
void GuardClosedStandardStreams() {
  StdinClosedAtStart = fcntl(STDIN_FILENO, F_GETFD) < 0 && errno == EBADF;
  for (int Fd = STDIN_FILENO; Fd <= STDERR_FILENO; ++Fd) {
    if (fcntl(Fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int Ends[2];
    if (pipe(Ends) == 0) {
      // The lowest free descriptor: the read end takes this one.
      if (Ends[0] == Fd) {
        if (Fd == STDIN_FILENO) dup2(Ends[1], Fd);
        close(Ends[1]);
        fcntl(Fd, F_SETFD, FD_CLOEXEC);
        struct stat Info;
        if (fstat(Fd, &Info) == 0) StandIns[StandInCount++] = {Info.st_dev, Info.st_ino};
        continue;
      }
      close(Ends[0]);
      close(Ends[1]);
    }
    TDescriptor Null(open("/dev/null", (Fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC));
    if (Null.Get() == Fd) Null.Release();
  }
}

namespace {

#if defined(__linux__)
// Whether a descriptor's entry in /proc/self/fd opens the very file it
// holds: only where /proc is the real procfs.
bool ProcFdWorks() {
  struct statfs Proc;
  return statfs("/proc/self/fd", &Proc) == 0 &&
         static_cast<uint32_t>(Proc.f_type) == ProcFsMagic;
}

std::string ProcFdEntry(int Fd) { return "/proc/self/fd/" + std::to_string(Fd); }
#endif

std::string ModuleName(const char* ArgV0) {
  char Path[PATH_MAX];
  ssize_t Length = readlink("/proc/self/exe", Path, sizeof Path - 1);
  std::string Name = Length > 0 ? std::string(Path, static_cast<size_t>(Length))
                                : std::string(ArgV0 ? ArgV0 : "quenlo");
  size_t Slash = Name.rfind('/');
  return Slash == std::string::npos ? Name : Name.substr(Slash + 1);
}

}  // namespace

int LastOsError() { return errno; }

std::string OsErrorText(int OsError) { return std::strerror(OsError); }

int ParamCount() {
  int Count = 0;
  for (int I = 1; I < ArgCount; ++I)
    if (ArgValues[I][0] != '\0') ++Count;
  return Count;
}

std::string ParamStr(int Index) {
  for (int I = 1; I < ArgCount; ++I)
    if (ArgValues[I][0] != '\0' && --Index == 0) return ArgValues[I];
  return {};
}

std::vector<std::string> ProgramArguments(int ArgC, char** ArgV) {
  return std::vector<std::string>(ArgV + (ArgC > 0 ? 1 : 0), ArgV + ArgC);
}

std::vector<TNamedFile> ExpandWildcards(const std::string& Argument) {
  return {{Argument, Argument}};
}

TFileHandle FileOpenForSeal(const char* Path) {
  const std::string Quoted = QuotedPath(Path);
  struct stat Named;
#if defined(__linux__)
  // The file the name stands for, held without opening it: an O_PATH
  // descriptor starts no device, waits for no FIFO's peer and breaks no
  // lease, so it can be looked at first.
  TDescriptor Held(open(Path, O_PATH | O_CLOEXEC));
  if (Held.Get() < 0) RaiseWithErrno("Cannot open ", Quoted);
  KeepAboveStandardStreams(Held, Quoted);
  if (fstat(Held.Get(), &Named) != 0) RaiseWithErrno("Cannot open ", Quoted);
  // A directory is left to the open, whose reason says so.
  if (!S_ISDIR(Named.st_mode)) {
    if (!S_ISREG(Named.st_mode)) RaiseOsError("Cannot seal " + Quoted + ": not a regular file", 0);
    struct statfs System;
    if (fstatfs(Held.Get(), &System) != 0) RaiseWithErrno("Cannot open ", Quoted);
    if (const char* Name = PseudoFileSystem(System)) RaisePseudoFile(Quoted, Name);
  }
  // That same file opened through its entry in /proc, so that no name is
  // looked up again. A regular file's open blocks only while a lease holder
  // (Samba's oplocks, the NFS server) lets go, and it should wait for that.
  TDescriptor File(-1);
  const bool Proc = ProcFdWorks();
  if (Proc) File.Reset(open(ProcFdEntry(Held.Get()).c_str(), OpenFlags));
  // Without /proc, or with only one descriptor free above 2 (the held one),
  // the name is opened again: O_NONBLOCK keeps a FIFO or device put in its
  // place from waiting for a peer, the check below turns away whatever is
  // not the file held, and a lease fails the open at once.
  if (!Proc || (File.Get() < 0 && errno == EMFILE)) {
    Held.Reset(-1);
    File.Reset(open(Path, OpenFlags | O_NONBLOCK));
  }
#else
  // Opening some devices already does something (a tape rewinds, a watchdog
  // arms), so look before opening.
  if (stat(Path, &Named) != 0) RaiseWithErrno("Cannot open ", Quoted);
  if (!S_ISDIR(Named.st_mode) && !S_ISREG(Named.st_mode))
    RaiseOsError("Cannot seal " + Quoted + ": not a regular file", 0);
  // O_NONBLOCK: a FIFO or device put in its place must not wait for a peer.
  TDescriptor File(open(Path, OpenFlags | O_NONBLOCK));
#endif
  if (File.Get() < 0) RaiseWithErrno("Cannot open ", Quoted);
#if defined(__linux__)
  // With a low descriptor limit it may hold the one free slot above 2.
  Held.Reset(-1);
#endif
  KeepAboveStandardStreams(File, Quoted);
  struct stat Info;
  if (fstat(File.Get(), &Info) != 0) RaiseWithErrno("Cannot open ", Quoted);
  if (!S_ISREG(Info.st_mode)) RaiseOsError("Cannot seal " + Quoted + ": not a regular file", 0);
  if (Info.st_dev != Named.st_dev || Info.st_ino != Named.st_ino)
    RaiseOsError("Cannot seal " + Quoted + ": another file took its name while it was being opened",
                 0);
  // Two sealers on one file would interleave their trailers.
  if (flock(File.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      RaiseOsError("Cannot seal " + Quoted + ": another process holds a lock on it", errno, false);
    RaiseWithErrno("Cannot lock ", Quoted);
  }
  fcntl(File.Get(), F_SETFL, fcntl(File.Get(), F_GETFL) & ~O_NONBLOCK);
  posix_fadvise(File.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return File.Release();
}

bool FileSize(TFileHandle Handle, uint64_t& Size) {
  struct stat Info;
  if (fstat(Handle, &Info) != 0) return false;
  Size = static_cast<uint64_t>(Info.st_size);
  return true;
}

int32_t FileRead(TFileHandle Handle, void* Buffer, uint32_t Count) {
  ssize_t Done;
  do Done = read(Handle, Buffer, Count);
  while (Done < 0 && errno == EINTR);
  return static_cast<int32_t>(Done);
}

int32_t FileAppend(TFileHandle Handle, const void* Buffer, uint32_t Count,
                   uint64_t& Offset) {
  ssize_t Done;
  do Done = write(Handle, Buffer, Count);
  while (Done < 0 && errno == EINTR);
  if (Done <= 0) return static_cast<int32_t>(Done);
  // In append mode the position is left just after the bytes written.
  const off_t End = lseek(Handle, 0, SEEK_CUR);
  if (End < 0) return -1;
  Offset = static_cast<uint64_t>(End) - static_cast<uint64_t>(Done);
  return static_cast<int32_t>(Done);
}

bool FileTruncate(TFileHandle Handle, uint64_t Length) {
  int Result;
  do Result = ftruncate(Handle, static_cast<off_t>(Length));
  while (Result != 0 && errno == EINTR);
  return Result == 0;
}

bool FileClose(TFileHandle Handle) {
  // Linux releases the descriptor even when close fails, so never retry.
  return close(Handle) == 0 || errno == EINTR;
}

void ConsoleWrite(std::string_view Text) {
  if (StdOutIsCharDevice < 0) {
    struct stat Info;
    StdOutIsCharDevice = fstat(STDOUT_FILENO, &Info) == 0 && S_ISCHR(Info.st_mode);
  }
  if (StdOutIsCharDevice) {
    if (!WriteAll(STDOUT_FILENO, Text.data(), Text.size()))
      RaiseInOutError(InOutCode(errno));
    return;
  }
  while (!Text.empty()) {
    if (HeldCount == sizeof HeldOutput) WriteHeldOutput();
    size_t Part = std::min(Text.size(), sizeof HeldOutput - HeldCount);
    std::memcpy(HeldOutput + HeldCount, Text.data(), Part);
    HeldCount += Part;
    Text.remove_prefix(Part);
  }
}

void ConsoleReadLine() {
  for (;;) {
    char Char;
    ssize_t Done = read(STDIN_FILENO, &Char, 1);
    if (Done < 0) {
      if (errno == EINTR) continue;
      RaiseInOutError(InOutCode(errno));
    }
    if (Done == 0 || Char == '\n' || Char == '\x1A') return;
  }
}

// A terminal's window belongs to its shell, not to the program: it stays.
bool ConsoleIsOwnWindow() { return false; }

void ConsoleWaitForEnter() {}

TFileHandle FileOpenForCheck(const char* Path, [[maybe_unused]] bool Alone) {
  // O_NONBLOCK: a FIFO without a writer, or a device, would hold the open.
  int Flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
#if defined(__linux__)
  // A regular file is opened through the entry of an O_PATH descriptor that
  // showed it to be one, and without O_NONBLOCK: so the open waits for the
  // holder of a write lease to let go, as any reader's does, and nothing put
  // in the file's place meanwhile can hold it.
  TDescriptor Held(open(Path, O_PATH | O_CLOEXEC));
  if (Held.Get() < 0) return InvalidFileHandle;
  struct stat Named;
  if (fstat(Held.Get(), &Named) != 0) return InvalidFileHandle;
  TDescriptor File(-1);
  const bool Proc = ProcFdWorks();
  if (Proc)
    File.Reset(open(ProcFdEntry(Held.Get()).c_str(), S_ISREG(Named.st_mode) ? Flags & ~O_NONBLOCK : Flags));
  // As the sealer does, without /proc or with only one descriptor free above
  // 2 (the held one), the name is opened again, with O_NONBLOCK. For want of
  // a descriptor, only alone: with another file open, the open fails, to be
  // tried again once that one is closed.
  if (!Proc || (File.Get() < 0 && errno == EMFILE && Alone)) {
    Held.Reset(-1);
    File.Reset(open(Path, Flags));
  }
#else
  TDescriptor File(open(Path, Flags));
#endif
  if (File.Get() < 0) return InvalidFileHandle;
#if defined(__linux__)
  Held.Reset(-1);
#endif
  struct stat Info;
  int Error = MoveAboveStandardStreams(File);
  if (Error == 0)
    Error = fstat(File.Get(), &Info) != 0 ? errno
            : S_ISDIR(Info.st_mode)      ? EISDIR
            : IsStandIn(Info)            ? EBADF
                                         : 0;
  // Reads wait again: a FIFO's writer is waited for once it is there.
  if (Error == 0 && fcntl(File.Get(), F_SETFL, fcntl(File.Get(), F_GETFL) & ~O_NONBLOCK) != 0)
    Error = errno;
  if (Error != 0) {
    File.Reset(-1);
    errno = Error;
    return InvalidFileHandle;
  }
  if (S_ISREG(Info.st_mode)) posix_fadvise(File.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return File.Release();
}

TFileHandle StandardInputHandle() { return StdinClosedAtStart ? InvalidFileHandle : STDIN_FILENO; }

bool FileIsRegular(TFileHandle Handle) {
  struct stat Info;
  return fstat(Handle, &Info) == 0 && S_ISREG(Info.st_mode);
}

bool FileIsTerminal(TFileHandle Handle) { return isatty(Handle) == 1; }

// The descriptor has an open file description of its own (FileOpenForCheck
// opened it), so no other reader of the pipe or terminal sees the flag.
bool FileReadsReturnAtOnce(TFileHandle Handle) {
  const int Flags = fcntl(Handle, F_GETFL);
  return Flags >= 0 && fcntl(Handle, F_SETFL, Flags | O_NONBLOCK) == 0;
}

void FileWaitReadable(TFileHandle Handle, int Milliseconds) {
  // A signal or an error ends the wait too: the next read tells what it was.
  struct pollfd Wait = {Handle, POLLIN, 0};
  poll(&Wait, 1, Milliseconds);
}

bool ReadWouldWait(int OsError) { return OsError == EAGAIN || OsError == EWOULDBLOCK; }

int32_t FileReadAt(TFileHandle Handle, void* Buffer, uint32_t Count, uint64_t Offset) {
  ssize_t Done;
  do Done = pread(Handle, Buffer, std::min<uint32_t>(Count, INT32_MAX), static_cast<off_t>(Offset));
  while (Done < 0 && errno == EINTR);
  return static_cast<int32_t>(Done);
}

// One descriptor serves reads on several threads at once.
TFileHandle FileReadHandle(TFileHandle Handle) { return Handle; }

int ErrnoOf(int OsError) { return OsError; }

unsigned UsableCpuCount() {
#if defined(__linux__)
  cpu_set_t Set;
  if (sched_getaffinity(0, sizeof Set, &Set) == 0) return static_cast<unsigned>(std::max(CPU_COUNT(&Set), 1));
#endif
  const long Online = sysconf(_SC_NPROCESSORS_ONLN);
  return Online > 0 ? static_cast<unsigned>(Online) : 1;
}

void IgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

bool StreamWrite(std::FILE* Stream, std::string_view Text) {
  errno = 0;
  return std::fwrite(Text.data(), 1, Text.size(), Stream) == Text.size();
}

unsigned StatusLineWidth() {
  if (!isatty(STDERR_FILENO)) return 0;
  // A dumb terminal (an editor's shell buffer) cannot erase a line: the
  // line would pile up there, escapes and all.
  const char* Term = std::getenv("TERM");
  if (Term && std::strcmp(Term, "dumb") == 0) return 0;
  struct winsize Size {};
  // A terminal that tells no size is taken to have the classic 80 columns.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &Size) != 0 || Size.ws_col == 0) Size.ws_col = 80;
  return Size.ws_col - 1u;
}

namespace {

// To the line's start; blank its row, then from the next column on to the
// end of the screen, where the rows a narrowed terminal rewrapped it to
// are. Never \x1B[J from the top left corner: tmux takes that for a clear of
// the whole screen and keeps what the screen held in its history.
constexpr char LineErase[] = "\r\x1B[K\x1B[C\x1B[J\r";
// The same, and autowrap back on: a draw cut short may have left it off.
constexpr char LineEraseAtEnd[] = "\r\x1B[K\x1B[C\x1B[J\r\x1B[?7h";

// Whether the line may be on show. Only the drawing thread reads or writes
// it, its handler included, and never while it draws or erases.
volatile sig_atomic_t LineShown = 0;
pthread_t DrawingThread;

// The signals that erase the line before their default action. SIGTTIN
// and SIGTTOU stop a job as SIGTSTP does when kill sends them; held while
// the line is drawn, SIGTTOU also lets a background job's write through
// under stty tostop, should the job leave the foreground amid it.
constexpr int LineSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};
struct sigaction LineAction;

sigset_t HeldSignals() {
  sigset_t Set;
  sigemptyset(&Set);
  for (const int Signal : LineSignals) sigaddset(&Set, Signal);
  return Set;
}

// While the drawing thread draws or erases: so that a handler never runs
// between the look at the foreground and the write, nor amid the write, and
// a signal that came meanwhile is taken right after.
class TSignalsHeld {
 public:
  TSignalsHeld() {
    const sigset_t Held = HeldSignals();
    pthread_sigmask(SIG_BLOCK, &Held, &Before);
  }
  ~TSignalsHeld() { pthread_sigmask(SIG_SETMASK, &Before, nullptr); }
  TSignalsHeld(const TSignalsHeld&) = delete;
  TSignalsHeld& operator=(const TSignalsHeld&) = delete;

 private:
  sigset_t Before;
};

// Whether the process is in the foreground of the terminal on standard
// error: a background job's line would be drawn over the shell's prompt
// and what is typed there. A terminal that is not the controlling one has
// no jobs. Safe in a handler.
bool InForeground() {
  const pid_t Group = tcgetpgrp(STDERR_FILENO);
  return Group < 0 || Group == getpgrp();
}

// Only write, tcgetpgrp, getpgrp, sigaction, pthread_sigmask, raise and
// pthread_kill: all safe in a handler. On another thread than the drawing
// one, which may be drawing, it is handed over to that one, which takes it
// between its draws.
void EraseThenDefault(int Signal) {
  if (!pthread_equal(pthread_self(), DrawingThread)) {
    pthread_kill(DrawingThread, Signal);
    return;
  }
  const int Error = errno;
  if (LineShown && InForeground()) {
    [[maybe_unused]] const ssize_t Ignored =
        write(STDERR_FILENO, LineEraseAtEnd, sizeof LineEraseAtEnd - 1);
  }
  LineShown = 0;
  // The default action, now: ends the process as it would have (a shell
  // sees 130 after SIGINT), or stops it until SIGCONT, which comes back
  // here.
  struct sigaction Default {};
  Default.sa_handler = SIG_DFL;
  sigemptyset(&Default.sa_mask);
  sigaction(Signal, &Default, nullptr);
  sigset_t Own;
  sigemptyset(&Own);
  sigaddset(&Own, Signal);
  pthread_sigmask(SIG_UNBLOCK, &Own, nullptr);
  raise(Signal);
  sigaction(Signal, &LineAction, nullptr);
  errno = Error;
}

}  // namespace

void StatusLineDraw(std::string_view Text) {
  // Autowrap off while the text is written (\x1B[?7l): a terminal made
  // narrower since its width was read cuts it on its row, where a wrap would
  // leave the first part above the cursor. \x1B[J, not \x1B[K: the rows a
  // narrowed terminal rewrapped the last line to are below. Text is not
  // empty, so the cursor is off the row's start there.
  std::string Line("\r\x1B[?7l");
  Line.append(Text).append("\x1B[J\x1B[?7h\r");
  const TSignalsHeld Held;
  // Asked at every draw: fg and bg move the job in and out of the
  // foreground. A line moved into the background with it was left on show
  // by a stop no handler saw (SIGSTOP); the shell has written below it.
  if (!InForeground()) {
    LineShown = 0;
    return;
  }
  LineShown = 1;
  WriteAll(STDERR_FILENO, Line.data(), Line.size());
}

void StatusLineErase() {
  const TSignalsHeld Held;
  if (!LineShown) return;
  LineShown = 0;
  if (InForeground()) WriteAll(STDERR_FILENO, LineErase, sizeof LineErase - 1);
}

void StatusLineEraseOnInterrupt() {
  DrawingThread = pthread_self();
  LineAction.sa_handler = EraseThenDefault;
  LineAction.sa_flags = SA_RESTART;
  // One at a time: a second one waits for the first to take its action.
  LineAction.sa_mask = HeldSignals();
  for (const int Signal : LineSignals) {
    struct sigaction Before {};
    // nohup, or a shell that starts a job in the background, has it ignored.
    if (sigaction(Signal, nullptr, &Before) == 0 && Before.sa_handler != SIG_IGN)
      sigaction(Signal, &LineAction, nullptr);
  }
}

bool RegularFileSize(const char* Path, uint64_t& Size) {
  struct stat Info;
  if (stat(Path, &Info) != 0 || !S_ISREG(Info.st_mode)) return false;
  Size = static_cast<uint64_t>(Info.st_size);
  return true;
}

int RunProgram(int ArgC, char** ArgV, void (*Body)()) {
  ArgCount = ArgC;
  ArgValues = ArgV;
  // A reader that went away or a file size limit must come back as an error
  // to report, not kill the process half way.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  const std::string Module = ModuleName(ArgC > 0 ? ArgV[0] : nullptr);
  std::string Report = quenlo_platform::RunCatching(Body, Module);
  if (Report.empty()) Report = quenlo_platform::RunCatching(WriteHeldOutput, Module);
  else if (HeldCount > 0) WriteAll(STDOUT_FILENO, HeldOutput, HeldCount);
  if (Report.empty()) return 0;
  WriteAll(STDERR_FILENO, Report.data(), Report.size());
  return 1;
}

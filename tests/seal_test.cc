// SPDX-License-Identifier: MIT
// End-to-end: the built program on real files, with real faults where the OS
// can make them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>

#include "crc_reference.h"
#include "lease_holder.h"
#include "printed_names.h"
#include "run_program.h"

namespace {

const std::string Program = QUENLO_PROGRAM;
const std::string Notice = "Hianyzo parameter.\r\n";

TRunResult Seal(const std::string& Path, TRunOptions Options = {}) {
  Options.Args.insert(Options.Args.begin(), Path);
  return RunProgram(Program, Options);
}

std::string RegexEscaped(const std::string& Text) {
  static const std::regex Special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(Text, Special, R"(\$&)");
}

// The report of an escaped error: class, module and address, the message
// with its full stop, an empty line.
void ExpectReport(const TRunResult& Result, const std::string& Class,
                  const std::string& MessagePattern) {
  EXPECT_EQ(Result.ExitCode, 1);
  const std::regex Report("Exception " + Class +
                          " in module quenlo at [0-9A-F]{8,16}\\.\n" +
                          MessagePattern + "\\.\n\n");
  EXPECT_TRUE(std::regex_match(Result.Err, Report)) << Result.Err;
}

class SealTest : public ::testing::Test {
 protected:
  TTempDir Dir;
};

struct TContentCase {
  const char* Name;
  std::string Content;
  std::string Trailer;  // empty: computed by the reference
};

TEST_F(SealTest, AppendsTheChecksumMostSignificantByteFirst) {
  const std::string Sealed = "any" + ReferenceTrailer("any");
  const TContentCase Cases[] = {
      {"empty", "", std::string(4, '\0')},
      {"check value", "123456789", "\xFC\x89\x19\x18"},
      {"already sealed", Sealed, "\x38\xFB\x22\x84"},
      {"one short of a chunk", RandomBytes(32767, 1), ""},
      {"exactly one chunk", RandomBytes(32768, 2), ""},
      {"exactly two chunks", RandomBytes(65536, 3), ""},
      {"several chunks and a tail", RandomBytes(200001, 4), ""},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Path = Dir.File("file");
    WriteWholeFile(Path, Case.Content);
    const TRunResult Result = Seal(Path);
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_EQ(Result.Out, "");
    EXPECT_EQ(Result.Err, "");
    const std::string Trailer =
        Case.Trailer.empty() ? ReferenceTrailer(Case.Content) : Case.Trailer;
    EXPECT_EQ(ReadWholeFile(Path), Case.Content + Trailer);
  }
}

TEST_F(SealTest, TakesTheFirstNonEmptyArgumentAsIsAndIgnoresTheRest) {
  // Run from inside Dir, so that the argument really is "-n" and not a path
  // that merely ends in it.
  WriteWholeFile(Dir.File("-n"), "123456789");
  WriteWholeFile(Dir.File("other"), "x");
  const std::filesystem::path Before = std::filesystem::current_path();
  std::filesystem::current_path(Dir.Path());
  TRunOptions Options;
  Options.Args = {"", "-n", "other", "--help"};
  const TRunResult Result = RunProgram(Program, Options);
  std::filesystem::current_path(Before);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_EQ(ReadWholeFile(Dir.File("-n")), "123456789\xFC\x89\x19\x18");
  EXPECT_EQ(ReadWholeFile(Dir.File("other")), "x");
}

TEST_F(SealTest, SparseFileOfFiveGibibytes) {
  const std::string Path = Dir.File("sparse");
  const uint64_t Size = 5ull << 30;
  {
    const int Fd = open(Path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(ftruncate(Fd, static_cast<off_t>(Size)), 0);
    close(Fd);
  }
  ASSERT_EQ(Seal(Path).ExitCode, 0);
  struct stat Info;
  ASSERT_EQ(stat(Path.c_str(), &Info), 0);
  EXPECT_EQ(static_cast<uint64_t>(Info.st_size), Size + 4);
  const int Fd = open(Path.c_str(), O_RDONLY);
  char Trailer[4];
  ASSERT_EQ(pread(Fd, Trailer, 4, static_cast<off_t>(Size)), 4);
  close(Fd);
  EXPECT_EQ(std::string(Trailer, 4), "\xC3\x1C\x1C\x98");
}

// --- The missing-argument notice --------------------------------------

struct TLineCase {
  const char* Name;
  std::optional<std::string> Input;
  uint64_t Consumed;
};

TEST(MissingArgument, PrintsTheNoticeAndReadsOneLine) {
  const TLineCase Cases[] = {
      {"no input at all", std::nullopt, 0},
      {"empty input", "", 0},
      {"LF ends the line", "abc\ndef\n", 4},
      {"CR LF ends the line", "abc\r\ndef\n", 5},
      {"CR alone does not", "abc\rdef\nghi", 8},
      {"Ctrl-Z ends the input", "ab\x1A" "cd\n", 3},
      {"end of input without LF", "abc", 3},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    for (const bool EmptyArgument : {false, true}) {
      TRunOptions Options;
      if (EmptyArgument) Options.Args.emplace_back();
      Options.Input = Case.Input;
      const TRunResult Result = RunProgram(Program, Options);
      EXPECT_EQ(Result.ExitCode, 0);
      EXPECT_EQ(Result.Out, Notice);
      EXPECT_EQ(Result.Err, "");
      if (Case.Input) {
        EXPECT_EQ(Result.InputConsumed, Case.Consumed);
      }
    }
  }
}

// Starts the program without arguments on the given standard input and
// output; the caller keeps the other ends.
pid_t StartWithoutArguments(int In, int Out) {
  const pid_t Child = fork();
  if (Child == 0) {
    dup2(In, STDIN_FILENO);
    dup2(Out, STDOUT_FILENO);
    ExecProgram(Program, {});
    _exit(127);
  }
  return Child;
}

// What arrives on Fd within Milliseconds.
std::string ReadWithin(int Fd, int Milliseconds) {
  std::string Bytes;
  pollfd Poll{Fd, POLLIN, 0};
  char Buffer[256];
  while (poll(&Poll, 1, Milliseconds) > 0 && (Poll.revents & POLLIN)) {
    const ssize_t Count = read(Fd, Buffer, sizeof Buffer);
    if (Count <= 0) break;
    Bytes.append(Buffer, static_cast<size_t>(Count));
    if (Bytes.size() >= Notice.size()) break;
  }
  return Bytes;
}

int ExitCodeOf(pid_t Child) {
  int Status = 0;
  waitpid(Child, &Status, 0);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// On a terminal the user must see the notice before the program waits.
TEST(MissingArgument, NoticeReachesATerminalBeforeTheWait) {
  const int Master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(Master, 0);
  ASSERT_EQ(grantpt(Master), 0);
  ASSERT_EQ(unlockpt(Master), 0);
  const int Terminal = open(ptsname(Master), O_RDWR | O_NOCTTY);
  ASSERT_GE(Terminal, 0);
  termios Mode;
  tcgetattr(Terminal, &Mode);
  cfmakeraw(&Mode);  // no CR LF translation: the bytes as written
  tcsetattr(Terminal, TCSANOW, &Mode);
  int Input[2];
  ASSERT_EQ(pipe(Input), 0);
  const pid_t Child = StartWithoutArguments(Input[0], Terminal);
  close(Input[0]);
  close(Terminal);
  EXPECT_EQ(ReadWithin(Master, 30000), Notice);
  ASSERT_EQ(write(Input[1], "\n", 1), 1);
  close(Input[1]);
  EXPECT_EQ(ExitCodeOf(Child), 0);
  close(Master);
}

// Anywhere else it is held until the process ends.
TEST(MissingArgument, NoticeToAPipeComesAtTheEnd) {
  int Input[2], Output[2];
  ASSERT_EQ(pipe(Input), 0);
  ASSERT_EQ(pipe(Output), 0);
  const pid_t Child = StartWithoutArguments(Input[0], Output[1]);
  close(Input[0]);
  close(Output[1]);
  EXPECT_EQ(ReadWithin(Output[0], 300), "");
  ASSERT_EQ(write(Input[1], "\n", 1), 1);
  close(Input[1]);
  EXPECT_EQ(ReadWithin(Output[0], 30000), Notice);
  EXPECT_EQ(ExitCodeOf(Child), 0);
  close(Output[0]);
}

TEST(MissingArgument, ConsoleFailuresEndThroughTheReport) {
  struct TCase {
    const char* Name;
    TStdout Stdout;
    bool CloseStdin;
    const char* Message;
  };
  const TCase Cases[] = {
      {"standard output closed", TStdout::Closed, false, "I/O error 6"},
      {"standard output full", TStdout::DevFull, false, "Disk full"},
      {"reader of standard output gone", TStdout::BrokenPipe, false, "I/O error 109"},
      {"standard input closed", TStdout::Capture, true, "I/O error 6"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TRunOptions Options;
    Options.Stdout = Case.Stdout;
    Options.CloseStdin = Case.CloseStdin;
    ExpectReport(RunProgram(Program, Options), "EInOutError", Case.Message);
  }
}

// --- Files that cannot be sealed ----------------------------------------

// Every refusal leaves the file as it was and creates nothing.
TEST_F(SealTest, RefusesWhatItCannotSeal) {
  const std::string Content = "unchanged";
  const std::string ReadOnly = Dir.File("read-only");
  WriteWholeFile(ReadOnly, Content);
  chmod(ReadOnly.c_str(), 0444);
  const std::string WriteOnly = Dir.File("write-only");
  WriteWholeFile(WriteOnly, Content);
  chmod(WriteOnly.c_str(), 0222);
  const std::string Fifo = Dir.File("fifo");
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0666), 0);

  struct TCase {
    std::string Path;
    bool AsNobody;
    std::string Message;
  };
  const TCase Cases[] = {
      {Dir.File("missing"), false, "Cannot open \"[^\"]*missing\": No such file or directory"},
      {Dir.Path(), false, "Cannot open \"[^\"]*\": Is a directory"},
      {ReadOnly, true, "Cannot open \"[^\"]*read-only\": Permission denied"},
      {WriteOnly, true, "Cannot open \"[^\"]*write-only\": Permission denied"},
      {Fifo, false, "Cannot seal \"[^\"]*fifo\": not a regular file"},
      {"/dev/null", false, "Cannot seal \"/dev/null\": not a regular file"},
      {"/dev/zero", false, "Cannot seal \"/dev/zero\": not a regular file"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Path);
    TRunOptions Options;
    Options.AsNobody = Case.AsNobody;
    ExpectReport(Seal(Case.Path, Options), "EOSError", Case.Message);
  }
  EXPECT_EQ(ReadWholeFile(ReadOnly), Content);
  chmod(WriteOnly.c_str(), 0644);
  EXPECT_EQ(ReadWholeFile(WriteOnly), Content);
  EXPECT_NE(access(Dir.File("missing").c_str(), F_OK), 0);
}

TEST_F(SealTest, FileLockedByAnotherSealerIsRefused) {
  const std::string Path = Dir.File("locked");
  WriteWholeFile(Path, "123456789");
  const int Fd = open(Path.c_str(), O_RDONLY);
  ASSERT_EQ(flock(Fd, LOCK_EX | LOCK_NB), 0);
  ExpectReport(Seal(Path), "EOSError",
               "Cannot seal \"[^\"]*\": another process holds a lock on it");
  close(Fd);
  EXPECT_EQ(ReadWholeFile(Path), "123456789");
}

// --- Failures after the file was opened ---------------------------------

TEST_F(SealTest, TrailerThatDoesNotFitLeavesTheFileAsItWas) {
  const std::string Content = RandomBytes(40000, 5);
  for (uint64_t Room : {0u, 2u}) {
    SCOPED_TRACE(Room);
    const std::string Path = Dir.File("limited");
    WriteWholeFile(Path, Content);
    TRunOptions Options;
    Options.FileSizeLimit = Content.size() + Room;
    ExpectReport(Seal(Path, Options), "EOSError",
                 "Cannot write the checksum to \"[^\"]*\": File too large");
    EXPECT_EQ(ReadWholeFile(Path), Content);
  }
}

TEST_F(SealTest, ReadErrorInMidFileWritesNoTrailer) {
  const std::string Content = RandomBytes(100000, 6);
  const std::string Path = Dir.File("failing");
  WriteWholeFile(Path, Content);
  for (bool CloseStderr : {false, true}) {
    SCOPED_TRACE(CloseStderr);
    TRunOptions Options;
    Options.Environment = {"LD_PRELOAD=" QUENLO_READ_FAIL_SHIM,
                           "QUENLO_TEST_READ_FAIL_AFTER=32768",
                           // The shim cannot come after the sanitizer runtime.
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    // With standard error closed, the report must not land in the file.
    Options.CloseStderr = CloseStderr;
    const TRunResult Result = Seal(Path, Options);
    if (CloseStderr)
      EXPECT_EQ(Result.ExitCode, 1);
    else
      ExpectReport(Result, "EOSError", "Cannot read \"[^\"]*\": Input/output error");
    EXPECT_EQ(ReadWholeFile(Path), Content);
  }
}

// --- Other writers and files that are not what they claim ------------------

// Another writer that ignores the lock, played by a preloaded shim at the
// worst moments: the program never writes over its bytes, never extends the
// file past what it read, and never reports success.
TEST_F(SealTest, AnotherWriterIsNeverOverwrittenNorTheFileExtended) {
  const std::string Content = RandomBytes(200000, 12);
  const std::string Trailer = ReferenceTrailer(Content);
  const std::string Record = "record;";
  const std::string Append = "QUENLO_TEST_WRITER_DO=append:" + Record;
  const std::string Truncate = "QUENLO_TEST_WRITER_DO=truncate:1000";
  struct TCase {
    const char* Name;
    std::vector<std::string> Environment;
    std::string Message;  // PATH stands for the quoted path
    std::string Bytes;    // the file afterwards
  };
  const TCase Cases[] = {
      {"truncated while it is read",
       {"QUENLO_TEST_WRITER_WHEN=read:65536", Truncate},
       "Cannot seal PATH: it changed while it was being sealed "
       "(200000 bytes at the start, 65536 read, 1000 at the end)",
       Content.substr(0, 1000)},
      {"appended to while it is read",
       {"QUENLO_TEST_WRITER_WHEN=read:65536", Append},
       "Cannot seal PATH: it changed while it was being sealed "
       "(200000 bytes at the start, 200007 read, 200007 at the end)",
       Content + Record},
      {"appended to after the last read",
       {"QUENLO_TEST_WRITER_WHEN=end", Append},
       "Cannot seal PATH: it changed while it was being sealed "
       "(200000 bytes at the start, 200000 read, 200007 at the end)",
       Content + Record},
      {"appended to right before the trailer",
       {"QUENLO_TEST_WRITER_WHEN=write:1", Append},
       "Cannot seal PATH: another process wrote to it meanwhile: the checksum went "
       "to offset 200007 instead of 200000 and was left there",
       Content + Record + Trailer},
      {"truncated right before the trailer",
       {"QUENLO_TEST_WRITER_WHEN=write:1", Truncate},
       "Cannot seal PATH: another process wrote to it meanwhile: the checksum went "
       "to offset 1000 instead of 200000 and was left there",
       Content.substr(0, 1000) + Trailer},
      {"disk full after half the trailer",
       {"QUENLO_TEST_WRITE_ROOM=2"},
       "Cannot write the checksum to PATH: No space left on device",
       Content},
      {"disk full after half the trailer, appended to in between",
       {"QUENLO_TEST_WRITE_ROOM=2", "QUENLO_TEST_WRITER_WHEN=write:2", Append},
       "Cannot write the checksum to PATH: No space left on device; its first 2 "
       "bytes stay at offset 200000, as another process wrote after them",
       Content + Trailer.substr(0, 2) + Record},
      {"size that does not match the content",
       {"QUENLO_TEST_REPORTED_SIZE=100"},
       "Cannot seal PATH: not an ordinary file (its size is 100 bytes, but 200000 "
       "were read)",
       Content},
  };
  const std::string Path = Dir.File("file");
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteWholeFile(Path, Content);
    TRunOptions Options;
    Options.Environment = Case.Environment;
    Options.Environment.push_back("LD_PRELOAD=" QUENLO_OTHER_WRITER_SHIM);
    Options.Environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    std::string Message = Case.Message;
    Message.replace(Message.find("PATH"), 4, "\"" + Path + "\"");
    ExpectReport(Seal(Path, Options), "EOSError", RegexEscaped(Message));
    EXPECT_TRUE(ReadWholeFile(Path) == Case.Bytes);
  }
}

// A child that holds private mount, network and host-name namespaces with
// sysfs and procfs mounted in a directory, so that kernel files can be
// offered to the program without any risk to the machine's own settings.
class TPrivateKernelFiles {
  // Content for the loopback device's alias, so that a write shows.
  static bool SetAlias(const std::string& Path) {
    const int Fd = open(Path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool Done = Fd >= 0 && write(Fd, "loopback", 8) == 8;
    if (Fd >= 0) close(Fd);
    return Done;
  }

 public:
  // HideProc: an empty file system on /proc as well, as in a container
  // without it.
  explicit TPrivateKernelFiles(const std::string& Dir, bool HideProc = false) {
    const std::string Sys = Dir + "/sys", Proc = Dir + "/proc";
    mkdir(Sys.c_str(), 0755);
    mkdir(Proc.c_str(), 0755);
    int Ready[2];
    if (pipe2(Ready, O_CLOEXEC) != 0 || pipe2(Hold_, O_CLOEXEC) != 0) {
      Failure_ = "pipe: " + std::string(std::strerror(errno));
      return;
    }
    Pid_ = fork();
    if (Pid_ == 0) {
      // Only the parent's end may keep the child waiting.
      close(Hold_[1]);
      close(Ready[0]);
      int Error = 0;
      if (unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWUTS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("sysfs", Sys.c_str(), "sysfs", 0, nullptr) != 0 ||
          mount("proc", Proc.c_str(), "proc", 0, nullptr) != 0 ||
          (HideProc && mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0) ||
          !SetAlias(Sys + "/class/net/lo/ifalias"))
        Error = errno;
      if (write(Ready[1], &Error, sizeof Error) != sizeof Error) _exit(1);
      char Byte;
      while (read(Hold_[0], &Byte, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(Ready[1]);
    close(Hold_[0]);
    int Error = errno;
    if (Pid_ < 0 || read(Ready[0], &Error, sizeof Error) != sizeof Error || Error != 0)
      Failure_ = std::strerror(Error);
    close(Ready[0]);
  }

  ~TPrivateKernelFiles() {
    close(Hold_[1]);
    if (Pid_ > 0) waitpid(Pid_, nullptr, 0);
  }

  // Empty when the namespaces are ready, else why not.
  const std::string& Failure() const { return Failure_; }
  int Pid() const { return Pid_; }

 private:
  pid_t Pid_ = -1;
  int Hold_[2] = {-1, -1};
  std::string Failure_;
};

// Why tests that run the program in a private mount namespace skip under
// emulation.
constexpr const char* EmulatedNamespaces =
    "the program would join the namespaces as qemu-user, whose threads keep it out of a "
    "mount namespace (setns: Invalid argument)";

// Kernel files that call themselves regular are refused before anything is
// written: a sysfs attribute would take the trailer as a new setting, a
// procfs one would change the host name.
TEST_F(SealTest, KernelPseudoFilesAreRefused) {
  if (ProgramsRunEmulated()) GTEST_SKIP() << EmulatedNamespaces;
  const TPrivateKernelFiles Kernel(Dir.Path());
  if (!Kernel.Failure().empty())
    GTEST_SKIP() << "private mount namespaces are not allowed here: " << Kernel.Failure();
  struct TCase {
    std::string Path;
    const char* System;
  };
  const TCase Cases[] = {
      {Dir.File("sys/class/net/lo/ifalias"), "sysfs"},
      {Dir.File("proc/sys/kernel/hostname"), "procfs"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Path);
    TRunOptions Options;
    Options.NamespacesOf = Kernel.Pid();
    Options.Args = {Case.Path};
    const TRunResult Before = RunProgram("/bin/cat", Options);
    ASSERT_EQ(Before.ExitCode, 0) << Before.Err;
    ASSERT_NE(Before.Out, "");
    ExpectReport(Seal(Case.Path, Options), "EOSError",
                 RegexEscaped("Cannot seal \"" + Case.Path + "\": not an ordinary file (on " +
                              Case.System + ")"));
    EXPECT_EQ(RunProgram("/bin/cat", Options).Out, Before.Out);
  }
}

// --- Leases -----------------------------------------------------------------

// The open for writing breaks the lease and waits for the holder to let go,
// as any other open does; then the file is sealed.
TEST_F(SealTest, WaitsForAReadLeaseToBeBroken) {
  const std::string Path = Dir.File("leased");
  WriteWholeFile(Path, "123456789");
  TLeaseHolder Holder(Path, F_RDLCK);
  if (!Holder.Failure().empty()) GTEST_SKIP() << "no read lease here: " << Holder.Failure();
  const TRunResult Result = Seal(Path);
  EXPECT_TRUE(Holder.Broken());
  EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_EQ(Result.Err, "");
  EXPECT_EQ(ReadWholeFile(Path), "123456789\xFC\x89\x19\x18");
}

// --- Names and descriptors ----------------------------------------------

// Control characters in a path show as escapes, so the report keeps its
// three lines whatever the name, also to a Unicode line splitter; the name
// in quotes reads back as the path.
TEST_F(SealTest, ReportShowsControlCharactersInThePathAsEscapes) {
  const std::string Fifo = Dir.File("fifo\t\x1B[1m");
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0666), 0);
  const std::string Lying = Dir.File("size\\n\r");
  WriteWholeFile(Lying, "123456789");
  struct TCase {
    std::string Path;
    std::string Message;  // after the quote and the escaped Dir
    std::vector<std::string> Environment;
  };
  const TCase Cases[] = {
      {Dir.File("gone\nCannot x"), "/gone\\nCannot x\": No such file or directory", {}},
      {Dir.File("next\xC2\x85line\xE2\x80\xA9"),
       "/next\\xC2\\x85line\\xE2\\x80\\xA9\": No such file or directory", {}},
      {Fifo, "/fifo\\t\\x1B[1m\": not a regular file", {}},
      {Lying, "/size\\\\n\\r\": not an ordinary file (its size is 100 bytes, but 9 were read)",
       {"LD_PRELOAD=" QUENLO_OTHER_WRITER_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
        "QUENLO_TEST_REPORTED_SIZE=100"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Path);
    TRunOptions Options;
    Options.Environment = Case.Environment;
    const TRunResult Result = Seal(Case.Path, Options);
    ExpectReport(Result, "EOSError",
                 "Cannot (open|seal) " + RegexEscaped("\"\\" + Dir.Path() + Case.Message));
    const std::vector<std::string> Lines = UnicodeLines(Result.Err);
    ASSERT_EQ(Lines.size(), 3u) << Result.Err;
    const size_t Open = Lines[1].find('"'), Close = Lines[1].rfind('"');
    EXPECT_EQ(ReadPrintedName(Lines[1].substr(Open + 1, Close - Open - 1)), Case.Path);
  }
  EXPECT_EQ(ReadWholeFile(Lying), "123456789");

  // Such a name is no obstacle to sealing.
  const std::string Sealable = Dir.File("new\nline \\ back");
  WriteWholeFile(Sealable, "123456789");
  EXPECT_EQ(Seal(Sealable).ExitCode, 0);
  EXPECT_EQ(ReadWholeFile(Sealable), "123456789\xFC\x89\x19\x18");
}

#if defined(QUENLO_PROGRAM_HAS_ASAN)
constexpr bool AddressSanitizer = true;
#else
constexpr bool AddressSanitizer = false;
#endif

// Without /proc, as in some containers, the file is opened by its name a
// second time; it is sealed all the same.
TEST_F(SealTest, SealsWithoutProc) {
  if (AddressSanitizer) GTEST_SKIP() << "AddressSanitizer's runtime needs /proc";
  if (ProgramsRunEmulated()) GTEST_SKIP() << EmulatedNamespaces;
  const TPrivateKernelFiles Kernel(Dir.Path(), true);
  if (!Kernel.Failure().empty())
    GTEST_SKIP() << "private mount namespaces are not allowed here: " << Kernel.Failure();
  const std::string Path = Dir.File("file");
  WriteWholeFile(Path, "123456789");
  TRunOptions Options;
  Options.NamespacesOf = Kernel.Pid();
  const TRunResult Result = Seal(Path, Options);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_EQ(ReadWholeFile(Path), "123456789\xFC\x89\x19\x18");
}

// Another file renamed onto the name between the look at the file and its
// open for writing (a preloaded shim does it at that moment) is never
// written: through /proc the file looked at is the one sealed; without /proc
// the second open by name finds the other file and the run stops.
TEST_F(SealTest, AFileThatTakesTheNameMeanwhileIsNeverWritten) {
  const std::string Path = Dir.File("file"), Original = Dir.File("original");
  const std::string Other = Dir.File("other");
  struct TCase {
    const char* Name;
    bool HideProc;
    bool Sealed;
  };
  const TCase Cases[] = {{"through /proc", false, true}, {"without /proc", true, false}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The case without /proc is left to native runs: AddressSanitizer's
    // runtime needs /proc, and an emulated program cannot join the namespace.
    if (Case.HideProc && (AddressSanitizer || ProgramsRunEmulated())) continue;
    const TPrivateKernelFiles Kernel(Dir.Path(), Case.HideProc);
    if (!Kernel.Failure().empty())
      GTEST_SKIP() << "private mount namespaces are not allowed here: " << Kernel.Failure();
    std::filesystem::remove(Original);
    WriteWholeFile(Path, "123456789");
    ASSERT_EQ(link(Path.c_str(), Original.c_str()), 0);
    WriteWholeFile(Other, "another file");
    TRunOptions Options;
    if (Case.HideProc) Options.NamespacesOf = Kernel.Pid();
    Options.Environment = {"LD_PRELOAD=" QUENLO_OTHER_WRITER_SHIM,
                           "ASAN_OPTIONS=verify_asan_link_order=0",
                           "QUENLO_TEST_RENAME_FROM=" + Other, "QUENLO_TEST_RENAME_TO=" + Path};
    const TRunResult Result = Seal(Path, Options);
    EXPECT_EQ(ReadWholeFile(Path), "another file");
    if (Case.Sealed) {
      EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
      EXPECT_EQ(ReadWholeFile(Original), "123456789\xFC\x89\x19\x18");
    } else {
      ExpectReport(Result, "EOSError",
                   RegexEscaped("Cannot seal \"" + Path +
                                "\": another file took its name while it was being opened"));
      EXPECT_EQ(ReadWholeFile(Original), "123456789");
    }
  }
}

// With a standard stream closed the file's descriptor must move above 2;
// when the descriptor limit leaves no room there, the report says so.
TEST_F(SealTest, ClosedStandardStreamWithNoDescriptorAboveTwo) {
  struct TCase {
    const char* Name;
    bool CloseStdin;
    TStdout Stdout;
    uint64_t Limit;
    bool Sealed;
  };
  const TCase Cases[] = {
      {"standard input closed, limit 3", true, TStdout::Capture, 3, false},
      {"standard output closed, limit 3", false, TStdout::Closed, 3, false},
      {"standard input closed, limit 4", true, TStdout::Capture, 4, true},
      // One descriptor free above 2: the file is held and opened in it.
      {"every stream open, limit 4", false, TStdout::Capture, 4, true},
  };
  const std::string Path = Dir.File("file");
  bool Skipped = false;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The sanitizer's runtime cannot start with three descriptors: it spins
    // before main.
    if (AddressSanitizer && Case.Limit <= 3) {
      Skipped = true;
      continue;
    }
    WriteWholeFile(Path, "123456789");
    TRunOptions Options;
    Options.CloseStdin = Case.CloseStdin;
    Options.Stdout = Case.Stdout;
    Options.OpenFileLimit = Case.Limit;
    const TRunResult Result = Seal(Path, Options);
    if (Case.Sealed) {
      EXPECT_EQ(Result.ExitCode, 0);
      EXPECT_EQ(Result.Err, "");
      EXPECT_EQ(ReadWholeFile(Path), "123456789\xFC\x89\x19\x18");
    } else {
      ExpectReport(Result, "EOSError",
                   RegexEscaped("Cannot open \"" + Path +
                                "\": no descriptor above 2 is free: Too many open files"));
      EXPECT_EQ(ReadWholeFile(Path), "123456789");
    }
    EXPECT_EQ(Result.Out, "");
  }
  if (Skipped)
    GTEST_SKIP() << "limit 3 left out: AddressSanitizer's runtime does not start with it";
}

}  // namespace

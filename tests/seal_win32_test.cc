// SPDX-License-Identifier: MIT
// End-to-end on Windows (under Wine in CI): the built console program with
// real files, real sharing conflicts and real command lines.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "crc_reference.h"
#include "printed_names.h"
#include "run_program.h"

namespace {

const std::string Program = QUENLO_PROGRAM;
const std::string Checker = QUENLO_CHECK_PROGRAM;
const std::string Notice = "Hianyzo parameter.\r\n";

std::wstring Wide(const std::string& Utf8) {
  const int Size = MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
  std::wstring Text(static_cast<size_t>(Size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), Text.data(), Size);
  return Text;
}

std::string Narrow(const std::wstring& Text) {
  const int Size = WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string Utf8(static_cast<size_t>(Size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Utf8.data(), Size,
                      nullptr, nullptr);
  return Utf8;
}

std::string Sealed(const std::string& Content) { return Content + ReferenceTrailer(Content); }

// Path as an escaped name starts: a backslash, then every backslash twice.
std::string EscapedStart(const std::string& Path) {
  std::string Text = "\\";
  for (const char Char : Path) {
    Text += Char;
    if (Char == '\\') Text += Char;
  }
  return Text;
}

std::string RegexEscaped(const std::string& Text) {
  static const std::regex Special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(Text, Special, R"(\$&)");
}

// Windows' own text for Code as a sentence: its line end dropped, a full
// stop at the end.
std::string SystemSentence(DWORD Code) {
  char Text[1024];
  const DWORD Length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      Code, 0, Text, sizeof Text, nullptr);
  std::string Sentence(Text, Length);
  while (!Sentence.empty() && (Sentence.back() == '\n' || Sentence.back() == '\r'))
    Sentence.pop_back();
  if (Sentence.empty() || Sentence.back() != '.') Sentence += '.';
  return Sentence;
}

// The report: class, module and the raising address as wide as a pointer,
// then the message and an empty line, every line ending in CR LF.
// MessagePattern includes the message's full stop.
void ExpectReport(const TRunResult& Result, const std::string& Class,
                  const std::string& MessagePattern) {
  EXPECT_EQ(Result.ExitCode, 1);
  const std::regex Report("Exception " + Class + " in module quenlo\\.exe at [0-9A-F]{" +
                          std::to_string(2 * sizeof(void*)) + "}\\.\r\n" +
                          MessagePattern + "\r\n\r\n");
  EXPECT_TRUE(std::regex_match(Result.Err, Report)) << Result.Err;
}

void ExpectOsErrorReport(const TRunResult& Result, const std::string& Context, DWORD Code) {
  ExpectReport(Result, "EOSError", RegexEscaped(Context + ": " + SystemSentence(Code)));
}

TRunResult Seal(const std::string& Path) {
  TRunOptions Options;
  Options.Args = {Path};
  return RunProgram(Program, Options);
}

TRunResult RunWithTail(const std::string& CommandTail, std::optional<std::string> Input = {}) {
  TRunOptions Options;
  Options.CommandTail = CommandTail;
  Options.Input = std::move(Input);
  return RunProgram(Program, Options);
}

class SealWin32Test : public ::testing::Test {
 protected:
  TTempDir Dir;
  // With backslashes only: the form reports and command lines show.
  std::string File(const std::string& Name) const { return Dir.Path() + "\\" + Name; }

  // The names of everything under Dir.
  std::set<std::u8string> Listing() const {
    std::set<std::u8string> Names;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(PathOf(Dir.Path())))
      Names.insert(Entry.path().u8string());
    return Names;
  }
};

TEST_F(SealWin32Test, AppendsTheChecksumMostSignificantByteFirst) {
  const std::string Sealed = "any" + ReferenceTrailer("any");
  struct TCase {
    const char* Name;
    std::string Content;
    std::string Trailer;  // empty: computed by the reference
  };
  const TCase Cases[] = {
      {"empty", "", std::string(4, '\0')},
      {"check value", "123456789", "\xFC\x89\x19\x18"},
      {"already sealed", Sealed, "\x38\xFB\x22\x84"},
      {"one short of a chunk", RandomBytes(32767, 1), ""},
      {"exactly one chunk", RandomBytes(32768, 2), ""},
      {"several chunks and a tail", RandomBytes(200001, 4), ""},
      {"CR LF and Ctrl-Z bytes stay as they are", "a\r\nb\x1A\n\r", ""},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Path = File("file.bin");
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

TEST_F(SealWin32Test, TakesTheFirstArgumentOfTheCommandLineAndIgnoresTheRest) {
  const std::string Path = File("with blanks.bin");
  const std::string Other = File("other.bin");
  WriteWholeFile(Other, "x");
  const std::string Tails[] = {
      " \"" + Path + "\"",
      "\t\"" + Path + "\"\t",
      "   \"\"  \"" + Path + "\" \"" + Other + "\" --help",
      " \"\"\"" + Path + "\" " + Other,
      " " + Dir.Path() + "\\with\" \"blanks.bin " + Other,
      " \"" + Dir.Path() + "\"\\with\" blanks.bin",
  };
  for (const auto& Tail : Tails) {
    SCOPED_TRACE(Tail);
    WriteWholeFile(Path, "123456789");
    const TRunResult Result = RunWithTail(Tail);
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_EQ(Result.Err, "");
    EXPECT_EQ(ReadWholeFile(Path), "123456789\xFC\x89\x19\x18");
  }
  EXPECT_EQ(ReadWholeFile(Other), "x");
}

// Byte counts past 4 GiB, with a 32-bit long on Win64.
TEST_F(SealWin32Test, SparseFileOfFiveGibibytes) {
  const std::string Path = File("sparse.bin");
  const uint64_t Size = 5ull << 30;
  const HANDLE Handle = CreateFileA(Path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(Handle, INVALID_HANDLE_VALUE);
  DWORD Ignored = 0;
  DeviceIoControl(Handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &Ignored, nullptr);
  LARGE_INTEGER End;
  End.QuadPart = static_cast<LONGLONG>(Size);
  ASSERT_TRUE(SetFilePointerEx(Handle, End, nullptr, FILE_BEGIN) && SetEndOfFile(Handle));
  CloseHandle(Handle);

  const TRunResult Result = Seal(Path);
  EXPECT_EQ(Result.ExitCode, 0);
  EXPECT_EQ(Result.Err, "");
  const HANDLE Sealed = CreateFileA(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(Sealed, INVALID_HANDLE_VALUE);
  LARGE_INTEGER SealedSize{};
  GetFileSizeEx(Sealed, &SealedSize);
  EXPECT_EQ(static_cast<uint64_t>(SealedSize.QuadPart), Size + 4);
  char Trailer[4] = {};
  DWORD Count = 0;
  SetFilePointerEx(Sealed, End, nullptr, FILE_BEGIN);
  ReadFile(Sealed, Trailer, sizeof Trailer, &Count, nullptr);
  CloseHandle(Sealed);
  EXPECT_EQ(std::string(Trailer, Count), "\xC3\x1C\x1C\x98");
}

// --- The missing-argument notice --------------------------------------

TEST(MissingArgumentWin32, PrintsTheNoticeAndReadsOneLine) {
  struct TCase {
    const char* Name;
    std::optional<std::string> Input;
    uint64_t Consumed;
  };
  const TCase Cases[] = {
      {"no input at all", std::nullopt, 0},
      {"empty input", "", 0},
      {"LF ends the line", "abc\ndef\n", 4},
      {"CR LF ends the line", "abc\r\ndef\n", 5},
      {"CR alone does not", "abc\rdef\nghi", 8},
      {"Ctrl-Z ends the input", "ab\x1A" "cd\n", 3},
      {"end of input without LF", "abc", 3},
  };
  // No arguments, or only empty ones.
  for (const char* Tail : {"", "   ", " \"\" \"\"", " \""}) {
    for (const auto& Case : Cases) {
      SCOPED_TRACE(std::string(Case.Name) + ", tail [" + Tail + "]");
      const TRunResult Result = RunWithTail(Tail, Case.Input);
      EXPECT_EQ(Result.ExitCode, 0);
      EXPECT_EQ(Result.Out, Notice);
      EXPECT_EQ(Result.Err, "");
      if (Case.Input) {
        EXPECT_EQ(Result.InputConsumed, Case.Consumed);
      }
    }
  }
}

// Standard output that is no character device gets the notice only when
// the process ends, here after the line was read from a pipe.
TEST(MissingArgumentWin32, NoticeToAPipeComesAtTheEnd) {
  SECURITY_ATTRIBUTES Inherit{sizeof Inherit, nullptr, TRUE};
  HANDLE InRead, InWrite, OutRead, OutWrite;
  ASSERT_TRUE(CreatePipe(&InRead, &InWrite, &Inherit, 0));
  ASSERT_TRUE(CreatePipe(&OutRead, &OutWrite, &Inherit, 0));
  SetHandleInformation(InWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(OutRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA Startup{};
  Startup.cb = sizeof Startup;
  Startup.dwFlags = STARTF_USESTDHANDLES;
  Startup.hStdInput = InRead;
  Startup.hStdOutput = OutWrite;
  Startup.hStdError = OutWrite;
  char FullPath[MAX_PATH + 1];
  ASSERT_NE(GetFullPathNameA(Program.c_str(), sizeof FullPath, FullPath, nullptr), 0u);
  std::string CommandLine = std::string("\"") + FullPath + "\"";
  PROCESS_INFORMATION Child{};
  ASSERT_TRUE(CreateProcessA(FullPath, CommandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &Startup, &Child));
  CloseHandle(Child.hThread);
  CloseHandle(InRead);
  CloseHandle(OutWrite);

  Sleep(1000);
  DWORD Waiting = 0;
  ASSERT_TRUE(PeekNamedPipe(OutRead, nullptr, 0, nullptr, &Waiting, nullptr));
  EXPECT_EQ(Waiting, 0u);
  // No line end: the line ends where the pipe does.
  DWORD Count = 0;
  ASSERT_TRUE(WriteFile(InWrite, "abc", 3, &Count, nullptr));
  CloseHandle(InWrite);
  ASSERT_EQ(WaitForSingleObject(Child.hProcess, 30000), WAIT_OBJECT_0);
  std::string Out;
  char Buffer[256];
  while (ReadFile(OutRead, Buffer, sizeof Buffer, &Count, nullptr) && Count > 0)
    Out.append(Buffer, Count);
  CloseHandle(OutRead);
  DWORD ExitCode = 1;
  GetExitCodeProcess(Child.hProcess, &ExitCode);
  CloseHandle(Child.hProcess);
  EXPECT_EQ(Out, Notice);
  EXPECT_EQ(ExitCode, 0u);
}

TEST(MissingArgumentWin32, ConsoleFailuresEndThroughTheReport) {
  struct TCase {
    const char* Name;
    TStdout Stdout;
    bool CloseStdin;
    const char* Message;
  };
  const TCase Cases[] = {
      {"no standard output", TStdout::Closed, false, "I/O error 6\\."},
      {"reader of standard output gone", TStdout::BrokenPipe, false, "I/O error 109\\."},
      {"no standard input", TStdout::Capture, true, "I/O error 6\\."},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TRunOptions Options;
    Options.Stdout = Case.Stdout;
    Options.CloseStdin = Case.CloseStdin;
    const TRunResult Result = RunProgram(Program, Options);
    ExpectReport(Result, "EInOutError", Case.Message);
  }
}

// --- Files that cannot be sealed ----------------------------------------

// Every refusal leaves the file as it was and creates nothing.
TEST_F(SealWin32Test, RefusesWhatItCannotSeal) {
  const std::string PipeName =
      "\\\\.\\pipe\\quenlo-test-" + std::to_string(GetCurrentProcessId());
  const HANDLE Pipe = CreateNamedPipeA(PipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                       1, 4096, 4096, 0, nullptr);
  ASSERT_NE(Pipe, INVALID_HANDLE_VALUE);

  struct TCase {
    std::string Path;
    DWORD Code;         // 0: opened, then refused
    std::string Shown;  // empty: the path as it is
  };
  // A name that starts with a backslash is printed escaped.
  const TCase Cases[] = {
      {File("missing.bin"), ERROR_FILE_NOT_FOUND, ""},
      {File("no-such-dir\\file.bin"), ERROR_PATH_NOT_FOUND, ""},
      {Dir.Path(), ERROR_ACCESS_DENIED, ""},
      {"NUL", 0, ""},
      {PipeName, 0, EscapedStart(PipeName)},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Path);
    const TRunResult Result = Seal(Case.Path);
    const std::string Shown = Case.Shown.empty() ? Case.Path : Case.Shown;
    if (Case.Code != 0)
      ExpectOsErrorReport(Result, "Cannot open \"" + Shown + "\"", Case.Code);
    else
      ExpectReport(Result, "EOSError",
                   RegexEscaped("Cannot seal \"" + Shown + "\": not a regular file."));
  }
  CloseHandle(Pipe);
  EXPECT_EQ(GetFileAttributesA(File("missing.bin").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A control character in the path, or a backslash at its start, has the
// path printed escaped in full, its backslashes doubled, so that the report
// keeps its three lines and the name reads back as the path. Written to a
// file, the report is in the OEM code page: the escapes are ASCII.
TEST_F(SealWin32Test, ReportShowsControlCharactersInThePathAsEscapes) {
  const std::string Rooted = File("gone.bin").substr(File("gone.bin").find('\\'));
  struct TCase {
    std::string Path;
    std::string Shown;
  };
  const TCase Cases[] = {
      // No Windows name holds a C0 control, but an argument may.
      {File("gone\nCannot\tx"), EscapedStart(File("")) + "gone\\nCannot\\tx"},
      // A name may hold C1 controls and U+2028.
      {File("next\u0085line\u2028.bin"),
       EscapedStart(File("")) + "next\\xC2\\x85line\\xE2\\x80\\xA8.bin"},
      {Rooted, EscapedStart(Rooted)},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Shown);
    const TRunResult Result = Seal(Case.Path);
    ExpectReport(Result, "EOSError",
                 RegexEscaped("Cannot open \"" + Case.Shown + "\": ") + "[^\r\n]*");
    EXPECT_EQ(std::count(Result.Err.begin(), Result.Err.end(), '\n'), 3) << Result.Err;
    const size_t Open = Result.Err.find('"');
    const size_t Close = Result.Err.find('"', Open + 1);
    EXPECT_EQ(ReadPrintedName(Result.Err.substr(Open + 1, Close - Open - 1)), Case.Path);
  }
}

TEST_F(SealWin32Test, RefusesAReadOnlyFile) {
  const std::string Path = File("read-only.bin");
  WriteWholeFile(Path, "unchanged");
  ASSERT_TRUE(SetFileAttributesA(Path.c_str(), FILE_ATTRIBUTE_READONLY));
  // Wine keeps the attribute in the Unix mode bits, which root overrides.
  const HANDLE Probe = CreateFileA(Path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Probe != INVALID_HANDLE_VALUE) {
    CloseHandle(Probe);
    SetFileAttributesA(Path.c_str(), FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "this system lets a read-only file be opened for writing (Wine does, for root)";
  }
  ExpectOsErrorReport(Seal(Path), "Cannot open \"" + Path + "\"", ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadWholeFile(Path), "unchanged");
  SetFileAttributesA(Path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Another process's handle decides: readers who let writers in may stay,
// anything else fails the open.
TEST_F(SealWin32Test, FileOpenInAnotherProcess) {
  struct TCase {
    const char* Name;
    DWORD Access;
    DWORD Share;
    bool Refused;
  };
  const TCase Cases[] = {
      {"open for writing", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {"open without sharing", GENERIC_READ, 0, true},
      {"open for reading, sharing only reading", GENERIC_READ, FILE_SHARE_READ, true},
      {"open for reading, sharing writing", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
  };
  const std::string Path = File("held.bin");
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteWholeFile(Path, "123456789");
    const HANDLE Held = CreateFileA(Path.c_str(), Case.Access, Case.Share, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(Held, INVALID_HANDLE_VALUE);
    const TRunResult Result = Seal(Path);
    CloseHandle(Held);
    if (Case.Refused) {
      ExpectOsErrorReport(Result, "Cannot open \"" + Path + "\"", ERROR_SHARING_VIOLATION);
      EXPECT_EQ(ReadWholeFile(Path), "123456789");
    } else {
      EXPECT_EQ(Result.ExitCode, 0);
      EXPECT_EQ(ReadWholeFile(Path), "123456789\xFC\x89\x19\x18");
    }
  }
}

// --- Failures after the file was opened ---------------------------------

// Whether a second handle's write to a range locked through the first
// fails, as Windows has it.
bool LocksAreEnforced(const std::string& Path, DWORD Offset) {
  const HANDLE Other = CreateFileA(Path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Other == INVALID_HANDLE_VALUE) return true;
  OVERLAPPED Where{};
  Where.Offset = Offset;
  DWORD Done = 0;
  const BOOL Wrote = WriteFile(Other, "x", 1, &Done, &Where);
  CloseHandle(Other);
  return !Wrote;
}

// A byte range locked by another process fails the read or write that
// touches it.
TEST_F(SealWin32Test, LockedRangeFailsTheReadOrTheTrailer) {
  const std::string Content = RandomBytes(100000, 6);
  const std::string Path = File("locked.bin");
  struct TCase {
    const char* Name;
    DWORD LockStart;
    const char* Context;
  };
  const TCase Cases[] = {
      {"in mid-file", 40000, "Cannot read \""},
      {"where the trailer goes", 100000, "Cannot write the checksum to \""},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteWholeFile(Path, Content);
    const HANDLE Locker = CreateFileA(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(Locker, INVALID_HANDLE_VALUE);
    OVERLAPPED Where{};
    Where.Offset = Case.LockStart;
    ASSERT_TRUE(LockFileEx(Locker, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 4, 0, &Where));
    // Wine records locks but does not hold reads and writes to them.
    if (!LocksAreEnforced(Path, Case.LockStart)) {
      CloseHandle(Locker);
      GTEST_SKIP() << "this system does not enforce byte-range locks (Wine only records them)";
    }
    const TRunResult Result = Seal(Path);
    UnlockFileEx(Locker, 0, 4, 0, &Where);
    CloseHandle(Locker);
    ExpectOsErrorReport(Result, Case.Context + Path + "\"", ERROR_LOCK_VIOLATION);
    EXPECT_TRUE(ReadWholeFile(Path) == Content);
  }
}

// --- The report -----------------------------------------------------------

// A missing name's report exits 1 and creates nothing. Written to a file, it
// is in the OEM code page, a character the code page lacks shows as '?' and
// never as a lookalike, and the path is the one typed.
TEST_F(SealWin32Test, ReportForAMissingNameInTheOemCodePage) {
  if (GetOEMCP() != 437) GTEST_SKIP() << "written for OEM code page 437";
  ASSERT_TRUE(CreateDirectoryW(Wide(File("sub")).c_str(), nullptr));
  WriteWholeFile(File("file.bin"), "123456789");
  struct TCase {
    const char* Typed;
    const char* Shown;
  };
  const TCase Cases[] = {
      {"café.bin", "caf\x82.bin"},
      {"日本.bin", "??.bin"},
      {"Привет.bin", "??????.bin"},
      // Omega and alpha are in the code page; mu is only like its micro sign.
      {"Ωμέγα.bin", "\xEA???\xE0.bin"},
      {"ｆｉｌｅ.bin", "????.bin"},
      {"sub/../Привет.bin", "sub/../??????.bin"},
      {"sub\\ｆｉｌｅ.bin", "sub\\????.bin"},
  };
  const auto Before = Listing();
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Typed);
    TRunOptions Options;
    Options.Args = {Case.Typed};
    Options.WorkingDirectory = Dir.Path();
    const TRunResult Result = RunProgram(Program, Options);
    ExpectOsErrorReport(Result, std::string("Cannot open \"") + Case.Shown + "\"",
                        ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(Listing(), Before);
  EXPECT_EQ(ReadWholeFile(File("file.bin")), "123456789");
}

// --- Names exactly as typed -----------------------------------------------

// Every file in a folder of names from several scripts, sealed one at a
// time: the one named gets its trailer, every other stays as it was, and no
// file appears.
TEST_F(SealWin32Test, SealsNamesInEveryScriptExactly) {
  const std::string Names[] = {
      "日本.bin",
      "Привет.bin",
      "Ελληνικά.bin",
      "emoji-😀.bin",
      "Crème brûlée – naïve.bin",
      "café.bin",         // é as one character
      "cafe\xCC\x81.bin",  // e and a combining acute accent
      "file.bin",
      "ｆｉｌｅ.bin",
  };
  std::vector<std::string> Contents;
  for (size_t I = 0; I < std::size(Names); ++I) {
    Contents.push_back(RandomBytes(100 + I, static_cast<uint32_t>(I)));
    WriteWholeFile(File(Names[I]), Contents[I]);
  }
  const auto Before = Listing();
  for (size_t I = 0; I < std::size(Names); ++I) {
    SCOPED_TRACE(Names[I]);
    const TRunResult Result = Seal(File(Names[I]));
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_EQ(Result.Err, "");
    Contents[I] += ReferenceTrailer(Contents[I]);
    for (size_t J = 0; J < std::size(Names); ++J)
      EXPECT_TRUE(ReadWholeFile(File(Names[J])) == Contents[J]) << Names[J];
  }
  EXPECT_EQ(Listing(), Before);
}

// The 8-bit command line turns fullwidth characters into their ASCII
// namesakes. Typed, each names only itself: missing, it fails and leaves
// the namesake alone; present, it is sealed and the namesake still is
// left alone.
TEST_F(SealWin32Test, FullwidthLookalikeNeverReachesItsNamesake) {
  ASSERT_TRUE(CreateDirectoryW(Wide(File("sub")).c_str(), nullptr));
  struct TCase {
    const char* Name;
    std::string Typed;      // in folder sub
    std::string Lookalike;  // the file it names
    std::string Namesake;   // the file the 8-bit line named
  };
  const TCase Cases[] = {
      {"letters", "ｆｉｌｅ.bin", File("sub\\ｆｉｌｅ.bin"), File("sub\\file.bin")},
      {"quotation mark", "my＂ file.bin", File("sub\\my＂ file.bin"), File("sub\\my")},
      {"solidus", "..／v.bin", File("sub\\..／v.bin"), File("v.bin")},
      {"reverse solidus", "..＼v.bin", File("sub\\..＼v.bin"), File("v.bin")},
  };
  for (const auto& Case : Cases) {
    for (const bool Present : {false, true}) {
      SCOPED_TRACE(std::string(Case.Name) + (Present ? ", present" : ", missing"));
      WriteWholeFile(Case.Namesake, "123456789");
      if (Present) WriteWholeFile(Case.Lookalike, "abc");
      const auto Before = Listing();
      TRunOptions Options;
      Options.Args = {Case.Typed};
      Options.WorkingDirectory = File("sub");
      const TRunResult Result = RunProgram(Program, Options);
      if (Present) {
        EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
        EXPECT_EQ(ReadWholeFile(Case.Lookalike), "abc" + ReferenceTrailer("abc"));
        DeleteFileW(Wide(Case.Lookalike).c_str());
      } else {
        EXPECT_EQ(Result.ExitCode, 1);
        EXPECT_NE(Result.Err.find("Cannot open \""), std::string::npos) << Result.Err;
        EXPECT_EQ(Listing(), Before);
      }
      EXPECT_EQ(ReadWholeFile(Case.Namesake), "123456789");
    }
  }
}

// Past MAX_PATH (260), typed as an absolute path and as a relative one.
TEST_F(SealWin32Test, PathLongerThan300Characters) {
  const std::string Long(100, 'd');
  const std::string Relative = Long + "\\" + Long + "\\" + Long + "\\" + "файл.bin";
  ASSERT_TRUE(std::filesystem::create_directories(PathOf(File(Long + "\\" + Long + "\\" + Long))));
  const std::string Absolute = File(Relative);
  ASSERT_GT(Absolute.size(), 300u);
  struct TCase {
    const char* Name;
    std::string Typed;
    std::optional<std::string> WorkingDirectory;
  };
  const TCase Cases[] = {
      {"absolute", Absolute, std::nullopt},
      {"relative, with slashes", Long + "/" + Long + "/" + Long + "/файл.bin", Dir.Path()},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteWholeFile(Absolute, "123456789");
    TRunOptions Options;
    Options.Args = {Case.Typed};
    Options.WorkingDirectory = Case.WorkingDirectory;
    const TRunResult Result = RunProgram(Program, Options);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
    EXPECT_EQ(ReadWholeFile(Absolute), "123456789\xFC\x89\x19\x18");
    // And the checker reads it back.
    const TRunResult Checked = RunProgram(Checker, Options);
    EXPECT_EQ(Checked.ExitCode, 0) << Checked.Err;
    EXPECT_EQ(Checked.Out, Case.Typed + ": OK\r\n");
  }
}

// --- Names the checker finds by wildcard -----------------------------------

// Files made and read by their exact names: those that a typed name cannot
// reach (trailing dots and blanks, device names) included. Removed the same
// way at the end, which the DOS rules would not manage either.
class TExactFiles {
 public:
  explicit TExactFiles(const std::string& Folder) : Folder_(Wide("\\\\?\\" + Folder + "\\")) {}
  ~TExactFiles() {
    for (const auto& Name : Names_) DeleteFileW((Folder_ + Name).c_str());
  }
  void Put(const std::string& Name, const std::string& Bytes) {
    const HANDLE File = CreateFileW((Folder_ + Wide(Name)).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(File, INVALID_HANDLE_VALUE) << Name << ": " << GetLastError();
    Names_.push_back(Wide(Name));
    DWORD Done = 0;
    EXPECT_TRUE(WriteFile(File, Bytes.data(), static_cast<DWORD>(Bytes.size()), &Done, nullptr));
    CloseHandle(File);
  }
  std::string Read(const std::string& Name) const {
    const HANDLE File = CreateFileW((Folder_ + Wide(Name)).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE) return "(cannot open)";
    std::string Bytes;
    char Buffer[4096];
    DWORD Count = 0;
    while (ReadFile(File, Buffer, sizeof Buffer, &Count, nullptr) && Count > 0)
      Bytes.append(Buffer, Count);
    CloseHandle(File);
    return Bytes;
  }

 private:
  std::wstring Folder_;
  std::vector<std::wstring> Names_;
};

// The printed form of a name that starts with a backslash and holds no
// control character: marked, and every backslash doubled.
std::string Escaped(const std::string& Name) {
  std::string Text = "\\";
  for (const char Char : Name) Text += Char == '\\' ? std::string("\\\\") : std::string(1, Char);
  return Text;
}

TRunResult CheckIn(const std::string& Folder, const std::string& CommandTail) {
  TRunOptions Options;
  Options.CommandTail = CommandTail;
  Options.WorkingDirectory = Folder;
  return RunProgram(Checker, Options);
}

// A name found in the folder is read as it is, never through the rules for
// typed names, which would read another file or a device instead. The line
// shows the name as found. (Read from AUX, a check would never end: the
// harness's time limit then fails it.)
TEST_F(SealWin32Test, CheckerReadsWildcardMatchesByTheirExactNames) {
  TExactFiles Files(Dir.Path());
  Files.Put("good", Sealed("good"));
  Files.Put("good.", "x");
  Files.Put("nul", Sealed("nul"));
  Files.Put("sp ", Sealed("sp"));
  Files.Put("aux.txt", Sealed("aux"));
  ASSERT_FALSE(HasFailure());
  struct TCase {
    std::string Tail;
    int ExitCode;
    std::string Out;
  };
  const TCase Cases[] = {
      {" good*", 1, "good: OK\r\ngood.: FAILED (too short)\r\n"},
      {" nul*", 0, "nul: OK\r\n"},
      {" .\\sp*", 0, ".\\sp : OK\r\n"},
      {" a?x*", 0, "aux.txt: OK\r\n"},
      // A \\.\ folder is still read by those rules; its matches are not.
      // Starting with a backslash, their names print escaped.
      {" \\\\.\\" + Dir.Path() + "\\good*", 1,
       Escaped("\\\\.\\" + Dir.Path() + "\\good") + ": OK\r\n" +
           Escaped("\\\\.\\" + Dir.Path() + "\\good.") + ": FAILED (too short)\r\n"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Tail);
    const TRunResult Result = CheckIn(Dir.Path(), Case.Tail);
    EXPECT_EQ(Result.ExitCode, Case.ExitCode);
    EXPECT_EQ(Result.Out, Case.Out);
    EXPECT_EQ(Result.Err, Case.ExitCode == 1 ? "quenlo-check: WARNING: 1 file FAILED the check\r\n" : "");
  }
  EXPECT_EQ(Files.Read("good."), "x");
  EXPECT_EQ(Files.Read("nul"), Sealed("nul"));
}

// --- WoW64: the 32-bit build on 64-bit Windows ------------------------------

// Windows sends a 32-bit program's System32 to SysWOW64. Here both hold a
// file of the same name with different bytes, and System32 one more that
// SysWOW64 lacks. The programs must reach the file named: System32's for
// System32 and for Sysnative, WoW64's alias of it.
class Wow64Test : public ::testing::Test {
 protected:
  void SetUp() override {
    BOOL Wow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &Wow64) || !Wow64)
      GTEST_SKIP() << "not a 32-bit program on 64-bit Windows";
    wchar_t Folder[MAX_PATH + 1];
    const UINT Length = GetSystemWindowsDirectoryW(Folder, MAX_PATH + 1);
    ASSERT_TRUE(Length > 0 && Length <= MAX_PATH);
    Windows = Narrow(std::wstring(Folder, Length));
    Stem = "quenlo-wow64-" + std::to_string(GetCurrentProcessId());
    Twin = Stem + "-twin.bin";
    Alone = Stem + "-alone.bin";
  }

  void TearDown() override {
    if (Windows.empty()) return;
    const TRedirectionOff Off;
    for (const auto& Path : {Native(Twin), Wow64(Twin), Native(Alone)})
      DeleteFileW(Wide(Path).c_str());
  }

  // Where the files really are, apart from any redirection.
  std::string Native(const std::string& Name) const { return Windows + "\\System32\\" + Name; }
  std::string Wow64(const std::string& Name) const { return Windows + "\\SysWOW64\\" + Name; }

  // This thread opens names as given while it lives.
  struct TRedirectionOff {
    void* Old = nullptr;
    bool Off = Wow64DisableWow64FsRedirection(&Old) != FALSE;
    ~TRedirectionOff() {
      if (Off) Wow64RevertWow64FsRedirection(Old);
    }
  };

  void Put(const std::string& Path, const std::string& Bytes) {
    const TRedirectionOff Off;
    ASSERT_TRUE(Off.Off);
    WriteWholeFile(Path, Bytes);
  }
  std::string Get(const std::string& Path) {
    const TRedirectionOff Off;
    return ReadWholeFile(Path);
  }

  std::string Windows, Stem, Twin, Alone;
};

TEST_F(Wow64Test, SealsTheFileNamed) {
  struct TCase {
    std::string Typed;
    std::optional<std::string> WorkingDirectory;
    std::string Sealed;  // the file that must get the trailer
  };
  const TCase Cases[] = {
      {Windows + "\\System32\\" + Twin, {}, Native(Twin)},
      {"\\\\?\\" + Windows + "\\system32\\" + Twin, {}, Native(Twin)},
      {"System32\\" + Twin, Windows, Native(Twin)},
      {Windows + "\\Sysnative\\" + Twin, {}, Native(Twin)},
      {"\\\\?\\" + Windows + "\\SYSNATIVE\\" + Twin, {}, Native(Twin)},
      {Windows + "\\SysWOW64\\" + Twin, {}, Wow64(Twin)},
      // No twin in SysWOW64.
      {Windows + "\\System32\\" + Alone, {}, Native(Alone)},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Typed);
    const std::pair<std::string, std::string> Files[] = {
        {Native(Twin), "32"}, {Wow64(Twin), "wow64"}, {Native(Alone), "alone"}};
    for (const auto& [Path, Bytes] : Files) Put(Path, Bytes);
    TRunOptions Options;
    Options.Args = {Case.Typed};
    Options.WorkingDirectory = Case.WorkingDirectory;
    const TRunResult Result = RunProgram(Program, Options);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
    for (const auto& [Path, Bytes] : Files)
      EXPECT_EQ(Get(Path), Path == Case.Sealed ? Bytes + ReferenceTrailer(Bytes) : Bytes) << Path;
  }
}

TEST_F(Wow64Test, ChecksTheFileNamed) {
  Put(Native(Twin), "32");
  Put(Wow64(Twin), Sealed("wow64"));
  Put(Native(Alone), Sealed("alone"));
  const std::string System32 = Windows + "\\System32\\";
  const std::string Sysnative = Windows + "\\Sysnative\\";
  const std::string SysWow64 = Windows + "\\SysWOW64\\";
  TRunOptions Options;
  Options.Args = {System32 + Twin, Sysnative + Twin, SysWow64 + Twin, System32 + Alone,
                  System32 + Stem + "-*", Sysnative + Stem + "-t*"};
  const TRunResult Result = RunProgram(Checker, Options);
  EXPECT_EQ(Result.ExitCode, 1) << Result.Err;
  EXPECT_EQ(Result.Out, System32 + Twin + ": FAILED (too short)\r\n" +
                            Sysnative + Twin + ": FAILED (too short)\r\n" +
                            SysWow64 + Twin + ": OK\r\n" +
                            System32 + Alone + ": OK\r\n" +
                            System32 + Alone + ": OK\r\n" +
                            System32 + Twin + ": FAILED (too short)\r\n" +
                            Sysnative + Twin + ": FAILED (too short)\r\n");
  EXPECT_EQ(Result.Err, "quenlo-check: WARNING: 4 files FAILED the check\r\n");
}

// --- On a console -----------------------------------------------------------

// Runs a program with CommandTail in Folder, its output and error on
// Screen, and returns its exit code and what Screen then shows.
struct TConsoleRun {
  DWORD ExitCode = 0;
  std::wstring Shown;
};

TConsoleRun RunOnConsole(HANDLE Screen, const std::string& ProgramPath,
                         const std::string& CommandTail, const std::string& Folder) {
  TConsoleRun Run;
  SECURITY_ATTRIBUTES Inherit{sizeof Inherit, nullptr, TRUE};
  const HANDLE Input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &Inherit,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW Startup{};
  Startup.cb = sizeof Startup;
  Startup.dwFlags = STARTF_USESTDHANDLES;
  Startup.hStdInput = Input;
  Startup.hStdOutput = Screen;
  Startup.hStdError = Screen;
  std::wstring CommandLine = L"\"" + Wide(ProgramPath) + L"\"" + Wide(CommandTail);
  PROCESS_INFORMATION Child{};
  if (!CreateProcessW(nullptr, CommandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      Wide(Folder).c_str(), &Startup, &Child)) {
    ADD_FAILURE() << "CreateProcessW: " << GetLastError();
    CloseHandle(Input);
    return Run;
  }
  WaitForSingleObject(Child.hProcess, 60000);
  GetExitCodeProcess(Child.hProcess, &Run.ExitCode);
  CloseHandle(Child.hThread);
  CloseHandle(Child.hProcess);
  CloseHandle(Input);
  CONSOLE_SCREEN_BUFFER_INFO Info;
  if (!GetConsoleScreenBufferInfo(Screen, &Info)) return Run;
  // Row after row up to the cursor's: a wrapped line reads on.
  const auto Cells = static_cast<DWORD>(Info.dwSize.X) * static_cast<DWORD>(Info.dwCursorPosition.Y + 1);
  Run.Shown.assign(Cells, L' ');
  DWORD Read = 0;
  ReadConsoleOutputCharacterW(Screen, Run.Shown.data(), Cells, COORD{0, 0}, &Read);
  Run.Shown.resize(Read);
  return Run;
}

// On a console the name shows as typed, in the report and in the checker's
// lines. Wine has a console only on a terminal: CTest runs this once more
// in one (QUENLO_REQUIRE_CONSOLE set), where it must not skip.
TEST_F(SealWin32Test, ConsoleShowsTheNameAsTyped) {
  SECURITY_ATTRIBUTES Inherit{sizeof Inherit, nullptr, TRUE};
  const HANDLE Screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, &Inherit,
                                                  CONSOLE_TEXTMODE_BUFFER, nullptr);
  DWORD Written = 0;
  if (Screen == INVALID_HANDLE_VALUE || !WriteConsoleW(Screen, L"\r\n", 2, &Written, nullptr)) {
    if (Screen != INVALID_HANDLE_VALUE) CloseHandle(Screen);
    if (std::getenv("QUENLO_REQUIRE_CONSOLE")) FAIL() << "no console: " << GetLastError();
    GTEST_SKIP() << "no console here";
  }
  const std::string Name = "Привет-Ελλάδα-ｆｉｌｅ.bin";
  const TConsoleRun Missing = RunOnConsole(Screen, Program, " " + Name, Dir.Path());
  EXPECT_EQ(Missing.ExitCode, 1u);
  EXPECT_NE(Missing.Shown.find(L"Cannot open \"" + Wide(Name) + L"\""), std::wstring::npos)
      << Narrow(Missing.Shown);

  WriteWholeFile(File(Name), Sealed("x"));
  const TConsoleRun Checked = RunOnConsole(Screen, Checker, " " + Name, Dir.Path());
  EXPECT_EQ(Checked.ExitCode, 0u);
  EXPECT_NE(Checked.Shown.find(Wide(Name + ": OK")), std::wstring::npos) << Narrow(Checked.Shown);
  CloseHandle(Screen);
}

// --- The checker's progress line --------------------------------------------

// A pipe the checker reads as a stream, fed by the test: the check lasts
// until the test closes it. One at a time, so that runs show the same name;
// a short one, so that its line does not cover a progress line left behind.
class TSlowPipe {
 public:
  TSlowPipe()
      : Name("\\\\.\\pipe\\q" + std::to_string(GetCurrentProcessId())),
        Server(CreateNamedPipeW(Wide(Name).c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                1, 65536, 65536, 0, nullptr)) {}
  ~TSlowPipe() { Close(); }

  // Waits for the checker to open it, then writes Bytes.
  bool Write(const std::string& Bytes) {
    if (!Connected) {
      Connected = ConnectNamedPipe(Server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
      if (!Connected) return false;
    }
    DWORD Done = 0;
    return WriteFile(Server, Bytes.data(), static_cast<DWORD>(Bytes.size()), &Done, nullptr) &&
           Done == Bytes.size();
  }

  // The end of the stream, once the checker has read all of it.
  void Close() {
    if (Server == INVALID_HANDLE_VALUE) return;
    FlushFileBuffers(Server);
    CloseHandle(Server);
    Server = INVALID_HANDLE_VALUE;
  }

  const std::string Name;

 private:
  HANDLE Server;
  bool Connected = false;
};

// A console screen buffer the child gets for its output and error, and the
// rows it shows up to the cursor's, each without its trailing blanks.
class TScreen {
 public:
  TScreen() {
    SECURITY_ATTRIBUTES Inherit{sizeof Inherit, nullptr, TRUE};
    Handle = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &Inherit, CONSOLE_TEXTMODE_BUFFER, nullptr);
  }
  ~TScreen() {
    if (Handle != INVALID_HANDLE_VALUE) CloseHandle(Handle);
  }
  bool Usable() const { return Handle != INVALID_HANDLE_VALUE; }

  std::vector<std::string> Rows() const {
    std::vector<std::string> Rows;
    CONSOLE_SCREEN_BUFFER_INFO Info;
    if (!GetConsoleScreenBufferInfo(Handle, &Info)) return Rows;
    for (SHORT Row = 0; Row <= Info.dwCursorPosition.Y; ++Row) {
      std::wstring Cells(static_cast<size_t>(Info.dwSize.X), L' ');
      DWORD Read = 0;
      ReadConsoleOutputCharacterW(Handle, Cells.data(), static_cast<DWORD>(Cells.size()), COORD{0, Row},
                                  &Read);
      Cells.resize(Read);
      Cells.erase(Cells.find_last_not_of(L' ') + 1);
      Rows.push_back(Narrow(Cells));
    }
    return Rows;
  }

  HANDLE Handle;
};

// Starts a program in Folder with its output and error on Screen.
HANDLE StartOnConsole(const TScreen& Screen, const std::string& ProgramPath,
                      const std::string& CommandTail, const std::string& Folder) {
  STARTUPINFOW Startup{};
  Startup.cb = sizeof Startup;
  Startup.dwFlags = STARTF_USESTDHANDLES;
  Startup.hStdInput = nullptr;
  Startup.hStdOutput = Screen.Handle;
  Startup.hStdError = Screen.Handle;
  std::wstring CommandLine = L"\"" + Wide(ProgramPath) + L"\"" + Wide(CommandTail);
  PROCESS_INFORMATION Child{};
  if (!CreateProcessW(nullptr, CommandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      Wide(Folder).c_str(), &Startup, &Child))
    return nullptr;
  CloseHandle(Child.hThread);
  return Child.hProcess;
}

std::string Joined(const std::vector<std::string>& Rows) {
  std::string Text;
  for (const std::string& Row : Rows) Text += Row + "\n";
  return Text;
}

// On a console, a check held back by a pipe shows its progress line, drawn
// with the console's cursor control; at the end the screen holds exactly
// what a run without it leaves. Wine has a console only on a terminal:
// CTest runs this once more in one (QUENLO_REQUIRE_CONSOLE set).
TEST_F(SealWin32Test, ConsoleProgressLineLeavesTheLinesAsTheyAre) {
  const std::string Content = Sealed(RandomBytes(300000, 9));
  WriteWholeFile(File("a"), Sealed("x"));
  std::vector<std::string> Without;
  for (const bool Progress : {false, true}) {
    SCOPED_TRACE(Progress ? "with progress" : "--no-progress");
    TScreen Screen;
    DWORD Written = 0;
    if (!Screen.Usable() || !WriteConsoleW(Screen.Handle, L"\r\n", 2, &Written, nullptr)) {
      if (std::getenv("QUENLO_REQUIRE_CONSOLE")) FAIL() << "no console: " << GetLastError();
      GTEST_SKIP() << "no console here";
    }
    TSlowPipe Pipe;
    const HANDLE Child = StartOnConsole(Screen, Checker,
                                        std::string(Progress ? "" : " --no-progress") + " a " +
                                            Pipe.Name + " a",
                                        Dir.Path());
    ASSERT_NE(Child, nullptr) << GetLastError();
    ASSERT_TRUE(Pipe.Write(Content.substr(0, 100000))) << GetLastError();
    if (Progress) {
      // The line is due a second into the run; the machine may be loaded.
      const std::regex Line(R"(1 of 3 files, 98 KiB, [0-9.]+ (B|KiB|MiB)/s)");
      bool Seen = false;
      for (int Polls = 0; !Seen && Polls < 600; ++Polls) {
        const std::vector<std::string> Rows = Screen.Rows();
        Seen = Rows.size() == 3 && Rows[1] == "a: OK" && std::regex_match(Rows[2], Line);
        if (!Seen) Sleep(100);
      }
      EXPECT_TRUE(Seen) << Joined(Screen.Rows());
    }
    ASSERT_TRUE(Pipe.Write(Content.substr(100000)));
    Pipe.Close();
    EXPECT_EQ(WaitForSingleObject(Child, 60000), WAIT_OBJECT_0);
    DWORD ExitCode = 99;
    GetExitCodeProcess(Child, &ExitCode);
    CloseHandle(Child);
    EXPECT_EQ(ExitCode, 0u);
    const std::vector<std::string> Rows = Screen.Rows();
    if (!Progress) {
      Without = Rows;
      EXPECT_EQ(Rows.size(), 5u) << Joined(Rows);
    } else {
      EXPECT_EQ(Joined(Rows), Joined(Without));
    }
  }
}

// Standard error that is no console gets no progress line, however long
// the check, and standard output is as always.
TEST_F(SealWin32Test, NoProgressLineWithoutAConsole) {
  const std::string Content = Sealed(RandomBytes(300000, 9));
  WriteWholeFile(File("a"), Sealed("x"));
  TSlowPipe Pipe;
  std::thread Feeding([&] {
    Pipe.Write(Content.substr(0, 100000));
    Sleep(2500);  // past the second after which a console gets the line
    Pipe.Write(Content.substr(100000));
    Pipe.Close();
  });
  TRunOptions Options;
  Options.Args = {File("a"), Pipe.Name, File("a")};
  const TRunResult Result = RunProgram(Checker, Options);
  Feeding.join();
  EXPECT_EQ(Result.ExitCode, 0);
  // A name starting with a backslash is printed escaped.
  std::string Escaped = "\\";
  for (const char Char : Pipe.Name) Escaped += Char == '\\' ? "\\\\" : std::string(1, Char);
  EXPECT_EQ(Result.Out, File("a") + ": OK\r\n" + Escaped + ": OK\r\n" + File("a") + ": OK\r\n");
  EXPECT_EQ(Result.Err, "");
}

}  // namespace

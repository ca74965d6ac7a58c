// SPDX-License-Identifier: MIT
// quenlo-check: tells whether files sealed by quenlo are intact. The register
// run over a whole sealed file, trailer included, ends at Crc32Residue.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "quenlo/crc.h"

using quenlo::Crc32Final;
using quenlo::Crc32Init;
using quenlo::Crc32Residue;
using quenlo::Crc32Update;
using quenlo::SwapBytes32;
using quenlo::TCrc32;

namespace {

constexpr uint32_t ChunkSize = 32768;
const char* const Name = "quenlo-check";

enum TExitCode { ExitOk = 0, ExitFailed = 1, ExitTrouble = 2 };

alignas(64) uint8_t ReadBuffer[ChunkSize];

// The register runs four bytes behind the input: at the end it holds the
// checksum of all but the last four bytes, and Held holds those four.
TCrc32 Register;
uint8_t Held[4];
uint32_t HeldCount;
uint64_t Length;

bool Quiet = false;
bool AnyFailed = false;
bool AnyTrouble = false;
int StdoutError = 0;  // errno of the first failed write to standard output

void Feed(const uint8_t* Data, uint32_t Count) {
  Length += Count;
  if (Count >= 4) {
    Crc32Update(Register, Held, HeldCount);
    Crc32Update(Register, Data, Count - 4);
    std::memcpy(Held, Data + Count - 4, 4);
    HeldCount = 4;
    return;
  }
  // Only the last read of a stream comes up this short.
  for (uint32_t I = 0; I < Count; ++I) {
    if (HeldCount == 4) {
      Crc32Update(Register, Held, 1);
      std::memmove(Held, Held + 1, 3);
      HeldCount = 3;
    }
    Held[HeldCount++] = Data[I];
  }
}

// Reads Stream to its end. Returns 0, or the errno of the failed read.
int Digest(std::FILE* Stream) {
  Crc32Init(Register);
  HeldCount = 0;
  Length = 0;
  for (;;) {
    errno = 0;
    const size_t Count = std::fread(ReadBuffer, 1, ChunkSize, Stream);
    const int ReadError = errno;
    Feed(ReadBuffer, static_cast<uint32_t>(Count));
    if (Count == ChunkSize) continue;
    if (!std::ferror(Stream)) return 0;
    return ReadError ? ReadError : EIO;
  }
}

void Out(std::string_view Text) {
  if (!StreamWrite(stdout, Text) && StdoutError == 0) StdoutError = errno ? errno : EIO;
}

// An escaped name starts the line with a backslash, as in coreutils'
// checksum lines.
void Line(std::string_view Path, std::string_view Verdict) {
  Out(PrintedName(Path));
  Out(": ");
  Out(Verdict);
  Out("\n");
}

void Complain(std::string_view Subject, int Error) {
  // Keeps the order of the lines when both streams go to the same place.
  std::fflush(stdout);
  StreamWrite(stderr, std::string(Name) + ": " + PrintedName(Subject) + ": " +
                          std::strerror(Error) + "\n");
}

// A file that cannot be read is not known to be good: it gets its line on
// standard output, quiet or not, as well as the reason on standard error.
void Unreadable(std::string_view Path, int Error) {
  AnyTrouble = true;
  Complain(Path, Error);
  Line(Path, "FAILED open or read");
}

void Report(std::string_view Path) {
  char Verdict[64];
  if (Length < 4) {
    std::snprintf(Verdict, sizeof Verdict, "FAILED (too short)");
  } else {
    TCrc32 Whole = Register;
    Crc32Update(Whole, Held, 4);
    if (Whole.Value == Crc32Residue) {
      if (!Quiet) Line(Path, "OK");
      return;
    }
    const uint32_t Stored = (uint32_t{Held[0]} << 24) | (uint32_t{Held[1]} << 16) |
                            (uint32_t{Held[2]} << 8) | uint32_t{Held[3]};
    TCrc32 Before = Register;
    const uint32_t Computed = SwapBytes32(Crc32Final(Before));
    std::snprintf(Verdict, sizeof Verdict,
                  "FAILED (stored 0x%08" PRIX32 ", computed 0x%08" PRIX32 ")", Stored,
                  Computed);
  }
  AnyFailed = true;
  Line(Path, Verdict);
}

// Shown names the file in its line and messages; Path is what is opened.
void Check(const std::string& Shown, const char* Path) {
  const bool IsStdin = std::strcmp(Path, "-") == 0;
  std::FILE* Stream = stdin;
  if (IsStdin) {
    // A second "-" gets whatever a terminal sends after the first end of input.
    std::clearerr(stdin);
  } else {
    // Read-only, shared with writers on every host: nothing here can change
    // the file, and a file another process holds open is still checked.
    Stream = FileOpenForCheck(Path);
    if (!Stream) {
      Unreadable(Shown, errno);
      return;
    }
  }
  int Error = StreamKindError(Stream);
  if (Error == 0) Error = Digest(Stream);
  if (!IsStdin) std::fclose(Stream);
  if (Error != 0) {
    Unreadable(Shown, Error);
    return;
  }
  Report(Shown);
}

void Usage(std::FILE* To) {
  std::fputs(
      "Usage: quenlo-check [OPTION]... FILE...\n"
      "Checks files sealed by quenlo: each must end with the CRC-32/BZIP2 of\n"
      "the bytes before its last four, most significant byte first.\n"
      "A FILE of - reads standard input.\n"
      "\n"
      "  -q, --quiet    print only the files that fail or cannot be read\n"
      "      --help     show this help and exit\n"
      "      --version  show the version and exit\n"
      "      --         treat every later argument as a FILE\n"
      "\n"
      "Exit status: 0 if every file is OK, 1 if any failed, 2 if any could\n"
      "not be read.\n",
      To);
}

int BadUsage(const char* What, const std::string* Argument) {
  std::string Text = std::string(Name) + ": " + What;
  if (Argument) Text += " '" + PrintedName(*Argument) + "'";
  StreamWrite(stderr, Text + "\nTry '" + Name + " --help'.\n");
  return ExitTrouble;
}

// Standard output is buffered, so a failed write may only show in the final
// flush; any such failure turns the exit code to 2.
int Finish(int Code) {
  if (std::fflush(stdout) != 0 && StdoutError == 0) StdoutError = errno ? errno : EIO;
  if (StdoutError == 0 && std::ferror(stdout)) StdoutError = EIO;
  if (StdoutError == 0) return Code;
  Complain("standard output", StdoutError);
  return ExitTrouble;
}

}  // namespace

int main(int ArgC, char** ArgV) {
  SetStandardInputBinary();
  std::setvbuf(stdin, nullptr, _IONBF, 0);

  // Options may stand anywhere before "--"; the files keep their order.
  std::vector<TNamedFile> Files;
  bool OptionsEnded = false;
  for (const std::string& Arg : ProgramArguments(ArgC, ArgV)) {
    if (OptionsEnded || Arg == "-" || Arg.empty() || Arg[0] != '-') {
      for (auto& File : ExpandWildcards(Arg)) Files.push_back(std::move(File));
    } else if (Arg == "--") {
      OptionsEnded = true;
    } else if (Arg == "-q" || Arg == "--quiet") {
      Quiet = true;
    } else if (Arg == "--help") {
      Usage(stdout);
      return Finish(ExitOk);
    } else if (Arg == "--version") {
      Out("quenlo-check " QUENLO_VERSION "\n");
      return Finish(ExitOk);
    } else {
      return BadUsage("unknown option", &Arg);
    }
  }
  if (Files.empty()) return BadUsage("no FILE given", nullptr);

  for (const auto& File : Files) Check(File.Shown, File.Path.c_str());
  return Finish(AnyTrouble ? ExitTrouble : AnyFailed ? ExitFailed : ExitOk);
}

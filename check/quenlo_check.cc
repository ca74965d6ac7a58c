// quenlo-check: tells whether files sealed by quenlo are intact. The register
// run over a whole sealed file, trailer included, ends at Crc32Residue.
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "crc.h"

#if defined(__MINGW32__)
// cmd.exe hands "*.dat" over as it is; let the C runtime expand it, as the
// shells of other systems do.
extern "C" {
int _dowildcard = -1;
}
#endif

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
  if (std::fwrite(Text.data(), 1, Text.size(), stdout) != Text.size() &&
      StdoutError == 0)
    StdoutError = errno ? errno : EIO;
}

void Complain(std::string_view Subject, int Error) {
  // Keeps the order of the lines when both streams go to the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %.*s: %s\n", Name, static_cast<int>(Subject.size()),
               Subject.data(), std::strerror(Error));
}

void Report(std::string_view Path) {
  char Verdict[64];
  if (Length < 4) {
    std::snprintf(Verdict, sizeof Verdict, "FAILED (too short)");
  } else {
    TCrc32 Whole = Register;
    Crc32Update(Whole, Held, 4);
    if (Whole.Value == Crc32Residue) {
      if (!Quiet) {
        Out(Path);
        Out(": OK\n");
      }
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
  Out(Path);
  Out(": ");
  Out(Verdict);
  Out("\n");
}

#if defined(_WIN32)
using TStat = struct _stat64;
int StatStream(std::FILE* Stream, TStat* Info) { return _fstat64(_fileno(Stream), Info); }
bool IsDirectory(const TStat& Info) { return (Info.st_mode & _S_IFMT) == _S_IFDIR; }
#else
using TStat = struct stat;
int StatStream(std::FILE* Stream, TStat* Info) { return fstat(fileno(Stream), Info); }
bool IsDirectory(const TStat& Info) { return S_ISDIR(Info.st_mode); }
#endif

// 0, or the errno that explains why Stream is not something to check. Some
// C libraries open a directory and only fail, or not, on the first read.
int Unsuitable(std::FILE* Stream) {
  TStat Info;
  if (StatStream(Stream, &Info) != 0) return errno;
  return IsDirectory(Info) ? EISDIR : 0;
}

// Windows refuses to open a directory with "Permission denied".
int OpenError(const char* Path, int Error) {
#if defined(_WIN32)
  // Unlike _stat, this takes a path with a trailing backslash.
  const DWORD Attributes = GetFileAttributesA(Path);
  if (Error == EACCES && Attributes != INVALID_FILE_ATTRIBUTES &&
      (Attributes & FILE_ATTRIBUTE_DIRECTORY))
    return EISDIR;
#else
  (void)Path;
#endif
  return Error;
}

void Check(const char* Path) {
  const bool IsStdin = std::strcmp(Path, "-") == 0;
  std::FILE* Stream = stdin;
  if (IsStdin) {
    // A second "-" gets whatever a terminal sends after the first end of input.
    std::clearerr(stdin);
  } else {
    // Read-only, shared with writers on every host: nothing here can change
    // the file, and a file another process holds open is still checked.
    Stream = std::fopen(Path, "rb");
    if (!Stream) {
      AnyTrouble = true;
      Complain(Path, OpenError(Path, errno));
      return;
    }
    // Straight into ReadBuffer, without a second copy through stdio's own.
    std::setvbuf(Stream, nullptr, _IONBF, 0);
  }
  int Error = Unsuitable(Stream);
  if (Error == 0) Error = Digest(Stream);
  if (!IsStdin) std::fclose(Stream);
  if (Error != 0) {
    AnyTrouble = true;
    Complain(Path, Error);
    return;
  }
  Report(Path);
}

void Usage(std::FILE* To) {
  std::fputs(
      "Usage: quenlo-check [OPTION]... FILE...\n"
      "Checks files sealed by quenlo: each must end with the CRC-32/BZIP2 of\n"
      "the bytes before its last four, most significant byte first.\n"
      "A FILE of - reads standard input.\n"
      "\n"
      "  -q, --quiet    print only the files that fail\n"
      "      --help     show this help and exit\n"
      "      --version  show the version and exit\n"
      "      --         treat every later argument as a FILE\n"
      "\n"
      "Exit status: 0 if every file is OK, 1 if any failed, 2 if any could\n"
      "not be read.\n",
      To);
}

int BadUsage(const char* What, const char* Argument) {
  if (Argument)
    std::fprintf(stderr, "%s: %s '%s'\n", Name, What, Argument);
  else
    std::fprintf(stderr, "%s: %s\n", Name, What);
  std::fprintf(stderr, "Try '%s --help'.\n", Name);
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
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::setvbuf(stdin, nullptr, _IONBF, 0);

  // Options may stand anywhere before "--"; the files keep their order.
  int FileCount = 0;
  bool OptionsEnded = false;
  for (int I = 1; I < ArgC; ++I) {
    const std::string_view Arg = ArgV[I];
    if (OptionsEnded || Arg == "-" || Arg.empty() || Arg[0] != '-') {
      ArgV[++FileCount] = ArgV[I];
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
      return BadUsage("unknown option", ArgV[I]);
    }
  }
  if (FileCount == 0) return BadUsage("no FILE given", nullptr);

  for (int I = 1; I <= FileCount; ++I) Check(ArgV[I]);
  return Finish(AnyTrouble ? ExitTrouble : AnyFailed ? ExitFailed : ExitOk);
}

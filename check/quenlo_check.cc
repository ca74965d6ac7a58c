// SPDX-License-Identifier: MIT
// quenlo-check: tells whether files sealed by quenlo are intact: whether each
// ends with the CRC-32 of the bytes before its last four. Files are checked
// on a pool of workers, a large one in ranges whose CRCs are joined; the
// lines come out here, in the order given.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "check_pool.h"
#include "platform.h"
#include "progress.h"
#include "quenlo/crc32.h"

namespace {

const char* const Name = "quenlo-check";

enum TExitCode { ExitOk = 0, ExitFailed = 1, ExitTrouble = 2 };

#if defined(QUENLO_CHECK_SMALL_RANGES)
// The tests' build: the same code, on ranges and reads that small test
// files cross, and not a multiple of each other.
constexpr uint32_t ReadSize = 8192;
constexpr uint64_t RangeSize = 3 * 8192 + 5;
constexpr uint64_t SplitSize = 2 * RangeSize;
constexpr uint64_t MaxRanges = 6;
#else
// Timed on a page-cached 1 GiB file and 600 files of 1 MiB, 2 cores
// (bench/check_bench.sh): reads of 128 KiB to 2 MiB came out alike, within
// the noise of a shared machine (64 KiB took more system time), and so did
// ranges of 8, 32 and 128 MiB; below SplitSize a file is read whole by one
// worker, the others taking the next files.
constexpr uint32_t ReadSize = 256 * 1024;
constexpr uint64_t RangeSize = 32 * 1024 * 1024;
constexpr uint64_t SplitSize = 2 * RangeSize;
// Past this many ranges a file gets longer ones, so that what is kept per
// range stays small whatever the file's size.
constexpr uint64_t MaxRanges = 1024;
#endif

// What a run over some bytes leaves: the CRC of all but the last four, and
// those four held apart, since they may be the trailer.
struct TDigest {
  uint32_t Crc = 0;  // quenlo_crc32 of the bytes before Held
  uint8_t Held[4] = {};
  uint32_t HeldCount = 0;
  uint64_t Length = 0;
};

void Feed(TDigest& Digest, const uint8_t* Data, size_t Count) {
  Digest.Length += Count;
  if (Count >= 4) {
    Digest.Crc = quenlo_crc32(Digest.Crc, Digest.Held, Digest.HeldCount);
    Digest.Crc = quenlo_crc32(Digest.Crc, Data, Count - 4);
    std::memcpy(Digest.Held, Data + Count - 4, 4);
    Digest.HeldCount = 4;
    return;
  }
  for (size_t I = 0; I < Count; ++I) {
    if (Digest.HeldCount == 4) {
      Digest.Crc = quenlo_crc32(Digest.Crc, Digest.Held, 1);
      std::memmove(Digest.Held, Digest.Held + 1, 3);
      Digest.HeldCount = 3;
    }
    Digest.Held[Digest.HeldCount++] = Data[I];
  }
}

// Front becomes the digest of its bytes followed by Back's.
void Join(TDigest& Front, const TDigest& Back) {
  if (Back.Length < 4) {
    Feed(Front, Back.Held, Back.HeldCount);
    return;
  }
  const uint32_t Before = quenlo_crc32(Front.Crc, Front.Held, Front.HeldCount);
  Front.Crc = quenlo_crc32_combine(Before, Back.Crc, Back.Length - 4);
  std::memcpy(Front.Held, Back.Held, 4);
  Front.HeldCount = 4;
  Front.Length += Back.Length;
}

struct TRange {
  TDigest Digest;
  int Error = 0;  // errno of a failed read
};

// One FILE argument: how it is read and what came of it. A worker fills it
// in; the main thread reads it once the pool says it is done.
struct TFile {
  std::string Shown;  // names the file in its line and messages
  std::string Path;   // what is opened
  bool IsStdin = false;
  // Read by the main thread, as "-" is: someone may be typing there.
  bool Terminal = false;
  TFileHandle Handle = InvalidFileHandle;
  bool Regular = false;
  uint64_t SizeBefore = 0;  // a regular file's, at the open
  uint64_t RangeLength = 0;
  std::vector<TRange> Ranges;  // a split file's, in order
  TDigest Digest;
  int Error = 0;        // errno of a failed open or read
  std::string Changed;  // why the bytes read are not the file's
};

std::vector<TFile> Files;
unsigned Jobs = 1;
TOpenGate OpenGate;

// The files whose lines are out, "-" read for its own. What a FIFO or
// device gives depends on when it is read, and two arguments may name the
// same pipe: each is read only once every file before it has been, as with
// one thread.
std::mutex TurnLock;
std::condition_variable TurnChanged;
size_t FilesReported = 0;

void WaitForTurn(size_t Index) {
  std::unique_lock Guard(TurnLock);
  TurnChanged.wait(Guard, [&] { return FilesReported >= Index; });
}

bool Quiet = false;
bool ShowProgress = true;
bool Pause = false;
// Files whose lines are out, by kind; the rest were OK.
size_t FailedCount = 0;
size_t UnreadableCount = 0;
int StdoutError = 0;  // errno of the first failed write to standard output

// Bytes read so far by every thread; only the progress line reads it.
std::atomic<uint64_t> BytesRead{0};

// Reads Handle from where it stands to its end. Returns 0, or the errno of
// the failed read.
int ReadAll(TFileHandle Handle, TDigest& Digest, uint8_t* Buffer) {
  for (;;) {
    const int32_t Count = FileRead(Handle, Buffer, ReadSize);
    if (Count < 0) return ErrnoOf(LastOsError());
    if (Count == 0) return 0;
    Feed(Digest, Buffer, static_cast<size_t>(Count));
    BytesRead.fetch_add(static_cast<uint64_t>(Count), std::memory_order_relaxed);
  }
}

std::string Number(uint64_t Value) { return std::to_string(Value); }

// The bytes checked are the file's only if its size was the same before and
// after, and that many were read: as the sealer asks before it writes.
void CheckSize(TFile& File) {
  uint64_t SizeNow = 0;
  if (!FileSize(File.Handle, SizeNow)) {
    File.Error = ErrnoOf(LastOsError());
    return;
  }
  const uint64_t Length = File.Digest.Length;
  if (File.SizeBefore == Length && SizeNow == Length) return;
  if (File.SizeBefore == SizeNow)
    File.Changed = "not an ordinary file (its size is " + Number(SizeNow) + " bytes, but " +
                   Number(Length) + " were read)";
  else
    File.Changed = "it changed while it was being checked (" + Number(File.SizeBefore) +
                   " bytes at the start, " + Number(Length) + " read, " + Number(SizeNow) +
                   " now)";
}

// After the last read of a file, however it was read.
void Settle(TFile& File) {
  for (const TRange& Range : File.Ranges) {
    if (Range.Error != 0) {
      File.Error = Range.Error;
      break;
    }
    Join(File.Digest, Range.Digest);
  }
  File.Ranges = {};
  if (File.Error == 0 && File.Regular) CheckSize(File);
  FileClose(File.Handle);
  File.Handle = InvalidFileHandle;
  OpenGate.Leave();
}

struct TCheckWork final : TCheckPool::TWork {
  uint32_t Start(size_t Index, uint8_t* Buffer) override {
    TFile& File = Files[Index];
    // Read by the main thread in its turn: a second "-" gets what a
    // terminal sends after the first end of input.
    if (File.IsStdin) return 0;
    uint64_t Size = 0;
    if (!RegularFileSize(File.Path.c_str(), Size)) WaitForTurn(Index);
    // Read-only, shared with writers on every host: nothing here can change
    // the file, and a file another process holds open is still checked.
    OpenGate.Enter();
    File.Handle = FileOpenForCheck(File.Path.c_str(), false);
    // Another file may hold the descriptor this one lacks: tried again once
    // none is open, as it would be with one thread.
    if (File.Handle == InvalidFileHandle && (errno == EMFILE || errno == ENFILE)) {
      OpenGate.WaitAlone();
      File.Handle = FileOpenForCheck(File.Path.c_str(), true);
    }
    if (File.Handle == InvalidFileHandle) {
      File.Error = errno;
      OpenGate.Leave();
      return 0;
    }
    File.Regular = FileIsRegular(File.Handle);
    if (!File.Regular && FileIsTerminal(File.Handle)) {
      File.Terminal = true;
      return 0;
    }
    if (File.Regular && !FileSize(File.Handle, File.SizeBefore)) {
      File.Error = ErrnoOf(LastOsError());
    } else if (File.Regular && Jobs > 1 && File.SizeBefore >= SplitSize) {
      File.RangeLength = std::max(RangeSize, (File.SizeBefore + MaxRanges - 1) / MaxRanges);
      File.Ranges.resize(static_cast<size_t>((File.SizeBefore + File.RangeLength - 1) / File.RangeLength));
      return static_cast<uint32_t>(File.Ranges.size());
    } else {
      File.Error = ReadAll(File.Handle, File.Digest, Buffer);
    }
    Settle(File);
    return 0;
  }

  // Up to the size at the open, never past it: Settle tells a file that
  // has since grown or shrunk by its size and the count read.
  void ReadRange(size_t Index, uint32_t Which, uint8_t* Buffer) override {
    const TFile& File = Files[Index];
    TRange& Range = Files[Index].Ranges[Which];
    uint64_t Offset = Which * File.RangeLength;
    const uint64_t End = std::min(Offset + File.RangeLength, File.SizeBefore);
    // So that the ranges are read at once where one handle's reads would be
    // taken in turn.
    const TFileHandle Handle = FileReadHandle(File.Handle);
    while (Offset < End) {
      const auto Want = static_cast<uint32_t>(std::min<uint64_t>(ReadSize, End - Offset));
      const int32_t Count = FileReadAt(Handle, Buffer, Want, Offset);
      if (Count < 0) {
        Range.Error = ErrnoOf(LastOsError());
        break;
      }
      if (Count == 0) break;
      Feed(Range.Digest, Buffer, static_cast<size_t>(Count));
      BytesRead.fetch_add(static_cast<uint64_t>(Count), std::memory_order_relaxed);
      Offset += static_cast<uint64_t>(Count);
    }
    if (Handle != File.Handle) FileClose(Handle);
  }

  void Finish(size_t Index) override { Settle(Files[Index]); }
};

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

void Complain(std::string_view Subject, std::string_view Reason) {
  // Keeps the order of the lines when both streams go to the same place.
  std::fflush(stdout);
  StreamWrite(stderr, std::string(Name) + ": " + PrintedName(Subject) + ": " + std::string(Reason) + "\n");
}

// A file that cannot be read is not known to be good: it gets its line on
// standard output, quiet or not, as well as the reason on standard error.
void Unreadable(std::string_view Path, std::string_view Reason) {
  ++UnreadableCount;
  Complain(Path, Reason);
  Line(Path, "FAILED open or read");
}

void Report(const TFile& File) {
  if (File.Error != 0) return Unreadable(File.Shown, std::strerror(File.Error));
  if (!File.Changed.empty()) return Unreadable(File.Shown, File.Changed);
  const TDigest& Digest = File.Digest;
  char Verdict[64];
  if (Digest.Length < 4) {
    std::snprintf(Verdict, sizeof Verdict, "FAILED (too short)");
  } else {
    const uint32_t Stored = (uint32_t{Digest.Held[0]} << 24) | (uint32_t{Digest.Held[1]} << 16) |
                            (uint32_t{Digest.Held[2]} << 8) | uint32_t{Digest.Held[3]};
    if (Stored == Digest.Crc) {
      // What came before the trailer was a sealed file itself.
      const bool Twice = Digest.Length >= 8 && Digest.Crc == QUENLO_CRC32_RESIDUE;
      if (!Quiet) Line(File.Shown, Twice ? "OK (sealed twice)" : "OK");
      return;
    }
    std::snprintf(Verdict, sizeof Verdict,
                  "FAILED (stored 0x%08" PRIX32 ", computed 0x%08" PRIX32 ")", Stored,
                  Digest.Crc);
  }
  ++FailedCount;
  Line(File.Shown, Verdict);
}

// What the progress line shows. The total is found at its first draw, so
// that a short check never pays for it: the sizes of the regular files,
// taken without opening them, and the length of each stream once read.
class TTotals {
 public:
  TProgressFigures Figures(size_t FilesDone) {
    if (Stream.empty()) Find(FilesDone);
    TProgressFigures Figures;
    Figures.FilesDone = FilesDone;
    Figures.FileCount = Files.size();
    Figures.BytesDone = BytesRead.load(std::memory_order_relaxed);
    Figures.BytesTotal = Known;
    Figures.TotalKnown = StreamsLeft == 0;
    return Figures;
  }

  void Reported(size_t Index) {
    if (Stream.empty() || Stream[Index] == 0) return;
    Known += Files[Index].Digest.Length;
    --StreamsLeft;
  }

 private:
  void Find(size_t FilesDone) {
    Stream.resize(Files.size());
    for (size_t I = 0; I < Files.size(); ++I) {
      uint64_t Size = 0;
      if (!Files[I].IsStdin && RegularFileSize(Files[I].Path.c_str(), Size)) {
        Known += Size;
      } else if (I < FilesDone) {
        Known += Files[I].Digest.Length;
      } else {
        Stream[I] = 1;
        ++StreamsLeft;
      }
    }
  }

  std::vector<char> Stream;  // per file: its length is known once it is read
  uint64_t Known = 0;
  size_t StreamsLeft = 0;
};

void Usage(std::FILE* To) {
  std::fputs(
      "Usage: quenlo-check [OPTION]... FILE...\n"
      "Checks files sealed by quenlo: each must end with the CRC-32/BZIP2 of\n"
      "the bytes before its last four, most significant byte first.\n"
      "A FILE of - reads standard input.\n"
      "\n"
      "  -q, --quiet        print only the files that fail or cannot be read,\n"
      "                     and no progress line\n"
      "  -j N, -jN          check with N threads, 1 to 1024 (default: one per\n"
      "                     CPU the process may use)\n"
      "      --no-progress  show no progress line; without this option, a check\n"
      "                     that takes more than a second shows one on standard\n"
      "                     error when that is a terminal\n"
      "      --pause        on Windows, in a console window made for this\n"
      "                     program alone (started from Explorer), show a total\n"
      "                     and wait for Enter before the window closes;\n"
      "                     nothing anywhere else\n"
      "      --help         show this help and exit\n"
      "      --version      show the version and exit\n"
      "      --             treat every later argument as a FILE\n"
      "\n"
      "Options may stand before or after the files.\n"
      "\n"
      "After the last line, standard error counts the files that could not be\n"
      "read and those that FAILED the check, if any.\n"
      "\n"
      "Exit status: 0 if every file is OK, 1 if any failed, 2 if any could\n"
      "not be read, an option was wrong or no FILE was given, or standard\n"
      "output could not be written.\n",
      To);
}

int BadUsage(const char* What, const std::string* Argument, const char* After = "") {
  std::string Text = std::string(Name) + ": " + What;
  if (Argument) Text += " '" + PrintedName(*Argument) + "'";
  Text += After;
  StreamWrite(stderr, Text + "\nTry '" + Name + " --help'.\n");
  return ExitTrouble;
}

void Flush() {
  if (std::fflush(stdout) != 0 && StdoutError == 0) StdoutError = errno ? errno : EIO;
  if (StdoutError == 0 && std::ferror(stdout)) StdoutError = EIO;
}

// Any failure to write standard output turns the exit code to 2.
int Finish(int Code) {
  Flush();
  if (StdoutError == 0) return Code;
  Complain("standard output", std::strerror(StdoutError));
  return ExitTrouble;
}

std::string FileCount(size_t Count) { return Number(Count) + (Count == 1 ? " file" : " files"); }

// After the last line, in the words and order of sha256sum's warnings: what
// did not pass, counted. Nothing when every file did.
void Summary() {
  std::string Text;
  if (UnreadableCount > 0)
    Text += std::string(Name) + ": WARNING: " + FileCount(UnreadableCount) + " could not be read\n";
  if (FailedCount > 0)
    Text += std::string(Name) + ": WARNING: " + FileCount(FailedCount) + " FAILED the check\n";
  if (Text.empty()) return;
  std::fflush(stdout);
  StreamWrite(stderr, Text);
}

// A console window made for this process closes as it ends, before
// anyone could read it: started from Explorer, the program ends by waiting
// for Enter, after Text.
void HoldWindow(const std::string& Text) {
  StreamWrite(stdout, Text + "Press Enter to close this window.");
  ConsoleWaitForEnter();
}

// The count after -j, or 0 when it is none.
unsigned JobCount(const std::string& Text) {
  if (Text.empty() || Text.size() > 4 || Text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  const unsigned long Count = std::strtoul(Text.c_str(), nullptr, 10);
  return Count <= 1024 ? static_cast<unsigned>(Count) : 0;
}

}  // namespace

int main(int ArgC, char** ArgV) {
  // A reader that went away is a failed write, reported like any other.
  IgnoreBrokenPipe();
  Jobs = UsableCpuCount();

  // Options may stand anywhere before "--"; the files keep their order.
  std::vector<TNamedFile> Named;
  bool OptionsEnded = false;
  bool AnyOption = false;
  const std::vector<std::string> Args = ProgramArguments(ArgC, ArgV);
  for (size_t I = 0; I < Args.size(); ++I) {
    const std::string& Arg = Args[I];
    if (OptionsEnded || Arg == "-" || Arg.empty() || Arg[0] != '-') {
      for (auto& File : ExpandWildcards(Arg)) Named.push_back(std::move(File));
      continue;
    }
    AnyOption = true;
    if (Arg == "--") {
      OptionsEnded = true;
    } else if (Arg == "-q" || Arg == "--quiet") {
      Quiet = true;
    } else if (Arg == "--no-progress") {
      ShowProgress = false;
    } else if (Arg == "--pause") {
      Pause = true;
    } else if (Arg.starts_with("-j")) {
      if (Arg.size() == 2 && I + 1 == Args.size())
        return BadUsage("option '-j' needs a number of threads", nullptr, " (1 to 1024)");
      const std::string Count = Arg.size() > 2 ? Arg.substr(2) : Args[++I];
      Jobs = JobCount(Count);
      if (Jobs == 0) return BadUsage("invalid number of threads", &Count, " (1 to 1024)");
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
  // What Explorer passes for files dropped on the program is files only,
  // and it gives the program a console of its own, as the verbs that pass
  // --pause do: so a run without options holds such a window as well. A
  // shell's, a script's or a hidden console is never held.
  const bool Hold = (Pause || !AnyOption) && ConsoleIsOwnWindow();
  if (Named.empty()) {
    const int Code = BadUsage("no FILE given", nullptr);
    if (Hold) HoldWindow("\n");
    return Code;
  }

  Files.resize(Named.size());
  for (size_t I = 0; I < Named.size(); ++I) {
    // Only a "-" typed as such: a file of that name found by a wildcard has
    // a path of its own.
    Files[I].IsStdin = Named[I].Path == "-";
    Files[I].Shown = std::move(Named[I].Shown);
    Files[I].Path = std::move(Named[I].Path);
  }
  TCheckWork Work;
  TProgressLine Progress(ShowProgress && !Quiet);
  TTotals Totals;
  // The progress line is drawn here, so this thread only waits.
  TCheckPool Pool(Work, Files.size(), Jobs, ReadSize, Progress.On());
  for (TFile& File : Files) {
    const auto Index = static_cast<size_t>(&File - Files.data());
    if (Progress.On()) {
      while (!Pool.WaitUntil(Index, Progress.Due())) Progress.Draw(Totals.Figures(Index));
      // Also before standard input or a terminal is read, which may be
      // typed here.
      Progress.Erase();
    } else {
      Pool.WaitFor(Index);
    }
    if (File.IsStdin) {
      File.Error = ReadAll(StandardInputHandle(), File.Digest, Pool.CallerBuffer());
    } else if (File.Terminal) {
      File.Error = ReadAll(File.Handle, File.Digest, Pool.CallerBuffer());
      Settle(File);
    }
    Report(File);
    if (Progress.On()) Totals.Reported(Index);
    // Written out now: a slow file must not hide the lines before it.
    Flush();
    if (StdoutError != 0) {
      // Nobody reads the lines still to come; the workers may be waiting on
      // a pipe, so they are not waited for.
      Complain("standard output", std::strerror(StdoutError));
      std::_Exit(ExitTrouble);
    }
    {
      const std::lock_guard Guard(TurnLock);
      FilesReported = Index + 1;
    }
    TurnChanged.notify_all();
  }
  // The warnings go below the lines, never after a progress line.
  Progress.Erase();
  Summary();
  const int Code = Finish(UnreadableCount > 0 ? ExitTrouble : FailedCount > 0 ? ExitFailed : ExitOk);
  if (Hold) {
    const size_t OkCount = Files.size() - FailedCount - UnreadableCount;
    HoldWindow("\n" + FileCount(Files.size()) + ": " + Number(OkCount) + " OK, " +
               Number(FailedCount) + " FAILED, " + Number(UnreadableCount) +
               " could not be read\n");
  }
  return Code;
}

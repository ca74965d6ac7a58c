// SPDX-License-Identifier: MIT
// quenlo-check: tells whether files sealed by quenlo are intact: whether each
// ends with the CRC-32 of the bytes before its last four. Files are checked
// on a pool of workers, a large one in ranges whose CRCs are joined; the
// lines come out here, in the order given.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "check_files.h"
#include "check_pool.h"
#include "platform.h"
#include "progress.h"

namespace {

const char* const Name = "quenlo-check";

enum TExitCode { ExitOk = 0, ExitFailed = 1, ExitTrouble = 2 };

std::vector<TFile> Files;
unsigned Jobs = 1;

bool Quiet = false;
bool ShowProgress = true;
bool Pause = false;
// Files whose lines are out, by kind; the rest were OK.
size_t FailedCount = 0;
size_t UnreadableCount = 0;
int StdoutError = 0;  // errno of the first failed write to standard output

std::string Number(uint64_t Value) { return std::to_string(Value); }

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
  std::string Verdict;
  if (DigestVerdict(File.Digest, Verdict)) {
    if (!Quiet) Line(File.Shown, Verdict);
    return;
  }
  ++FailedCount;
  Line(File.Shown, Verdict);
}

// What the progress line shows. The total is found at its first draw, so
// that a short check never pays for it: the sizes of the regular files,
// taken without opening them, and the length of each stream once read.
class TTotals {
 public:
  explicit TTotals(const TFileChecks& Work_) : Work(Work_) {}

  TProgressFigures Figures(size_t FilesDone) {
    if (Stream.empty()) Find(FilesDone);
    TProgressFigures Figures;
    Figures.FilesDone = FilesDone;
    Figures.FileCount = Files.size();
    Figures.BytesDone = Work.BytesRead();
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

  const TFileChecks& Work;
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
  // Before any worker opens a file.
  GuardClosedStandardStreams();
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
  // A terminal is read here, where the progress line is erased first.
  TFileChecks Work(Files, Jobs, true);
  TProgressLine Progress(ShowProgress && !Quiet);
  TTotals Totals(Work);
  // The progress line is drawn here, so this thread only waits.
  TCheckPool Pool(Work, Files.size(), Jobs, CheckReadSize, Progress.On());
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
      File.Error = Work.ReadAll(StandardInputHandle(), File.Digest, Pool.CallerBuffer());
    } else if (File.Terminal) {
      File.Error = Work.ReadAll(File.Handle, File.Digest, Pool.CallerBuffer());
      Work.Settle(File);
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
    Work.Reported(Index);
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

// SPDX-License-Identifier: MIT
// End-to-end: quenlo-check on sealed, damaged and unreadable files. Every
// file a test checks must come out with the bytes and the time it went in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "crc_reference.h"
#if defined(__linux__)
#include "lease_holder.h"
#endif
#include "printed_names.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string Checker = QUENLO_CHECK_PROGRAM;
const std::string Sealer = QUENLO_PROGRAM;

std::string Sealed(const std::string& Content) {
  return Content + ReferenceTrailer(Content);
}

uint32_t BigEndian(const std::string& Four) {
  uint32_t Value = 0;
  for (char Byte : Four) Value = (Value << 8) | static_cast<uint8_t>(Byte);
  return Value;
}

std::string Hex(uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "0x%08X", static_cast<unsigned>(Value));
  return Text;
}

// The line owed for a file holding Bytes, worked out with the bit-by-bit
// reference rather than the residue the checker uses.
std::string ExpectedLine(const std::string& Name, const std::string& Bytes) {
  if (Bytes.size() < 4) return Name + ": FAILED (too short)\n";
  const std::string Body = Bytes.substr(0, Bytes.size() - 4);
  const std::string Trailer = Bytes.substr(Bytes.size() - 4);
  const std::string Owed = ReferenceTrailer(Body);
  if (Owed == Trailer) return Name + ": OK\n";
  return Name + ": FAILED (stored " + Hex(BigEndian(Trailer)) + ", computed " +
         Hex(BigEndian(Owed)) + ")\n";
}

// What the checker writes on standard error after its last line: the
// files that could not be read, then those that failed, counted from the
// verdicts in Lines.
std::string Warnings(const std::string& Lines) {
  size_t Unreadable = 0;
  size_t Failed = 0;
  for (size_t Start = 0; Start < Lines.size();) {
    const size_t End = Lines.find('\n', Start);
    const std::string Line = Lines.substr(Start, End - Start);
    const std::string Verdict = Line.substr(Line.rfind(": ") + 2);
    if (Verdict == "FAILED open or read")
      ++Unreadable;
    else if (Verdict.starts_with("FAILED"))
      ++Failed;
    Start = End + 1;
  }
  const auto Files = [](size_t Count) {
    return std::to_string(Count) + (Count == 1 ? " file" : " files");
  };
  std::string Text;
  if (Unreadable > 0) Text += "quenlo-check: WARNING: " + Files(Unreadable) + " could not be read\n";
  if (Failed > 0) Text += "quenlo-check: WARNING: " + Files(Failed) + " FAILED the check\n";
  return Text;
}

class CheckTest : public ::testing::Test {
 protected:
  // Writes a file to be checked, dated a day back so that any write by the
  // checker would show in its time as well as in its bytes.
  std::string Put(const std::string& Name, const std::string& Bytes) {
    const std::string Path = Dir.File(Name);
    WriteWholeFile(Path, Bytes);
    Watch(Path);
    return Path;
  }

  void Watch(const std::string& Path) {
    fs::last_write_time(PathOf(Path), fs::last_write_time(PathOf(Path)) - std::chrono::hours(24));
    Watched.push_back({Path, ReadWholeFile(Path), fs::last_write_time(PathOf(Path))});
  }

  void TearDown() override {
    for (const auto& File : Watched) {
      SCOPED_TRACE(File.Path);
      EXPECT_EQ(ReadWholeFile(File.Path), File.Bytes);
      EXPECT_EQ(fs::last_write_time(PathOf(File.Path)), File.Time);
    }
  }

  TRunResult Check(std::vector<std::string> Args, TRunOptions Options = {},
                   const std::string& Program = Checker) {
    Options.Args = std::move(Args);
    TRunResult Result = RunProgram(Program, Options);
#if defined(_WIN32)
    // Standard output is in text mode there: lines end in CR LF.
    std::erase(Result.Out, '\r');
    std::erase(Result.Err, '\r');
#endif
    return Result;
  }

  // Runs Program with -j 1, with the default (a thread per CPU) and with
  // -j 3, which splits files even on one CPU: the lines, the exit code and
  // the reasons on standard error (their figures aside) must agree.
  // Prepare runs before each.
  TRunResult CheckEveryWay(const std::string& Program, const std::vector<std::string>& Args,
                           const TRunOptions& Options = {},
                           const std::function<void()>& Prepare = [] {}) {
    Prepare();
    const TRunResult One = Check(WithJobs("1", Args), Options, Program);
    for (const char* Jobs : {"", "3"}) {
      SCOPED_TRACE(std::string("-j ") + Jobs);
      Prepare();
      const TRunResult Other = Check(WithJobs(Jobs, Args), Options, Program);
      EXPECT_EQ(Other.ExitCode, One.ExitCode);
      EXPECT_EQ(Other.Out, One.Out);
      EXPECT_EQ(WithoutFigures(Other.Err), WithoutFigures(One.Err)) << Other.Err;
    }
    return One;
  }

  TTempDir Dir;

 private:
  static std::vector<std::string> WithJobs(const std::string& Jobs,
                                           std::vector<std::string> Args) {
    if (!Jobs.empty()) Args.insert(Args.begin(), {"-j", Jobs});
    return Args;
  }

  // Each line up to a parenthesis: the counts of bytes read differ.
  static std::string WithoutFigures(const std::string& Err) {
    std::string Text;
    size_t Start = 0;
    while (Start < Err.size()) {
      const size_t End = std::min(Err.find('\n', Start), Err.size());
      const std::string_view Line(Err.data() + Start, End - Start);
      Text += std::string(Line.substr(0, Line.find(" (")));
      Text += '\n';
      Start = End + 1;
    }
    return Text;
  }

  struct TWatched {
    std::string Path;
    std::string Bytes;
    fs::file_time_type Time;
  };
  std::vector<TWatched> Watched;
};

// Sealed sizes around the 32 KiB read: the trailer inside one read, at its
// end, split across two, and a last read shorter than the trailer.
TEST_F(CheckTest, PassesSealedFilesOfEverySize) {
  const size_t ContentSizes[] = {0,     1,     9,     32763, 32764, 32765,
                                 32766, 32767, 32768, 65533, 200001};
  std::vector<std::string> Args;
  std::string Expected;
  for (size_t Size : ContentSizes) {
    const std::string Path =
        Put("ref-" + std::to_string(Size), Sealed(RandomBytes(Size, static_cast<uint32_t>(Size))));
    Args.push_back(Path);
    Expected += Path + ": OK\n";
  }
  // And files sealed by the sealer itself.
  for (size_t Size : {size_t{0}, size_t{32766}, size_t{100000}}) {
    const std::string Path = Dir.File("quenlo-" + std::to_string(Size));
    WriteWholeFile(Path, RandomBytes(Size, 7));
    TRunOptions Seal;
    Seal.Args = {Path};
    ASSERT_EQ(RunProgram(Sealer, Seal).ExitCode, 0);
    Watch(Path);
    Args.push_back(Path);
    Expected += Path + ": OK\n";
  }
  const TRunResult Result = Check(Args);
  EXPECT_EQ(Result.ExitCode, 0);
  EXPECT_EQ(Result.Out, Expected);
  EXPECT_EQ(Result.Err, "");
}

// A CRC-32 catches every single-bit error: all bits of a small file, and the
// bits around the read boundary of a larger one, trailer bytes included.
TEST_F(CheckTest, FailsOnEveryFlippedBit) {
  struct TSource {
    std::string Sealed;
    std::vector<size_t> Offsets;  // empty: every byte
  };
  const TSource Sources[] = {
      {Sealed("123456789"), {}},
      {Sealed(RandomBytes(32766, 8)), {0, 16383, 32765, 32766, 32767, 32768, 32769}},
  };
  std::vector<std::string> Args;
  std::string Expected;
  int Count = 0;
  for (const auto& Source : Sources) {
    std::vector<size_t> Offsets = Source.Offsets;
    for (size_t I = 0; Offsets.empty() && I < Source.Sealed.size(); ++I) Offsets.push_back(I);
    for (size_t Offset : Offsets)
      for (int Bit = 0; Bit < 8; ++Bit) {
        std::string Damaged = Source.Sealed;
        Damaged[Offset] = static_cast<char>(Damaged[Offset] ^ (1 << Bit));
        const std::string Path = Put("flip-" + std::to_string(Count++), Damaged);
        const std::string Line = ExpectedLine(Path, Damaged);
        ASSERT_NE(Line.find("FAILED (stored"), std::string::npos) << Line;
        Args.push_back(Path);
        Expected += Line;
      }
  }
  const TRunResult Result = Check(Args);
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_EQ(Result.Out, Expected);
  EXPECT_EQ(Result.Err, "quenlo-check: WARNING: " + std::to_string(Count) + " files FAILED the check\n");
}

TEST_F(CheckTest, FailsOnTruncatedAndShortFiles) {
  const std::string Whole = Sealed(RandomBytes(40000, 9));
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  const TCase Cases[] = {
      {"trailer cut by 1", Whole.substr(0, Whole.size() - 1)},
      {"trailer cut by 3", Whole.substr(0, Whole.size() - 3)},
      {"trailer gone", Whole.substr(0, Whole.size() - 4)},
      {"cut in mid-file", Whole.substr(0, 32770)},
      {"a byte appended", Whole + "x"},
      {"empty", ""},
      {"one byte", std::string(1, '\0')},
      {"three bytes", "abc"},
  };
  std::vector<std::string> Args;
  std::string Expected;
  int Count = 0;
  for (const auto& Case : Cases) {
    const std::string Path = Put("cut-" + std::to_string(Count++), Case.Bytes);
    Args.push_back(Path);
    Expected += ExpectedLine(Path, Case.Bytes);
  }
  const TRunResult Result = Check(Args);
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_EQ(Result.Out, Expected);
  EXPECT_NE(Result.Out.find("cut-7: FAILED (too short)\n"), std::string::npos);
  EXPECT_EQ(Result.Err, "quenlo-check: WARNING: 8 files FAILED the check\n");
}

// A file sealed twice is intact, and its line says so: what comes before
// its trailer is a sealed file itself.
TEST_F(CheckTest, TellsAFileSealedTwice) {
  std::string Damaged = Sealed("abc");
  Damaged[4] = static_cast<char>(Damaged[4] ^ 1);
  struct TCase {
    const char* Name;
    std::string Bytes;
    const char* Verdict;
  };
  const TCase Cases[] = {
      {"once", Sealed("abc"), "OK"},
      {"twice", Sealed(Sealed("abc")), "OK (sealed twice)"},
      {"three times", Sealed(Sealed(Sealed("abc"))), "OK (sealed twice)"},
      {"empty, once", Sealed(""), "OK"},
      {"empty, twice", Sealed(Sealed("")), "OK (sealed twice)"},
      {"damaged, then sealed", Sealed(Damaged), "OK"},
  };
  std::vector<std::string> Args;
  std::string Expected;
  for (const auto& Case : Cases) {
    Args.push_back(Put(Case.Name, Case.Bytes));
    Expected += Args.back() + ": " + Case.Verdict + "\n";
  }
  const TRunResult Result = Check(Args);
  EXPECT_EQ(Result.ExitCode, 0);
  EXPECT_EQ(Result.Out, Expected);
  EXPECT_EQ(Result.Err, "");
  Args.insert(Args.begin(), "-q");
  const TRunResult Quiet = Check(Args);
  EXPECT_EQ(Quiet.ExitCode, 0);
  EXPECT_EQ(Quiet.Out, "");
}

// --- Threads: the same verdict whatever their number --------------------

// The test build of the checker reads 8 KiB at a time and splits a file of
// 2 ranges or more into ranges of this many bytes, at most 6 of them.
constexpr size_t SmallRange = 3 * 8192 + 5;
const std::string SmallRanges = QUENLO_SMALL_RANGES_PROGRAM;

// Sizes around the split, the range and the read boundaries, with the
// trailer inside a range, at its end, or cut by it.
TEST_F(CheckTest, SameVerdictsAcrossRangeAndReadBoundaries) {
  constexpr size_t R = SmallRange;
  const size_t Sizes[] = {2 * R - 1, 2 * R,     2 * R + 1,    2 * R + 2, 2 * R + 3,
                          2 * R + 4, 2 * R + 5, 3 * R - 1,    3 * R,     3 * R + 8192,
                          3 * R + 8193, 6 * R,  6 * R + 1,    6 * R + 7, 10 * R + 3};
  std::vector<std::string> Args;
  std::string Expected;
  for (const size_t Size : Sizes) {
    const std::string Content = RandomBytes(Size - 4, static_cast<uint32_t>(Size));
    const std::string Good = Put("sealed-" + std::to_string(Size), Sealed(Content));
    Args.push_back(Good);
    Expected += Good + ": OK\n";
    // The same size, unsealed and sealed twice.
    const std::string Raw = RandomBytes(Size, static_cast<uint32_t>(Size + 1));
    Args.push_back(Put("raw-" + std::to_string(Size), Raw));
    Expected += ExpectedLine(Args.back(), Raw);
    const std::string Twice = Sealed(Sealed(Content.substr(4)));
    Args.push_back(Put("twice-" + std::to_string(Size), Twice));
    Expected += Args.back() + ": OK (sealed twice)\n";
  }
  const TRunResult Result = CheckEveryWay(SmallRanges, Args);
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_EQ(Result.Out, Expected);
  EXPECT_EQ(Result.Err, Warnings(Expected));
}

TEST_F(CheckTest, FlippedBitAtARangeBoundary) {
  constexpr size_t R = SmallRange;
  const std::string Whole = Sealed(RandomBytes(4 * R + 6, 12));
  std::vector<std::string> Args;
  std::string Expected;
  for (const size_t Offset : {R - 1, R, 2 * R - 1, 2 * R, 3 * R, 4 * R + 5, 4 * R + 6, 4 * R + 9}) {
    for (const int Bit : {0, 7}) {
      std::string Damaged = Whole;
      Damaged[Offset] = static_cast<char>(Damaged[Offset] ^ (1 << Bit));
      Args.push_back(Put("flip-" + std::to_string(Offset) + "-" + std::to_string(Bit), Damaged));
      Expected += ExpectedLine(Args.back(), Damaged);
    }
  }
  const TRunResult Result = CheckEveryWay(SmallRanges, Args);
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_EQ(Result.Out, Expected);
  EXPECT_EQ(std::count(Result.Out.begin(), Result.Out.end(), '\n'), 16);
}

// The program as shipped, on a file just past its split size (64 MiB): the
// last range holds one byte, and a bit flipped where the second range
// starts.
TEST_F(CheckTest, LargeFileInShippedRanges) {
  constexpr size_t Size = (size_t{64} << 20) + 1;
  const std::string Path = Dir.File("large");
  WriteWholeFile(Path, RandomBytes(Size - 4, 13));
  TRunOptions Seal;
  Seal.Args = {Path};
  ASSERT_EQ(RunProgram(Sealer, Seal).ExitCode, 0);
  const TRunResult Good = CheckEveryWay(Checker, {Path});
  EXPECT_EQ(Good.ExitCode, 0);
  EXPECT_EQ(Good.Out, Path + ": OK\n");
  std::string Bytes = ReadWholeFile(Path);
  ASSERT_EQ(Bytes.size(), Size);
  Bytes[size_t{32} << 20] ^= 0x10;
  WriteWholeFile(Path, Bytes);
  const TRunResult Bad = CheckEveryWay(Checker, {Path});
  EXPECT_EQ(Bad.ExitCode, 1);
  EXPECT_TRUE(Bad.Out.starts_with(Path + ": FAILED (stored 0x")) << Bad.Out;
}

#if !defined(_WIN32)
// Another process cuts or extends the file while it is read: its line is
// never OK, for the bytes read are not the file's.
TEST_F(CheckTest, FileThatChangesWhileChecked) {
  const std::string Bytes = Sealed(RandomBytes(5 * SmallRange, 14));
  const std::string Good = Put("good", Sealed("good"));
  for (const char* Change : {"truncate:49169", "append:more", "truncate:0"}) {
    SCOPED_TRACE(Change);
    const std::string Path = Dir.File("changing");
    TRunOptions Options;
    Options.Environment = {"LD_PRELOAD=" QUENLO_OTHER_WRITER_SHIM,
                           "ASAN_OPTIONS=verify_asan_link_order=0",
                           "QUENLO_TEST_WRITER_WHEN=read:16384",
                           std::string("QUENLO_TEST_WRITER_DO=") + Change};
    const TRunResult Result = CheckEveryWay(SmallRanges, {Path, Good}, Options,
                                            [&] { WriteWholeFile(Path, Bytes); });
    EXPECT_EQ(Result.ExitCode, 2);
    EXPECT_EQ(Result.Out, Path + ": FAILED open or read\n" + Good + ": OK\n");
    const std::string Start =
        "quenlo-check: " + Path + ": it changed while it was being checked (";
    EXPECT_EQ(Result.Err.substr(0, Start.size()), Start) << Result.Err;
  }
}

// A read error anywhere, at a range boundary or inside a range, whichever
// thread meets it. (The shim fails a read asking for the byte, whatever the
// file's size: the good file is smaller than the first offset.)
TEST_F(CheckTest, UnreadableRange) {
  const std::string Path = Put("bad-sector", Sealed(RandomBytes(5 * SmallRange, 15)));
  const std::string Good = Put("good", Sealed("good"));
  for (const size_t At : {SmallRange - 1, 2 * SmallRange, 3 * SmallRange + 100, 5 * SmallRange + 3}) {
    SCOPED_TRACE(At);
    TRunOptions Options;
    Options.Environment = {"LD_PRELOAD=" QUENLO_READ_FAIL_SHIM,
                           "ASAN_OPTIONS=verify_asan_link_order=0",
                           "QUENLO_TEST_READ_FAIL_AT=" + std::to_string(At)};
    const TRunResult Result = CheckEveryWay(SmallRanges, {Path, Good}, Options);
    EXPECT_EQ(Result.ExitCode, 2);
    EXPECT_EQ(Result.Out, Path + ": FAILED open or read\n" + Good + ": OK\n");
    EXPECT_EQ(Result.Err, "quenlo-check: " + Path + ": Input/output error\n" + Warnings(Result.Out));
  }
}

// Opening a FIFO never waits for a writer: one without a writer is read at
// once as empty, as is a device with nothing to give.
TEST_F(CheckTest, FifoWithoutAWriterIsDoneAtOnce) {
  const std::string Good = Put("good", Sealed("good"));
  const std::string Fifo = Dir.File("fifo");
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  const TRunResult Result = CheckEveryWay(Checker, {Good, Fifo, "/dev/null", Good});
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_EQ(Result.Out, Good + ": OK\n" + Fifo + ": FAILED (too short)\n" +
                            "/dev/null: FAILED (too short)\n" + Good + ": OK\n");
  EXPECT_EQ(Result.Err, "quenlo-check: WARNING: 2 files FAILED the check\n");
}

#if defined(__linux__)
// A reader's open breaks a write lease: it waits for the holder to let go,
// as any reader's does, and then checks the file.
TEST_F(CheckTest, WaitsForAWriteLeaseToBeBroken) {
  const std::string Good = Put("good", Sealed("good"));
  TLeaseHolder Holder(Good, F_WRLCK);
  if (!Holder.Failure().empty()) GTEST_SKIP() << "no write lease here: " << Holder.Failure();
  const TRunResult Result = Check({Good});
  EXPECT_TRUE(Holder.Broken());
  EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_EQ(Result.Out, Good + ": OK\n");
}
#endif

// A FIFO with a writer is read as a stream, to its end; the line of the file
// before it is out while the writer still writes.
TEST_F(CheckTest, FifoWithAWriterIsReadAsAStream) {
  const std::string Good = Put("good", Sealed("good"));
  const std::string Fifo = Dir.File("fifo");
  const std::string Content = Sealed(RandomBytes(100000, 16));
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  for (const char* Jobs : {"1", "2"}) {
    SCOPED_TRACE(Jobs);
    TRunOptions Options;
    Options.Args = {"-j", Jobs, Good, Fifo};
    Options.StdoutPath = Dir.File("out");
    WriteWholeFile(*Options.StdoutPath, "");  // read before the program opens it
    // Open for reading and writing, the FIFO has a writer from here on
    // without waiting for a reader.
    const int Writer = open(Fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(Writer, 0);
    ASSERT_EQ(write(Writer, Content.data(), 50000), 50000);
    TRunResult Result;
    std::jthread Checking([&] { Result = RunProgram(Checker, Options); });
    bool LineWasOut = false;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!LineWasOut && std::chrono::steady_clock::now() < Deadline) {
      LineWasOut = ReadWholeFile(*Options.StdoutPath) == Good + ": OK\n";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(write(Writer, Content.data() + 50000, Content.size() - 50000),
              static_cast<ssize_t>(Content.size() - 50000));
    close(Writer);
    Checking.join();
    EXPECT_TRUE(LineWasOut);
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_EQ(ReadWholeFile(*Options.StdoutPath), Good + ": OK\n" + Fifo + ": OK\n");
    EXPECT_EQ(Result.Err, "");
  }
}

// A stream is read in its turn, as with one thread, never beside another
// argument: the same FIFO named twice gives the first all the writer's bytes
// and the second, opened once they are read, nothing.
TEST_F(CheckTest, FifoNamedTwiceIsReadInTurn) {
  const std::string Fifo = Dir.File("fifo");
  const std::string Content = Sealed(RandomBytes(100000, 17));
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  for (const char* Jobs : {"1", "2", "3"}) {
    SCOPED_TRACE(Jobs);
    const int Writer = open(Fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(Writer, 0);
    ASSERT_EQ(write(Writer, Content.data(), 50000), 50000);
    TRunResult Result;
    std::jthread Checking([&] { Result = Check({"-j", Jobs, Fifo, Fifo}); });
    // Time for every thread to be waiting on the FIFO, then the rest in
    // small writes, which readers side by side would share.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (size_t At = 50000; At < Content.size(); At += 1000) {
      const size_t Count = std::min<size_t>(1000, Content.size() - At);
      ASSERT_EQ(write(Writer, Content.data() + At, Count), static_cast<ssize_t>(Count));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(Writer);
    Checking.join();
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_EQ(Result.Out, Fifo + ": OK\n" + Fifo + ": FAILED (too short)\n");
    EXPECT_EQ(Result.Err, "quenlo-check: WARNING: 1 file FAILED the check\n");
  }
}

// --- Limits: the same lines whatever the machine allows ------------------

#if defined(QUENLO_PROGRAM_HAS_ASAN)
constexpr bool AddressSanitizer = true;
#else
constexpr bool AddressSanitizer = false;
#endif

// Under a limit on processes no thread can be started: the main thread does
// the work, splits included, and the lines are those of -j 1.
TEST_F(CheckTest, NoThreadCanStart) {
  if (ProgramsRunEmulated()) GTEST_SKIP() << "qemu-user cannot start without a thread of its own";
  std::vector<std::string> Files;
  std::string Out;
  for (const size_t Size : {3 * SmallRange + 1, 5 * SmallRange, size_t{9}}) {
    Files.push_back(Put("sealed-" + std::to_string(Size), Sealed(RandomBytes(Size, 20))));
    Out += Files.back() + ": OK\n";
  }
  Files.push_back(Put("damaged", "damaged"));
  Out += ExpectedLine(Files.back(), "damaged");
  Files.push_back(Dir.File("missing"));
  Out += Files.back() + ": FAILED open or read\n";
  TRunOptions Options;
  Options.AsNobody = true;
  Options.ProcessLimit = 1;
  // LeakSanitizer's check at the exit starts a thread too.
  Options.Environment = {"ASAN_OPTIONS=detect_leaks=0"};
  TRunOptions Shell = Options;
  Shell.Args = {"-c", "/bin/true & wait"};
  ASSERT_NE(RunProgram("/bin/sh", Shell).ExitCode, 0) << "the limit does not hold";
  for (const char* Jobs : {"1", "2", "3", ""}) {
    SCOPED_TRACE(std::string("-j ") + Jobs);
    std::vector<std::string> Args = Files;
    if (*Jobs) Args.insert(Args.begin(), {"-j", Jobs});
    const TRunResult Result = Check(Args, Options, SmallRanges);
    EXPECT_EQ(Result.ExitCode, 2);
    EXPECT_EQ(Result.Out, Out);
    EXPECT_EQ(Result.Err, "quenlo-check: " + Files.back() + ": No such file or directory\n" +
                              "quenlo-check: WARNING: 1 file could not be read\n" +
                              "quenlo-check: WARNING: 1 file FAILED the check\n");
  }
}

// A file whose open finds no descriptor free while other files hold theirs
// is opened once they are closed: what fails for want of a descriptor is
// what fails checked alone, at any -j. With one descriptor free above 2 the
// file gets it, as the sealer's does; with none, every file fails.
TEST_F(CheckTest, DescriptorLimitChangesNoVerdict) {
  // The sanitizers' runtime cannot start with three descriptors, and
  // UndefinedBehaviorSanitizer checks the object of a virtual call through
  // a pipe of its own: short of two descriptors, it takes sound objects for
  // bad ones.
  if (AddressSanitizer) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  std::vector<std::string> Files;
  for (uint32_t I = 0; I < 24; ++I)
    Files.push_back(Put("sealed-" + std::to_string(I), Sealed(RandomBytes(4 * SmallRange + 97 * I, 30 + I))));
  struct TCase {
    uint64_t Limit;
    // The loader itself needs a descriptor: with a limit of 3, a closed
    // standard stream's.
    bool CloseStdin;
  };
  const TCase Cases[] = {{3, true}, {4, false}, {4, true}, {5, false}, {6, false}};
  for (const auto& Case : Cases) {
    const bool Room = Case.Limit > 3;
    std::string Out, Err;
    for (const auto& File : Files) {
      Out += File + (Room ? ": OK\n" : ": FAILED open or read\n");
      if (!Room) Err += "quenlo-check: " + File + ": Too many open files\n";
    }
    Err += Warnings(Out);
    for (const char* Jobs : {"1", "3", "8", ""}) {
      SCOPED_TRACE("limit " + std::to_string(Case.Limit) + (Case.CloseStdin ? ", stdin closed" : "") +
                   ", -j " + Jobs);
      std::vector<std::string> Args = Files;
      if (*Jobs) Args.insert(Args.begin(), {"-j", Jobs});
      TRunOptions Options;
      Options.OpenFileLimit = Case.Limit;
      Options.CloseStdin = Case.CloseStdin;
      const TRunResult Result = Check(Args, Options, SmallRanges);
      EXPECT_EQ(Result.ExitCode, Room ? 0 : 2);
      EXPECT_EQ(Result.Out, Out);
      EXPECT_EQ(Result.Err, Err);
    }
  }
}

// With standard input closed (and standard error), no file opened on
// another thread takes its descriptor for "-" to read: every "-" fails as
// it does alone, and every file is read whole. Slow opens and reads make
// the threads meet there.
TEST_F(CheckTest, ClosedStandardInputIsNeverAFile) {
  std::vector<std::string> Args{"-j", "8"};
  std::string Out, Err;
  for (uint32_t I = 0; I < 40; ++I) {
    Args.push_back(Put("sealed-" + std::to_string(I), Sealed(RandomBytes(20000, 40 + I))));
    Args.insert(Args.end(), {"-", "-"});
    Out += Args[Args.size() - 3] + ": OK\n-: FAILED open or read\n-: FAILED open or read\n";
    Err += "quenlo-check: -: Bad file descriptor\nquenlo-check: -: Bad file descriptor\n";
  }
  Err += "quenlo-check: WARNING: 80 files could not be read\n";
  for (const bool CloseStderr : {false, true}) {
    SCOPED_TRACE(CloseStderr ? "standard error closed too" : "standard input closed");
    TRunOptions Options;
    Options.CloseStdin = true;
    Options.CloseStderr = CloseStderr;
    Options.Environment = {"LD_PRELOAD=" QUENLO_SLOW_IO_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
                           "QUENLO_TEST_SLOW_IO_US=300"};
    const TRunResult Result = Check(Args, Options, SmallRanges);
    EXPECT_EQ(Result.ExitCode, 2);
    EXPECT_EQ(Result.Out, Out);
    EXPECT_EQ(Result.Err, CloseStderr ? "" : Err);
  }
}

// "-" first, read by the main thread while the workers open the other
// files: what stands in for the closed standard input must be in place
// before any of them starts, or for a moment descriptor 0 is a pipe whose
// writer is still open and the read of "-" waits for ever. That moment came
// about once in 250 runs, so there are thousands, several at once; a run
// that hangs is ended after two minutes (exit code -1).
TEST_F(CheckTest, ClosedStandardInputReadFirstNeverHangs) {
  const std::string File = Put("sealed", Sealed("123456789"));
  const std::vector<std::string> Args{"-j", "8", "-", File, File, File, File};
  std::string Out = "-: FAILED open or read\n";
  for (int I = 0; I < 4; ++I) Out += File + ": OK\n";
  const std::string Err =
      "quenlo-check: -: Bad file descriptor\nquenlo-check: WARNING: 1 file could not be read\n";
  // Each run costs ten times more under the sanitizers, a hundred under
  // qemu-user: there the release build's runs stand for the count.
  const int Runs = ProgramsRunEmulated() ? 100 : AddressSanitizer ? 250 : 2000;
  std::atomic<int> Next{0};
  std::mutex Lock;
  std::vector<std::string> Wrong;
  const auto Run = [&] {
    TRunOptions Options;
    Options.CloseStdin = true;
    while (Next.fetch_add(1) < Runs) {
      const TRunResult Result = Check(Args, Options);
      if (Result.ExitCode == 2 && Result.Out == Out && Result.Err == Err) continue;
      const std::lock_guard Guard(Lock);
      Wrong.push_back("exit code " + std::to_string(Result.ExitCode) + "\n" + Result.Out + Result.Err);
    }
  };
  std::vector<std::thread> Threads;
  for (int I = 0; I < 8; ++I) Threads.emplace_back(Run);
  for (auto& Thread : Threads) Thread.join();
  EXPECT_EQ(Wrong.size(), 0u) << "of " << Runs << " runs; the first:\n" << (Wrong.empty() ? "" : Wrong[0]);
}

// A name of a closed standard stream leads to what stands in for it: it
// fails as "-" does, not as an empty file. /dev/null named as such is still
// an empty file.
TEST_F(CheckTest, NameOfAClosedStandardStreamFails) {
  const std::string Good = Put("good", Sealed("good"));
  const auto Closed = [](const std::string& Name) {
    return "quenlo-check: " + Name + ": Bad file descriptor\n";
  };
  {
    SCOPED_TRACE("standard input closed");
    TRunOptions Options;
    Options.CloseStdin = true;
    std::vector<std::string> Args{Good};
    std::string Out = Good + ": OK\n", Err;
    for (const char* Name : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"}) {
      Args.insert(Args.end(), {Name, Good});
      Out += std::string(Name) + ": FAILED open or read\n" + Good + ": OK\n";
      Err += Closed(Name);
    }
    Args.push_back("/dev/null");
    Out += "/dev/null: FAILED (too short)\n";
    Err += "quenlo-check: WARNING: 3 files could not be read\n"
           "quenlo-check: WARNING: 1 file FAILED the check\n";
    const TRunResult Result = CheckEveryWay(Checker, Args, Options);
    EXPECT_EQ(Result.ExitCode, 2);
    EXPECT_EQ(Result.Out, Out);
    EXPECT_EQ(Result.Err, Err);
  }
  for (const char* Name : {"/dev/stdout", "/dev/fd/1"}) {
    SCOPED_TRACE(std::string("standard output closed, ") + Name);
    TRunOptions Options;
    Options.Stdout = TStdout::Closed;
    const TRunResult Result = CheckEveryWay(Checker, {Name, Good}, Options);
    EXPECT_EQ(Result.ExitCode, 2);
    EXPECT_EQ(Result.Err, Closed(Name) + Closed("standard output"));
  }
}
#endif

// --- What cannot be read ------------------------------------------------

// Files that cannot be read are named on standard error with the OS's reason
// and get a FAILED line in their place, quiet or not; they do not stop the
// others and win over a failed file in the exit code.
TEST_F(CheckTest, ExitCodeAndTheFilesAfterAnUnreadableOne) {
  const std::string Good = Put("good", Sealed("good"));
  const std::string Bad = Put("bad", "bad\x01\x02\x03\x04");
  const std::string Missing = Dir.File("missing");
  struct TUnreadable {
    std::string Path;
    std::string Reason;
  };
  const TUnreadable NoSuchFile{Missing, "No such file or directory"};
  const TUnreadable Directory{Dir.Path(), "Is a directory"};
  struct TCase {
    const char* Name;
    std::vector<std::string> Files;
    std::vector<TUnreadable> Unreadable;
    int ExitCode;
  };
  const TCase Cases[] = {
      {"all good", {Good, Good}, {}, 0},
      {"one failed", {Good, Bad, Good}, {}, 1},
      {"missing file", {Good, Missing, Bad, Good}, {NoSuchFile}, 2},
      {"missing file first", {Missing, Good}, {NoSuchFile}, 2},
      {"directory", {Dir.Path(), Good}, {Directory}, 2},
#if !defined(_WIN32)
      // Opens as a regular file, then the first read fails.
      {"read error", {"/proc/self/mem", Good}, {{"/proc/self/mem", "Input/output error"}}, 2},
#endif
  };
  for (const auto& Case : Cases) {
    for (const bool Quiet : {false, true}) {
      SCOPED_TRACE(std::string(Case.Name) + (Quiet ? ", quiet" : ""));
      std::string Expected;
      for (const auto& File : Case.Files) {
        const std::string Line = File == Good || File == Bad
                                     ? ExpectedLine(File, ReadWholeFile(File))
                                     : File + ": FAILED open or read\n";
        if (!Quiet || !Line.ends_with(": OK\n")) Expected += Line;
      }
      std::vector<std::string> Args = Case.Files;
      if (Quiet) Args.insert(Args.begin(), "-q");
      const TRunResult Result = Check(Args);
      EXPECT_EQ(Result.ExitCode, Case.ExitCode);
      EXPECT_EQ(Result.Out, Expected);
      std::string Err = Result.Err;
      for (const auto& File : Case.Unreadable) {
        const std::string Start = "quenlo-check: " + File.Path + ": ";
        ASSERT_EQ(Err.substr(0, Start.size()), Start) << Result.Err;
        const size_t End = Err.find('\n');
        EXPECT_EQ(Err.substr(Start.size(), End - Start.size()), File.Reason);
        Err.erase(0, End + 1);
      }
      EXPECT_EQ(Err, Warnings(Expected)) << Result.Err;
    }
  }
}

// The checker asks for nothing but reading, and takes no lock: a sealer or
// any writer holding the file open does not keep it from being checked,
// whole or in ranges (on Windows each read through a handle of its own).
TEST_F(CheckTest, ChecksAFileHeldOpenByAnotherProcess) {
  const std::string Path = Put("held", Sealed(RandomBytes(5 * SmallRange, 10)));
#if defined(_WIN32)
  for (DWORD Share : {DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
    SCOPED_TRACE(Share);
    const HANDLE Held = CreateFileA(Path.c_str(), GENERIC_READ | GENERIC_WRITE, Share,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(Held, INVALID_HANDLE_VALUE);
    const TRunResult Result = CheckEveryWay(SmallRanges, {Path});
    CloseHandle(Held);
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_EQ(Result.Out, Path + ": OK\n");
    EXPECT_EQ(Result.Err, "");
  }
#else
  // Open for writing with the exclusive lock the sealer takes.
  const int Held = open(Path.c_str(), O_RDWR);
  ASSERT_GE(Held, 0);
  ASSERT_EQ(flock(Held, LOCK_EX | LOCK_NB), 0);
  const TRunResult Result = CheckEveryWay(SmallRanges, {Path});
  close(Held);
  EXPECT_EQ(Result.ExitCode, 0);
  EXPECT_EQ(Result.Out, Path + ": OK\n");
  EXPECT_EQ(Result.Err, "");
#endif
}

#if !defined(_WIN32)
TEST_F(CheckTest, NeedsReadPermissionOnly) {
  const std::string ReadOnly = Put("read-only", Sealed("r"));
  chmod(ReadOnly.c_str(), 0444);
  const std::string WriteOnly = Put("write-only", Sealed("w"));
  chmod(WriteOnly.c_str(), 0200);
  TRunOptions Options;
  Options.AsNobody = true;
  const TRunResult Result = Check({ReadOnly, WriteOnly}, Options);
  EXPECT_EQ(Result.ExitCode, 2);
  EXPECT_EQ(Result.Out, ReadOnly + ": OK\n" + WriteOnly + ": FAILED open or read\n");
  EXPECT_EQ(Result.Err, "quenlo-check: " + WriteOnly + ": Permission denied\n" +
                            "quenlo-check: WARNING: 1 file could not be read\n");
}

TEST_F(CheckTest, FailedStandardOutputEndsWithExitCodeTwo) {
  const std::string Path = Put("good", Sealed("good"));
  struct TCase {
    const char* Name;
    TStdout Stdout;
    const char* Reason;
  };
  const TCase Cases[] = {
      {"full", TStdout::DevFull, "No space left on device"},
      {"closed", TStdout::Closed, "Bad file descriptor"},
      // Not killed by SIGPIPE.
      {"reader gone", TStdout::BrokenPipe, "Broken pipe"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TRunOptions Options;
    Options.Stdout = Case.Stdout;
    const TRunResult Result = Check({Path, Path}, Options);
    EXPECT_EQ(Result.ExitCode, 2);
    EXPECT_EQ(Result.Err, std::string("quenlo-check: standard output: ") + Case.Reason + "\n");
  }
}
#endif

// A name that holds a line break could fake a line of its own: such names,
// and on POSIX names with a backslash, are escaped as coreutils does, with a
// backslash before the line, and so is the name in the message.
TEST_F(CheckTest, EscapesNamesThatCouldFakeALine) {
#if defined(_WIN32)
  // Windows has no such names, and its directory separator is no reason to
  // escape; once escaping, it is doubled like any backslash.
  std::string EscapedDir;
  for (const char Char : Dir.Path()) EscapedDir += Char == '\\' ? "\\\\" : std::string(1, Char);
#else
  const std::string EscapedDir = Dir.Path();
  const std::string Fake = "not sealed";
  const std::string Faker = Put("data.bin: OK\nx", Fake);
  const std::string Back = Put("back\\slash", Sealed("b"));
  const std::string Return = Put("carriage\rreturn", Sealed("r"));
#endif
  const std::string Missing = Dir.File("gone\nmissing: OK");
  const std::string Escaped = "\\" + EscapedDir + "/gone\\nmissing: OK";
  std::vector<std::string> Args;
  std::string Expected;
#if !defined(_WIN32)
  Args = {Faker, Back, Return};
  Expected = "\\";
  Expected += ExpectedLine(Dir.Path() + "/data.bin: OK\\nx", Fake) + "\\" + Dir.Path() +
             "/back\\\\slash: OK\n" + "\\" + Dir.Path() + "/carriage\\rreturn: OK\n";
  ASSERT_NE(Expected.find("FAILED (stored"), std::string::npos);
#endif
  Args.push_back(Missing);
  Expected += Escaped + ": FAILED open or read\n";
  const TRunResult Result = Check(Args);
  EXPECT_EQ(Result.ExitCode, 2);
  EXPECT_EQ(Result.Out, Expected);
  const std::string Start = "quenlo-check: " + Escaped + ": ";
  EXPECT_EQ(Result.Err.substr(0, Start.size()), Start) << Result.Err;
  EXPECT_EQ(Result.Err.substr(Result.Err.find('\n') + 1), Warnings(Expected)) << Result.Err;
}

#if !defined(_WIN32)
// Terminal escape codes in a name would paint over the lines before it, and a
// C1 or Unicode line break would end the line for some readers: every control
// character is escaped, and each line reads back as its own name.
TEST_F(CheckTest, ControlCharactersInNamesAreEscaped) {
  const std::string Unsealed = Put("data.bin", "not sealed");
  const std::string Painter = "zz.bin\x1B[2K\x1B[A\x1B[2K\x1B[Gdata.bin";
  const std::string NextLine = "next\xC2\x85line\xE2\x80\xA8.bin";
  const std::string Args[] = {Unsealed, Put(Painter, Sealed("p")), Put(NextLine, Sealed("n"))};
  const TRunResult Result = Check({Args[0], Args[1], Args[2]});
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_EQ(Result.Out,
            ExpectedLine(Unsealed, "not sealed") + "\\" + Dir.Path() +
                "/zz.bin\\x1B[2K\\x1B[A\\x1B[2K\\x1B[Gdata.bin: OK\n" + "\\" + Dir.Path() +
                "/next\\xC2\\x85line\\xE2\\x80\\xA8.bin: OK\n");
  const std::vector<std::string> Lines = UnicodeLines(Result.Out);
  ASSERT_EQ(Lines.size(), 3u) << Result.Out;
  for (size_t Index = 0; Index < 3; ++Index)
    EXPECT_EQ(ReadPrintedName(Lines[Index].substr(0, Lines[Index].rfind(": "))), Args[Index]);
}
#endif

// --- Standard input and options -----------------------------------------

TEST_F(CheckTest, DashReadsStandardInput) {
  const std::string Good = Sealed(RandomBytes(70000, 11));
  const std::string Bad = "abc" + Sealed("def");
  const std::string File = Put("file", Sealed("file"));
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    std::optional<std::string> Input;
    std::string Out;
    int ExitCode;
  };
  const TCase Cases[] = {
      {"sealed", {"-"}, Good, "-: OK\n", 0},
      {"damaged", {"-"}, Bad, ExpectedLine("-", Bad), 1},
      {"empty", {"-"}, "", "-: FAILED (too short)\n", 1},
      {"among files", {File, "-", File}, Good, File + ": OK\n-: OK\n" + File + ": OK\n", 0},
      // Everything was read the first time.
      {"twice", {"-", "-"}, Good, "-: OK\n-: FAILED (too short)\n", 1},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TRunOptions Options;
    Options.Input = Case.Input;
    const TRunResult Result = Check(Case.Args, Options);
    EXPECT_EQ(Result.ExitCode, Case.ExitCode);
    EXPECT_EQ(Result.Out, Case.Out);
    EXPECT_EQ(Result.Err, Warnings(Case.Out));
  }
}

TEST_F(CheckTest, Options) {
  Put("good", Sealed("good"));
  const std::string Bad = "bad\x01\x02\x03\x04";
  Put("bad", Bad);
  Put("-q", Sealed("q"));
  Put("--help", Sealed("h"));
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    int ExitCode;
    std::string Out;  // a prefix when it ends in "..."
    std::string Err;
  };
  const std::string Usage = "Try 'quenlo-check --help'.\n";
  const TCase Cases[] = {
      {"quiet", {"-q", "good", "bad", "good"}, 1, ExpectedLine("bad", Bad),
       "quenlo-check: WARNING: 1 file FAILED the check\n"},
      {"quiet, long, after the files", {"good", "--quiet"}, 0, "", ""},
      {"-- ends the options", {"--", "-q", "--help"}, 0, "-q: OK\n--help: OK\n", ""},
      {"help", {"good", "--help"}, 0, "Usage: quenlo-check [OPTION]... FILE...\n...", ""},
      {"version", {"--version"}, 0, "quenlo-check " QUENLO_VERSION "\n", ""},
      {"unknown option checks nothing", {"good", "-x"}, 2, "",
       "quenlo-check: unknown option '-x'\n" + Usage},
      {"no file", {"-q"}, 2, "", "quenlo-check: no FILE given\n" + Usage},
      {"unknown option escaped like a name", {"-x\ndata.bin: OK"}, 2, "",
       "quenlo-check: unknown option '\\-x\\ndata.bin: OK'\n" + Usage},
      {"-j N", {"-j", "2", "good", "-j1", "good"}, 0, "good: OK\ngood: OK\n", ""},
      {"-j 1024", {"-j", "1024", "good"}, 0, "good: OK\n", ""},
      {"-j 0", {"-j", "0", "good"}, 2, "",
       "quenlo-check: invalid number of threads '0' (1 to 1024)\n" + Usage},
      {"-j 1025", {"-j1025", "good"}, 2, "",
       "quenlo-check: invalid number of threads '1025' (1 to 1024)\n" + Usage},
      {"-j with no count", {"good", "-j"}, 2, "",
       "quenlo-check: option '-j' needs a number of threads (1 to 1024)\n" + Usage},
      {"-j x", {"-jx", "good"}, 2, "",
       "quenlo-check: invalid number of threads 'x' (1 to 1024)\n" + Usage},
      {"--no-progress", {"--no-progress", "good"}, 0, "good: OK\n", ""},
  };
  // The options that look like file names are only found relative to Dir.
  const fs::path Before = fs::current_path();
  fs::current_path(PathOf(Dir.Path()));
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TRunResult Result = Check(Case.Args);
    EXPECT_EQ(Result.ExitCode, Case.ExitCode);
    if (Case.Out.ends_with("..."))
      EXPECT_TRUE(Result.Out.starts_with(Case.Out.substr(0, Case.Out.size() - 3))) << Result.Out;
    else
      EXPECT_EQ(Result.Out, Case.Out);
    EXPECT_EQ(Result.Err, Case.Err);
  }
  fs::current_path(Before);
  // The help names every option above, the range of -j and its default,
  // and each cause of exit code 2.
  const std::string Help = Check({"--help"}).Out;
  for (const char* Named : {"-q, --quiet", "-j N, -jN", "1 to 1024", "CPU the process may use",
                            "--no-progress", "--pause", "--help", "--version", "  --  ",
                            "an option was wrong",
                            "no FILE was given", "output could not be written"})
    EXPECT_NE(Help.find(Named), std::string::npos) << Named;
}

// After the last line, standard error counts what did not pass, in
// sha256sum's words and order (what could not be read first), quiet or
// not; nothing when every file passed, sealed twice or not.
TEST_F(CheckTest, ClosingSummaryCountsWhatDidNotPass) {
  const std::string Good = Put("good", Sealed("good"));
  const std::string Twice = Put("twice", Sealed(Sealed("twice")));
  const std::string Bad = Put("bad", "bad\x01\x02\x03\x04");
  const std::string Short = Put("short", "abc");
  const std::string Missing = Dir.File("missing");
  const std::string NoSuchFile = "quenlo-check: " + Missing + ": No such file or directory\n";
  const std::string Warning = "quenlo-check: WARNING: ";
  struct TCase {
    const char* Name;
    std::vector<std::string> Files;
    int ExitCode;
    std::string Err;
  };
  const TCase Cases[] = {
      {"all OK", {Good, Twice, Good}, 0, ""},
      {"one failed", {Good, Bad}, 1, Warning + "1 file FAILED the check\n"},
      {"three failed", {Bad, Short, Good, Bad}, 1, Warning + "3 files FAILED the check\n"},
      {"one unreadable", {Missing, Good}, 2, NoSuchFile + Warning + "1 file could not be read\n"},
      {"both kinds", {Bad, Missing, Short, Missing}, 2,
       NoSuchFile + NoSuchFile + Warning + "2 files could not be read\n" + Warning +
           "2 files FAILED the check\n"},
  };
  for (const auto& Case : Cases) {
    for (const bool Quiet : {false, true}) {
      SCOPED_TRACE(std::string(Case.Name) + (Quiet ? ", quiet" : ""));
      std::vector<std::string> Args = Case.Files;
      if (Quiet) Args.insert(Args.begin(), "-q");
      const TRunResult Result = Check(Args);
      EXPECT_EQ(Result.ExitCode, Case.ExitCode);
      EXPECT_EQ(Result.Err, Case.Err);
    }
  }
}

// --pause, and a run given files only (as a drop on the program in Explorer
// is), hold only a console window made for the program: with standard
// streams that are files or pipes, as in every script, they read nothing
// and change no byte of the output, nor the exit code.
TEST_F(CheckTest, PauseChangesNothingOffItsOwnConsole) {
  const std::string Good = Put("good", Sealed("good"));
  const std::string Bad = Put("bad", "bad\x01\x02\x03\x04");
  const std::string Missing = Dir.File("missing");
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::string> Plain;  // the same run, never held
  };
  const TCase Cases[] = {
      {"--pause first", {"--pause", Good, Bad, Missing}, {"--no-progress", Good, Bad, Missing}},
      {"--pause last", {Good, "--pause"}, {"--no-progress", Good}},
      {"files only", {Good, Bad}, {"--no-progress", Good, Bad}},
      {"no file", {"--pause"}, {"--no-progress"}},
      {"nothing", {}, {"--no-progress"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TRunOptions Options;
    Options.Input = "\n\n";
    const TRunResult Plain = Check(Case.Plain, Options);
    const TRunResult Result = Check(Case.Args, Options);
    EXPECT_EQ(Result.ExitCode, Plain.ExitCode);
    EXPECT_EQ(Result.Out, Plain.Out);
    EXPECT_EQ(Result.Err, Plain.Err);
    EXPECT_EQ(Result.InputConsumed, 0u);
  }
}

// --- Names ---------------------------------------------------------------

// Names in several scripts, and lookalikes beside the ASCII names they
// resemble: each file gets its own verdict, under the name as given.
TEST_F(CheckTest, NamesInEveryScriptAsGiven) {
  struct TCase {
    const char* Name;
    bool Sealed;
  };
  const TCase Cases[] = {
      {"日本.bin", true},
      {"Привет.bin", false},
      {"Ελληνικά.bin", true},
      {"emoji-😀.bin", false},
      {"Crème brûlée – naïve.bin", true},
      {"café.bin", true},
      {"cafe\xCC\x81.bin", false},  // e and a combining acute accent
      {"file.bin", true},
      {"ｆｉｌｅ.bin", false},
      {"my", true},
      {"my＂ file.bin", false},
  };
  std::vector<std::string> Args;
  std::string Expected;
  for (const auto& Case : Cases) {
    const std::string Content = RandomBytes(50, static_cast<uint32_t>(Args.size()));
    const std::string Bytes = Case.Sealed ? Sealed(Content) : Content;
    const std::string Path = Put(Case.Name, Bytes);
    Args.push_back(Path);
    Expected += ExpectedLine(Path, Bytes);
  }
  const TRunResult Result = Check(Args);
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_EQ(Result.Out, Expected);
  EXPECT_EQ(Result.Err, Warnings(Expected));
}

// Past the 260 characters of MAX_PATH on Windows; nothing special elsewhere.
TEST_F(CheckTest, PathLongerThan300Characters) {
  const std::string Folder = std::string(100, 'd') + "/" + std::string(100, 'e') + "/" +
                             std::string(100, 'f');
  ASSERT_TRUE(fs::create_directories(PathOf(Dir.File(Folder))));
  const std::string Good = Put(Folder + "/good-файл", Sealed("good"));
  const std::string Bad = Put(Folder + "/bad", "bad\x01\x02\x03\x04");
  ASSERT_GT(Good.size(), 300u);
  const TRunResult Result = Check({Good, Bad, Dir.File(Folder + "/missing")});
  EXPECT_EQ(Result.ExitCode, 2);
  EXPECT_EQ(Result.Out, ExpectedLine(Good, Sealed("good")) + ExpectedLine(Bad, "bad\x01\x02\x03\x04") +
                            Dir.File(Folder + "/missing") + ": FAILED open or read\n");
  EXPECT_EQ(Result.Err, "quenlo-check: " + Dir.File(Folder + "/missing") + ": No such file or directory\n" +
                            Warnings(Result.Out));
}

#if defined(_WIN32)
// cmd.exe leaves wildcards to the program, which matches them against the
// real names: case aside, never a lookalike or a short 8.3 name, and files
// only, as cmd.exe's for does.
TEST_F(CheckTest, ExpandsWildcardsOnWindows) {
  ASSERT_TRUE(fs::create_directory(PathOf(Dir.File("sub"))));
  ASSERT_TRUE(fs::create_directory(PathOf(Dir.File("sub.d"))));
  Put("file.bin", Sealed("file"));
  Put("ｆｉｌｅ.bin", "unsealed lookalike");
  Put("emoji-😀.bin", Sealed("emoji"));
  Put("Other.BIN", Sealed("other"));
  Put("notes.txt", "not sealed");
  Put("sub/a.bin", Sealed("a"));
  Put("long-name.binary", "its short name ends in .BIN");
  Put("plain", Sealed("no extension"));
  // Upper-cased UTF-16 code units: digits are not numbers, '_' follows the
  // capitals, a surrogate pair comes before a fullwidth letter.
  ASSERT_TRUE(fs::create_directory(PathOf(Dir.File("order"))));
  for (const char* Name : {"x9.dat", "_a.dat", "yａ.dat", "Z.dat", "y😀.dat", "x10.dat"})
    Put(std::string("order/") + Name, Sealed(Name));
  const std::string Lookalike = ExpectedLine("ｆｉｌｅ.bin", "unsealed lookalike");
  struct TCase {
    const char* Tail;
    int ExitCode;
    std::string Out;
    std::string Err;
  };
  const TCase Cases[] = {
      {" *.bin", 1,
       "emoji-😀.bin: OK\nfile.bin: OK\nOther.BIN: OK\n" + Lookalike, ""},
      {" f*", 0, "file.bin: OK\n", ""},
      {" ｆ*", 1, Lookalike, ""},
      {" emoji-?.bin", 0, "emoji-😀.bin: OK\n", ""},
      {" pl*.*", 0, "plain: OK\n", ""},
      {" *.*", 1,
       "emoji-😀.bin: OK\nfile.bin: OK\n" +
           ExpectedLine("long-name.binary", "its short name ends in .BIN") +
           ExpectedLine("notes.txt", "not sealed") + "Other.BIN: OK\nplain: OK\n" + Lookalike,
       ""},
      {" su*", 2, "su*: FAILED open or read\n", "quenlo-check: su*: "},
      {" sub.d", 2, "sub.d: FAILED open or read\n", "quenlo-check: sub.d: Is a directory\n"},
      {" *.BIN -q", 1, Lookalike, ""},
      {" sub\\*.bin sub/?.bin", 0, "sub\\a.bin: OK\nsub/a.bin: OK\n", ""},
      {" \"*.txt\"", 1, ExpectedLine("notes.txt", "not sealed"), ""},
      {" *.none file.bin", 2, "*.none: FAILED open or read\nfile.bin: OK\n",
       "quenlo-check: *.none: Invalid argument\n"},
      {" order\\*", 0,
       "order\\x10.dat: OK\norder\\x9.dat: OK\norder\\y😀.dat: OK\norder\\yａ.dat: OK\n"
       "order\\Z.dat: OK\norder\\_a.dat: OK\n",
       ""},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Tail);
    TRunOptions Options;
    Options.CommandTail = Case.Tail;
    Options.WorkingDirectory = Dir.Path();
    const TRunResult Result = Check({}, Options);
    EXPECT_EQ(Result.ExitCode, Case.ExitCode);
    EXPECT_EQ(Result.Out, Case.Out);
    EXPECT_EQ(Result.Err.substr(0, Case.Err.size()), Case.Err) << Result.Err;
    EXPECT_TRUE(Result.Err.ends_with(Warnings(Case.Out))) << Result.Err;
    if (Case.Err.empty()) {
      EXPECT_EQ(Result.Err, Warnings(Case.Out));
    }
  }
}
#endif

}  // namespace

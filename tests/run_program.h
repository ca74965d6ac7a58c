// SPDX-License-Identifier: MIT
// Runs a built program as a child process for the end-to-end tests.
#ifndef QUENLO_TESTS_RUN_PROGRAM_H
#define QUENLO_TESTS_RUN_PROGRAM_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

enum class TStdout {
  Capture,     // a regular file, read back into TRunResult::Out
  Closed,      // descriptor closed in the child
  DevFull,     // every write fails with "no space"
  BrokenPipe,  // a pipe whose reader has already gone
};

struct TRunOptions {
  std::vector<std::string> Args;       // after the program name
  std::optional<std::string> Input;    // standard input; none: /dev/null
  bool CloseStdin = false;
  bool CloseStderr = false;
  TStdout Stdout = TStdout::Capture;
  // POSIX only.
  std::optional<uint64_t> FileSizeLimit;  // RLIMIT_FSIZE in the child
  // RLIMIT_NOFILE in the child, which then also closes whatever it
  // inherited above descriptor 2, so that only the limit counts.
  std::optional<uint64_t> OpenFileLimit;
  bool AsNobody = false;                  // drop root to the "nobody" user
  // RLIMIT_NPROC in the child (root ignores it: pair with AsNobody). Set
  // after the drop, so that the exec is not refused for the processes that
  // user already has, as it would be had the limit been below their count
  // when the user changed.
  std::optional<uint64_t> ProcessLimit;
  // Join the mount, network and host-name namespaces of this process first.
  int NamespacesOf = 0;
  std::vector<std::string> Environment;   // NAME=VALUE added for the child
  std::optional<std::string> WorkingDirectory;  // the child's; none: ours
  // POSIX only: TStdout::Capture goes to this file, which the test may read
  // while the program runs; none: a scratch file.
  std::optional<std::string> StdoutPath;
  // Windows only: the whole command line after the program name, verbatim.
  std::optional<std::string> CommandTail;
};

// Paths and arguments in the tests are UTF-8 on every host; on Windows the
// harness hands them over in UTF-16.
struct TRunResult {
  int ExitCode = -1;  // -1: killed by a signal or timed out
  std::string Out;
  std::string Err;
  uint64_t InputConsumed = 0;  // bytes of Input the child read
};

TRunResult RunProgram(const std::string& Program, const TRunOptions& Options);

// POSIX, in a child process: replaces it with Program, given Args and the
// Environment additions (NAME=VALUE). In a cross build a program the kernel
// cannot start runs under the build's emulator. Returns only on failure.
void ExecProgram(const std::string& Program, const std::vector<std::string>& Args,
                 const std::vector<std::string>& Environment = {});

// Whether the programs under test run under a cross build's emulator.
bool ProgramsRunEmulated();

// A fresh directory, removed with its contents at the end of the scope.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return Path_; }
  std::string File(const std::string& Name) const { return Path_ + "/" + Name; }

 private:
  std::string Path_;
};

// A UTF-8 path as std::filesystem takes it.
std::filesystem::path PathOf(const std::string& Utf8);

std::string ReadWholeFile(const std::string& Path);
// Count bytes that are the same for the same Seed on every run and host.
std::string RandomBytes(size_t Count, uint32_t Seed);
void WriteWholeFile(const std::string& Path, const std::string& Bytes);

#endif  // QUENLO_TESTS_RUN_PROGRAM_H

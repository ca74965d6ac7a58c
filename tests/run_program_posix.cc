// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "run_program.h"

namespace {

[[noreturn]] void Fail(const std::string& What) {
  throw std::runtime_error(What + ": " + std::strerror(errno));
}

// Keeps the harness's own descriptors clear of 0 to 2: a test runner started
// with a standard stream closed would otherwise get one of them back, and
// dup2 onto itself would leave it close-on-exec.
int AboveStdio(int Fd) {
  if (Fd < 0 || Fd > STDERR_FILENO) return Fd;
  const int High = fcntl(Fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(Fd);
  return High;
}

int OpenTemp(const std::string& Dir, const char* Name) {
  std::string Path = Dir + "/" + Name;
  int Fd = AboveStdio(open(Path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (Fd < 0) Fail("open " + Path);
  return Fd;
}

std::string ReadFd(int Fd) {
  std::string Bytes;
  char Buffer[4096];
  lseek(Fd, 0, SEEK_SET);
  ssize_t Count;
  while ((Count = read(Fd, Buffer, sizeof Buffer)) > 0)
    Bytes.append(Buffer, static_cast<size_t>(Count));
  return Bytes;
}

// In the child: put Fd on Target, or close Target when Fd is negative.
void Place(int Fd, int Target) {
  if (Fd < 0) {
    close(Target);
  } else if (dup2(Fd, Target) < 0) {
    _exit(126);
  }
}

// Words between quotes, from the build: the emulator that runs this test in
// a cross build, which must also run the programs under test.
const std::vector<std::string> EmulatorWords{
#ifdef QUENLO_TEST_EMULATOR
    QUENLO_TEST_EMULATOR
#endif
};

std::vector<char*> Pointers(std::vector<std::string>& Words) {
  std::vector<char*> Result;
  for (auto& Word : Words) Result.push_back(Word.data());
  Result.push_back(nullptr);
  return Result;
}

}  // namespace

bool ProgramsRunEmulated() { return !EmulatorWords.empty(); }

void ExecProgram(const std::string& Program, const std::vector<std::string>& Args,
                 const std::vector<std::string>& Environment) {
  std::vector<std::string> Words{Program};
  Words.insert(Words.end(), Args.begin(), Args.end());
  // An addition replaces what this process has under its name.
  std::vector<std::string> Env(Environment);
  for (char** Pair = environ; *Pair != nullptr; ++Pair) {
    const std::string_view Name(*Pair, std::strcspn(*Pair, "="));
    if (std::none_of(Environment.begin(), Environment.end(), [&](const std::string& Added) {
          return Added.size() > Name.size() && Added.compare(0, Name.size(), Name) == 0 &&
                 Added[Name.size()] == '=';
        }))
      Env.emplace_back(*Pair);
  }
  std::vector<char*> Argv = Pointers(Words), Envp = Pointers(Env);
  execve(Program.c_str(), Argv.data(), Envp.data());
  if (errno != ENOEXEC || EmulatorWords.empty()) return;

  // A target's program the host kernel cannot start (no binfmt handler):
  // through the emulator, which hands the additions to the program alone
  // (-E), so that its own loader never meets a shim built for the target.
  std::vector<std::string> Emulated(EmulatorWords);
  for (const auto& Pair : Environment) Emulated.insert(Emulated.end(), {"-E", Pair});
  Emulated.insert(Emulated.end(), Words.begin(), Words.end());
  std::vector<char*> EmulatedArgv = Pointers(Emulated);
  execv(EmulatedArgv[0], EmulatedArgv.data());
}

TRunResult RunProgram(const std::string& Program, const TRunOptions& Options) {
  TTempDir Scratch;
  int InFd = -1;
  if (Options.Input) {
    InFd = OpenTemp(Scratch.Path(), "stdin");
    WriteWholeFile(Scratch.File("stdin"), *Options.Input);
  } else if (!Options.CloseStdin) {
    InFd = AboveStdio(open("/dev/null", O_RDONLY | O_CLOEXEC));
  }
  const int ErrFd = OpenTemp(Scratch.Path(), "stderr");
  int OutFd = -1;
  int PipeFds[2] = {-1, -1};
  switch (Options.Stdout) {
    case TStdout::Capture:
      OutFd = Options.StdoutPath
                  ? AboveStdio(open(Options.StdoutPath->c_str(),
                                    O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600))
                  : OpenTemp(Scratch.Path(), "stdout");
      if (OutFd < 0) Fail("open the standard output");
      break;
    case TStdout::Closed: break;
    case TStdout::DevFull: OutFd = AboveStdio(open("/dev/full", O_WRONLY | O_CLOEXEC)); break;
    case TStdout::BrokenPipe:
      if (pipe2(PipeFds, O_CLOEXEC) != 0) Fail("pipe");
      close(PipeFds[0]);
      OutFd = AboveStdio(PipeFds[1]);
      break;
  }

  uid_t NobodyUid = 0;
  gid_t NobodyGid = 0;
  std::string Executable = Program;
  if (Options.AsNobody && geteuid() == 0) {
    const passwd* Nobody = getpwnam("nobody");
    if (!Nobody) throw std::runtime_error("no user nobody");
    NobodyUid = Nobody->pw_uid;
    NobodyGid = Nobody->pw_gid;
    // The build tree may sit in a directory only root can enter (a home
    // directory, a CI checkout): run a copy from the open scratch directory.
    Executable = Scratch.File(std::filesystem::path(Program).filename().string());
    std::filesystem::copy_file(Program, Executable);
    chmod(Executable.c_str(), 0755);
  }

  const pid_t Child = fork();
  if (Child < 0) Fail("fork");
  if (Child == 0) {
    Place(InFd, STDIN_FILENO);
    Place(OutFd, STDOUT_FILENO);
    Place(Options.CloseStderr ? -1 : ErrFd, STDERR_FILENO);
    // The test runner may ignore these; the program must see the defaults.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    if (Options.NamespacesOf != 0) {
      for (const char* Kind : {"net", "uts", "mnt"}) {
        const std::string Path =
            "/proc/" + std::to_string(Options.NamespacesOf) + "/ns/" + Kind;
        const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
        if (Fd < 0 || setns(Fd, 0) != 0) _exit(126);
        close(Fd);
      }
    }
    if (Options.FileSizeLimit) {
      rlimit Limit{*Options.FileSizeLimit, *Options.FileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &Limit) != 0) _exit(126);
    }
    if (Options.OpenFileLimit) {
      if (close_range(STDERR_FILENO + 1, ~0u, 0) != 0) _exit(126);
      rlimit Limit{*Options.OpenFileLimit, *Options.OpenFileLimit};
      if (setrlimit(RLIMIT_NOFILE, &Limit) != 0) _exit(126);
    }
    if (NobodyUid != 0) {
      if (setgroups(0, nullptr) != 0 || setgid(NobodyGid) != 0 ||
          setuid(NobodyUid) != 0)
        _exit(126);
    }
    if (Options.ProcessLimit) {
      rlimit Limit{*Options.ProcessLimit, *Options.ProcessLimit};
      if (setrlimit(RLIMIT_NPROC, &Limit) != 0) _exit(126);
    }
    if (Options.WorkingDirectory && chdir(Options.WorkingDirectory->c_str()) != 0) _exit(126);
    ExecProgram(Executable, Options.Args, Options.Environment);
    _exit(127);
  }

  TRunResult Result;
  int Status = 0;
  // Under an emulator the folding kernels run about eight times slower than
  // the table loop (qemu 7.2 computes each carry-less multiply in C).
  const auto Deadline =
      std::chrono::steady_clock::now() + std::chrono::minutes(ProgramsRunEmulated() ? 10 : 2);
  for (;;) {
    pid_t Done = waitpid(Child, &Status, WNOHANG);
    if (Done == Child) break;
    if (Done < 0 && errno != EINTR) Fail("waitpid");
    if (std::chrono::steady_clock::now() > Deadline) {
      kill(Child, SIGKILL);
      waitpid(Child, &Status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(Status)) Result.ExitCode = WEXITSTATUS(Status);
  if (OutFd >= 0 && Options.Stdout == TStdout::Capture) Result.Out = ReadFd(OutFd);
  Result.Err = ReadFd(ErrFd);
  if (Options.Input) Result.InputConsumed = static_cast<uint64_t>(lseek(InFd, 0, SEEK_CUR));
  for (int Fd : {InFd, OutFd, ErrFd})
    if (Fd >= 0) close(Fd);
  return Result;
}

TTempDir::TTempDir() {
  std::string Template = (std::filesystem::temp_directory_path() / "quenlo-XXXXXX").string();
  if (!mkdtemp(Template.data())) Fail("mkdtemp");
  // Open to every user, so a child that dropped root can reach its files.
  chmod(Template.c_str(), 0755);
  Path_ = Template;
}

TTempDir::~TTempDir() {
  std::error_code Ignored;
  std::filesystem::remove_all(Path_, Ignored);
}

// SPDX-License-Identifier: MIT
#ifndef QUENLO_TESTS_LEASE_HOLDER_H
#define QUENLO_TESTS_LEASE_HOLDER_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

// A child that holds a lease of Type (F_RDLCK or F_WRLCK) on Path, as
// Samba's oplocks and the NFS server's delegations do, and lets go when the
// kernel asks it to.
class TLeaseHolder {
 public:
  TLeaseHolder(const std::string& Path, int Type) {
    int Ready[2];
    if (pipe2(Ready, O_CLOEXEC) != 0 || pipe2(Told_, O_CLOEXEC) != 0) {
      Failure_ = std::strerror(errno);
      return;
    }
    Pid_ = fork();
    if (Pid_ == 0) {
      close(Ready[0]);
      close(Told_[0]);
      sigset_t Break;
      sigemptyset(&Break);
      sigaddset(&Break, SIGIO);
      sigprocmask(SIG_BLOCK, &Break, nullptr);
      // A write lease needs a descriptor open for writing.
      const int Fd = open(Path.c_str(), (Type == F_WRLCK ? O_RDWR : O_RDONLY) | O_CLOEXEC);
      const int Error = Fd >= 0 && fcntl(Fd, F_SETLEASE, Type) == 0 ? 0 : errno;
      if (write(Ready[1], &Error, sizeof Error) != sizeof Error || Error != 0) _exit(1);
      const timespec Limit{60, 0};
      const char Seen = sigtimedwait(&Break, nullptr, &Limit) == SIGIO ? 'B' : 'T';
      fcntl(Fd, F_SETLEASE, F_UNLCK);
      if (write(Told_[1], &Seen, 1) != 1) _exit(1);
      _exit(0);
    }
    close(Ready[1]);
    close(Told_[1]);
    int Error = errno;
    if (Pid_ < 0 || read(Ready[0], &Error, sizeof Error) != sizeof Error || Error != 0)
      Failure_ = std::strerror(Error);
    close(Ready[0]);
  }

  ~TLeaseHolder() {
    close(Told_[0]);
    if (Pid_ > 0) waitpid(Pid_, nullptr, 0);
  }

  // Empty when the lease is held, else why not.
  const std::string& Failure() const { return Failure_; }

  // Whether the holder was asked to let go (and did); waits up to its limit.
  bool Broken() {
    char Seen = 0;
    return read(Told_[0], &Seen, 1) == 1 && Seen == 'B';
  }

 private:
  pid_t Pid_ = -1;
  int Told_[2] = {-1, -1};
  std::string Failure_;
};

#endif  // QUENLO_TESTS_LEASE_HOLDER_H

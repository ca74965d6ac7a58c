// SPDX-License-Identifier: MIT
// What checking a file means: how it is opened and read (whole, or in
// ranges whose CRCs are joined), when the bytes read are the file's, and
// the verdict on them. quenlo-check and the Python module both check files
// with this, on a TCheckPool.
#ifndef QUENLO_CHECK_FILES_H
#define QUENLO_CHECK_FILES_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "check_pool.h"
#include "platform.h"

#if defined(QUENLO_CHECK_SMALL_RANGES)
// The tests' build: the same code, on ranges and reads that small test
// files cross, and not a multiple of each other.
inline constexpr uint32_t CheckReadSize = 8192;
inline constexpr uint64_t CheckRangeSize = 3 * 8192 + 5;
inline constexpr uint64_t CheckSplitSize = 2 * CheckRangeSize;
inline constexpr uint64_t CheckMaxRanges = 6;
#else
// Timed on a page-cached 1 GiB file and 600 files of 1 MiB, 2 cores
// (bench/check_bench.sh): reads of 128 KiB to 2 MiB came out alike, within
// the noise of a shared machine (64 KiB took more system time), and so did
// ranges of 8, 32 and 128 MiB; below CheckSplitSize a file is read whole by
// one worker, the others taking the next files.
inline constexpr uint32_t CheckReadSize = 256 * 1024;
inline constexpr uint64_t CheckRangeSize = 32 * 1024 * 1024;
inline constexpr uint64_t CheckSplitSize = 2 * CheckRangeSize;
// Past this many ranges a file gets longer ones, so that what is kept per
// range stays small whatever the file's size.
inline constexpr uint64_t CheckMaxRanges = 1024;
#endif

// What a run over some bytes leaves: the CRC of all but the last four, and
// those four held apart, since they may be the trailer.
struct TDigest {
  uint32_t Crc = 0;  // quenlo_crc32 of the bytes before Held
  uint8_t Held[4] = {};
  uint32_t HeldCount = 0;
  uint64_t Length = 0;
};

void Feed(TDigest& Digest, const uint8_t* Data, size_t Count);

// Front becomes the digest of its bytes followed by Back's.
void Join(TDigest& Front, const TDigest& Back);

// The verdict on a file whose bytes, all of them, went into Digest: what
// quenlo-check prints after the name ("OK", "OK (sealed twice)", "FAILED
// (too short)", "FAILED (stored 0x..., computed 0x...)"). True for the OKs.
bool DigestVerdict(const TDigest& Digest, std::string& Text);

struct TRange {
  TDigest Digest;
  int Error = 0;  // errno of a failed read
};

// One file to check: how it is read and what came of it. A worker fills it
// in; the caller reads it once the pool says it is done.
struct TFile {
  std::string Shown;  // names the file in its line and messages
  std::string Path;   // what is opened
  bool IsStdin = false;
  // Left to the caller to read, as "-" is: someone may be typing there.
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

class TFileChecks final : public TCheckPool::TWork {
 public:
  // Jobs: the pool's thread count; a large file is split only when it is
  // more than 1. TerminalsToCaller: a terminal is left to the caller (Terminal
  // set, the file open) rather than read by a worker. Cancellable: Cancel
  // may be called, and then also ends a read of a pipe or terminal that
  // waits for bytes.
  TFileChecks(std::vector<TFile>& Files, unsigned Jobs, bool TerminalsToCaller,
              bool Cancellable = false);

  uint32_t Start(size_t Index, uint8_t* Buffer) override;
  // Up to the size at the open, never past it: Settle tells a file that
  // has since grown or shrunk by its size and the count read.
  void ReadRange(size_t Index, uint32_t Which, uint8_t* Buffer) override;
  void Finish(size_t Index) override { Settle(Files[Index]); }

  // Reads Handle from where it stands to its end. Returns 0, or the errno of
  // the failed read.
  int ReadAll(TFileHandle Handle, TDigest& Digest, uint8_t* Buffer);

  // After the last read of a file, however it was read: closes it.
  void Settle(TFile& File);

  // The results of files 0 to Index have been taken. A file that is not a
  // regular one (a FIFO, a device) is opened and read only once those of
  // every file before it have: what it gives depends on when it is read,
  // and two names may stand for the same pipe.
  void Reported(size_t Index);

  // No file is opened or read from now on: the pieces still to come end at
  // once with the error ECANCELED, so that the pool soon runs dry. A read
  // that is under way finishes first; one that waits for a pipe's or a
  // terminal's bytes ends within CancelWaitMilliseconds, where the system
  // can stop it (not on Windows).
  void Cancel();
  static constexpr int CancelWaitMilliseconds = 100;

  // Bytes read so far by every thread.
  uint64_t BytesRead() const { return Read.load(std::memory_order_relaxed); }

 private:
  void WaitForTurn(size_t Index);
  void CheckSize(TFile& File);
  bool Cancelled() const { return Stop.load(std::memory_order_relaxed); }

  std::vector<TFile>& Files;
  unsigned Jobs;
  bool TerminalsToCaller;
  bool Cancellable;
  TOpenGate OpenGate;
  std::mutex TurnLock;
  std::condition_variable TurnChanged;
  size_t FilesReported = 0;
  std::atomic<bool> Stop{false};
  std::atomic<uint64_t> Read{0};
};

#endif  // QUENLO_CHECK_FILES_H

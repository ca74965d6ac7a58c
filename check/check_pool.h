// SPDX-License-Identifier: MIT
// quenlo-check's workers: up to a fixed number of threads (fewer when the
// system starts fewer), each with one read buffer of its own, that take the
// files in the order given, and the ranges of a split file before any later
// file. What a file's check means is the caller's: the pool only hands out
// the pieces and says when a file is done.
#ifndef QUENLO_CHECK_POOL_H
#define QUENLO_CHECK_POOL_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Read buffers are whole pages: the kernel copies into a buffer off a page
// boundary several times slower on some CPUs.
struct alignas(4096) TReadPage {
  uint8_t Bytes[4096];
};

class TCheckPool {
 public:
  struct TWork {
    // Checks file File whole and returns 0, or opens it and returns the
    // number of ranges (2 or more) it is to be read in.
    virtual uint32_t Start(size_t File, uint8_t* Buffer) = 0;
    // Several ranges of one file may be read at once, on different workers.
    virtual void ReadRange(size_t File, uint32_t Range, uint8_t* Buffer) = 0;
    // Once, after every range of a split file has been read.
    virtual void Finish(size_t File) = 0;

   protected:
    ~TWork() = default;
  };

  // BufferSize: a multiple of sizeof(TReadPage). With one file or one
  // thread, or when no thread can be started, the calling thread is that
  // thread: it works while it waits, unless CallerOnlyWaits (for a caller that
  // has more to do while it waits) and a thread could be started.
  TCheckPool(TWork& Work, size_t FileCount, unsigned Threads, size_t BufferSize,
             bool CallerOnlyWaits = false);
  ~TCheckPool();  // waits for the workers
  TCheckPool(const TCheckPool&) = delete;
  TCheckPool& operator=(const TCheckPool&) = delete;

  // Until File is done: Start returned 0, or Finish has run.
  void WaitFor(size_t File);
  // The same, but no later than Deadline (a piece the caller works on is
  // finished first): whether File is done.
  bool WaitUntil(size_t File, std::chrono::steady_clock::time_point Deadline);

  // The calling thread's buffer, free between calls of WaitFor.
  uint8_t* CallerBuffer();

 private:
  struct TSplit {
    size_t File;
    uint32_t Next;  // the next range to hand out
    uint32_t Count;
  };

  void Run(uint8_t* Buffer);
  // Starts a file, or reads a range, of a file no later than Last; false
  // when there is no such piece. With Lock held, released meanwhile.
  bool DoPiece(std::unique_lock<std::mutex>& Guard, size_t Last, uint8_t* Buffer);
  // With Lock held.
  void AddThreads(unsigned Count);
  std::unique_ptr<TReadPage[]> NewBuffer() const;

  TWork& Work;
  std::mutex Lock;
  std::condition_variable Changed;  // a piece to take, or a file done
  size_t NextFile = 0;
  size_t FileCount;
  unsigned MaxThreads;
  size_t BufferSize;
  unsigned Starting = 0;         // threads in Start, which may yet split a file
  std::deque<TSplit> Splits;     // files with ranges not handed out, in file order
  std::vector<uint32_t> Unread;  // per file: its ranges not yet read
  std::vector<char> Done;        // per file
  bool CallerWorks;
  std::vector<std::unique_ptr<TReadPage[]>> Buffers;  // the caller's first
  std::vector<std::thread> Threads;
};

// The files the workers hold open, for when the process runs out of
// descriptors: one that another file's descriptor may be keeping from its
// open is tried again once no other file is open, and none opens meanwhile.
// So a file fails for want of a descriptor only where it would, checked
// alone, as with one thread.
class TOpenGate {
 public:
  // Before a file's open: waits while another file is being tried alone.
  void Enter();
  // After Enter, once the open failed for want of a descriptor.
  void WaitAlone();
  // Once the file is closed again, or its open failed.
  void Leave();

 private:
  std::mutex Lock;
  std::condition_variable Changed;
  unsigned Holders = 0;  // files entered and not left
  enum { Shared, Waiting, Alone } State = Shared;
};

#endif  // QUENLO_CHECK_POOL_H

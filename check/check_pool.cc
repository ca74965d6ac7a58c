// SPDX-License-Identifier: MIT
#include "check_pool.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

TCheckPool::TCheckPool(TWork& Work_, size_t FileCount_, unsigned ThreadCount,
                       size_t BufferSize_)
    : Work(Work_),
      FileCount(FileCount_),
      MaxThreads(std::max(ThreadCount, 1u)),
      BufferSize(BufferSize_),
      Unread(FileCount_),
      Done(FileCount_) {
  // No more threads than files to begin with: each costs time to start, and
  // one small file is the common case. A split file brings in the rest.
  const std::lock_guard Guard(Lock);
  AddThreads(static_cast<unsigned>(std::min<size_t>(MaxThreads, std::max<size_t>(FileCount, 1))));
  if (Threads.empty()) throw std::system_error(EAGAIN, std::generic_category(), "no thread");
}

TCheckPool::~TCheckPool() {
  // Every file is done by now, so no worker adds threads any more.
  for (auto& Thread : Threads) Thread.join();
}

void TCheckPool::AddThreads(unsigned Count) {
  while (Threads.size() < Count) {
    Buffers.push_back(std::make_unique<TReadPage[]>(BufferSize / sizeof(TReadPage)));
    try {
      Threads.emplace_back(&TCheckPool::Run, this, Buffers.back()[0].Bytes);
    } catch (const std::system_error&) {
      // Fewer threads only make it slower.
      Buffers.pop_back();
      return;
    }
  }
}

void TCheckPool::WaitFor(size_t File) {
  std::unique_lock Guard(Lock);
  FileDone.wait(Guard, [&] { return Done[File] != 0; });
}

void TCheckPool::MarkDone(size_t File) {
  Done[File] = 1;
  FileDone.notify_all();
}

void TCheckPool::Run(uint8_t* Buffer) {
  std::unique_lock Guard(Lock);
  for (;;) {
    if (!Splits.empty()) {
      TSplit& Split = Splits.front();
      const size_t File = Split.File;
      const uint32_t Range = Split.Next++;
      if (Split.Next == Split.Count) Splits.pop_front();
      Guard.unlock();
      Work.ReadRange(File, Range, Buffer);
      Guard.lock();
      if (--Unread[File] > 0) continue;
      Guard.unlock();
      Work.Finish(File);
      Guard.lock();
      MarkDone(File);
    } else if (NextFile < FileCount) {
      const size_t File = NextFile++;
      ++Starting;
      Guard.unlock();
      const uint32_t Ranges = Work.Start(File, Buffer);
      Guard.lock();
      --Starting;
      if (Ranges == 0) {
        MarkDone(File);
      } else {
        Unread[File] = Ranges;
        // Earlier files first: their lines are the ones awaited.
        const auto At = std::find_if(Splits.begin(), Splits.end(),
                                     [&](const TSplit& Other) { return Other.File > File; });
        Splits.insert(At, TSplit{File, 0, Ranges});
        AddThreads(MaxThreads);
      }
      WorkChanged.notify_all();
    } else if (Starting > 0) {
      WorkChanged.wait(Guard);  // a file being started may yet be split
    } else {
      return;
    }
  }
}

// SPDX-License-Identifier: MIT
#include "check_pool.h"

#include <algorithm>
#include <system_error>

TCheckPool::TCheckPool(TWork& Work_, size_t FileCount_, unsigned ThreadCount,
                       size_t BufferSize_, bool CallerOnlyWaits)
    : Work(Work_),
      FileCount(FileCount_),
      MaxThreads(std::max(ThreadCount, 1u)),
      BufferSize(BufferSize_),
      Unread(FileCount_),
      Done(FileCount_),
      CallerWorks((FileCount_ == 1 || MaxThreads == 1) && !CallerOnlyWaits) {
  Buffers.push_back(NewBuffer());  // the caller's
  // One file, or one thread: the caller does the work, and no thread costs
  // time to start (one small file is the common case); a split file brings
  // in the rest. Otherwise the caller only waits and writes the lines, and
  // there are no more threads than files.
  const std::lock_guard Guard(Lock);
  AddThreads(static_cast<unsigned>(std::min<size_t>(MaxThreads, FileCount)));
  // Under a limit on processes (a container's, or the user's) perhaps none
  // can start, and a caller that only waited would wait for ever.
  if (Threads.empty()) CallerWorks = true;
}

TCheckPool::~TCheckPool() {
  // Every file is done by now, so no worker adds threads any more.
  for (auto& Thread : Threads) Thread.join();
}

std::unique_ptr<TReadPage[]> TCheckPool::NewBuffer() const {
  return std::make_unique_for_overwrite<TReadPage[]>(BufferSize / sizeof(TReadPage));
}

uint8_t* TCheckPool::CallerBuffer() { return Buffers.front()[0].Bytes; }

void TCheckPool::AddThreads(unsigned Count) {
  while (Threads.size() + (CallerWorks ? 1 : 0) < Count) {
    Buffers.push_back(NewBuffer());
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
  // Never on a later file than the one awaited: that one might be a pipe
  // that holds back the lines before it.
  while (Done[File] == 0)
    if (!CallerWorks || !DoPiece(Guard, File, CallerBuffer())) Changed.wait(Guard);
}

bool TCheckPool::WaitUntil(size_t File, std::chrono::steady_clock::time_point Deadline) {
  std::unique_lock Guard(Lock);
  while (Done[File] == 0) {
    if (CallerWorks && DoPiece(Guard, File, CallerBuffer())) continue;
    if (Changed.wait_until(Guard, Deadline) == std::cv_status::timeout) return Done[File] != 0;
  }
  return true;
}

void TCheckPool::Run(uint8_t* Buffer) {
  std::unique_lock Guard(Lock);
  for (;;) {
    if (DoPiece(Guard, FileCount, Buffer)) continue;
    if (Starting == 0) return;
    Changed.wait(Guard);  // a file being started may yet be split
  }
}

bool TCheckPool::DoPiece(std::unique_lock<std::mutex>& Guard, size_t Last, uint8_t* Buffer) {
  if (!Splits.empty() && Splits.front().File <= Last) {
    TSplit& Split = Splits.front();
    const size_t File = Split.File;
    const uint32_t Range = Split.Next++;
    if (Split.Next == Split.Count) Splits.pop_front();
    Guard.unlock();
    Work.ReadRange(File, Range, Buffer);
    Guard.lock();
    if (--Unread[File] > 0) return true;
    Guard.unlock();
    Work.Finish(File);
    Guard.lock();
    Done[File] = 1;
  } else if (NextFile < FileCount && NextFile <= Last) {
    const size_t File = NextFile++;
    ++Starting;
    Guard.unlock();
    const uint32_t Ranges = Work.Start(File, Buffer);
    Guard.lock();
    --Starting;
    if (Ranges == 0) {
      Done[File] = 1;
    } else {
      Unread[File] = Ranges;
      // Earlier files first: their lines are the ones awaited.
      const auto At = std::find_if(Splits.begin(), Splits.end(),
                                   [&](const TSplit& Other) { return Other.File > File; });
      Splits.insert(At, TSplit{File, 0, Ranges});
      AddThreads(MaxThreads);
    }
  } else {
    return false;
  }
  Changed.notify_all();
  return true;
}

void TOpenGate::Enter() {
  std::unique_lock Guard(Lock);
  Changed.wait(Guard, [&] { return State == Shared; });
  ++Holders;
}

void TOpenGate::WaitAlone() {
  std::unique_lock Guard(Lock);
  // It holds nothing now: another that waits may go first.
  --Holders;
  Changed.notify_all();
  Changed.wait(Guard, [&] { return State == Shared; });
  State = Waiting;
  Changed.wait(Guard, [&] { return Holders == 0; });
  State = Alone;
  ++Holders;
}

void TOpenGate::Leave() {
  const std::lock_guard Guard(Lock);
  --Holders;
  // Alone, it is the only holder.
  if (State == Alone) State = Shared;
  Changed.notify_all();
}

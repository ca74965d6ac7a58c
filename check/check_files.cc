// SPDX-License-Identifier: MIT
#include "check_files.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "quenlo/crc32.h"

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

bool DigestVerdict(const TDigest& Digest, std::string& Text) {
  if (Digest.Length < 4) {
    Text = "FAILED (too short)";
    return false;
  }
  const uint32_t Stored = (uint32_t{Digest.Held[0]} << 24) | (uint32_t{Digest.Held[1]} << 16) |
                          (uint32_t{Digest.Held[2]} << 8) | uint32_t{Digest.Held[3]};
  if (Stored == Digest.Crc) {
    // What came before the trailer was a sealed file itself.
    const bool Twice = Digest.Length >= 8 && Digest.Crc == QUENLO_CRC32_RESIDUE;
    Text = Twice ? "OK (sealed twice)" : "OK";
    return true;
  }
  char Verdict[64];
  std::snprintf(Verdict, sizeof Verdict,
                "FAILED (stored 0x%08" PRIX32 ", computed 0x%08" PRIX32 ")", Stored, Digest.Crc);
  Text = Verdict;
  return false;
}

TFileChecks::TFileChecks(std::vector<TFile>& Files_, unsigned Jobs_, bool TerminalsToCaller_,
                         bool Cancellable_)
    : Files(Files_), Jobs(Jobs_), TerminalsToCaller(TerminalsToCaller_), Cancellable(Cancellable_) {}

void TFileChecks::WaitForTurn(size_t Index) {
  std::unique_lock Guard(TurnLock);
  TurnChanged.wait(Guard, [&] { return FilesReported >= Index || Cancelled(); });
}

void TFileChecks::Reported(size_t Index) {
  {
    const std::lock_guard Guard(TurnLock);
    FilesReported = Index + 1;
  }
  TurnChanged.notify_all();
}

void TFileChecks::Cancel() {
  {
    const std::lock_guard Guard(TurnLock);
    Stop.store(true, std::memory_order_relaxed);
  }
  TurnChanged.notify_all();
}

int TFileChecks::ReadAll(TFileHandle Handle, TDigest& Digest, uint8_t* Buffer) {
  for (;;) {
    if (Cancelled()) return ECANCELED;
    const int32_t Count = FileRead(Handle, Buffer, CheckReadSize);
    if (Count < 0) {
      const int Error = LastOsError();
      // Only where Start made the reads return at once: nothing has come yet.
      if (Cancellable && ReadWouldWait(Error)) {
        FileWaitReadable(Handle, CancelWaitMilliseconds);
        continue;
      }
      return ErrnoOf(Error);
    }
    if (Count == 0) return 0;
    Feed(Digest, Buffer, static_cast<size_t>(Count));
    Read.fetch_add(static_cast<uint64_t>(Count), std::memory_order_relaxed);
  }
}

namespace {

std::string Number(uint64_t Value) { return std::to_string(Value); }

}  // namespace

// The bytes checked are the file's only if its size was the same before and
// after, and that many were read: as the sealer asks before it writes.
void TFileChecks::CheckSize(TFile& File) {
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

void TFileChecks::Settle(TFile& File) {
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

uint32_t TFileChecks::Start(size_t Index, uint8_t* Buffer) {
  TFile& File = Files[Index];
  // Read by the caller in its turn: a second "-" gets what a terminal sends
  // after the first end of input.
  if (File.IsStdin) return 0;
  uint64_t Size = 0;
  if (!RegularFileSize(File.Path.c_str(), Size)) WaitForTurn(Index);
  if (Cancelled()) {
    File.Error = ECANCELED;
    return 0;
  }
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
  if (TerminalsToCaller && !File.Regular && FileIsTerminal(File.Handle)) {
    File.Terminal = true;
    return 0;
  }
  // A pipe whose writer sends nothing would hold the read, and the run's
  // end, for as long as the writer likes.
  if (Cancellable && !File.Regular) FileReadsReturnAtOnce(File.Handle);
  if (File.Regular && !FileSize(File.Handle, File.SizeBefore)) {
    File.Error = ErrnoOf(LastOsError());
  } else if (File.Regular && Jobs > 1 && File.SizeBefore >= CheckSplitSize) {
    File.RangeLength =
        std::max(CheckRangeSize, (File.SizeBefore + CheckMaxRanges - 1) / CheckMaxRanges);
    File.Ranges.resize(
        static_cast<size_t>((File.SizeBefore + File.RangeLength - 1) / File.RangeLength));
    return static_cast<uint32_t>(File.Ranges.size());
  } else {
    File.Error = ReadAll(File.Handle, File.Digest, Buffer);
  }
  Settle(File);
  return 0;
}

void TFileChecks::ReadRange(size_t Index, uint32_t Which, uint8_t* Buffer) {
  const TFile& File = Files[Index];
  TRange& Range = Files[Index].Ranges[Which];
  uint64_t Offset = Which * File.RangeLength;
  const uint64_t End = std::min(Offset + File.RangeLength, File.SizeBefore);
  // So that the ranges are read at once where one handle's reads would be
  // taken in turn.
  const TFileHandle Handle = FileReadHandle(File.Handle);
  while (Offset < End) {
    if (Cancelled()) {
      Range.Error = ECANCELED;
      break;
    }
    const auto Want = static_cast<uint32_t>(std::min<uint64_t>(CheckReadSize, End - Offset));
    const int32_t Count = FileReadAt(Handle, Buffer, Want, Offset);
    if (Count < 0) {
      Range.Error = ErrnoOf(LastOsError());
      break;
    }
    if (Count == 0) break;
    Feed(Range.Digest, Buffer, static_cast<size_t>(Count));
    Read.fetch_add(static_cast<uint64_t>(Count), std::memory_order_relaxed);
    Offset += static_cast<uint64_t>(Count);
  }
  if (Handle != File.Handle) FileClose(Handle);
}

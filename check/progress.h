// SPDX-License-Identifier: MIT
// quenlo-check's progress line: how far a long check has come, on standard
// error when that is a terminal, while the process is in its foreground. It
// is drawn and erased by the thread that writes the result lines, between
// them, so it never splits one.
#ifndef QUENLO_CHECK_PROGRESS_H
#define QUENLO_CHECK_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

struct TProgressFigures {
  size_t FilesDone = 0;
  size_t FileCount = 0;
  uint64_t BytesDone = 0;
  uint64_t BytesTotal = 0;
  bool TotalKnown = false;  // false while a stream of unknown length is still to come
  double Seconds = 0;       // since the start
};

// The line for Figures in at most Width characters: the fields that do not
// fit are left off from the end, and it is empty when not even the first
// one does.
std::string ProgressText(const TProgressFigures& Figures, size_t Width);

class TProgressLine {
 public:
  using TClock = std::chrono::steady_clock;

  // Off unless On is given and standard error is a terminal. When on, a
  // signal that ends or stops the process erases the line first. On the
  // thread that draws.
  explicit TProgressLine(bool On);
  bool On() const { return Enabled; }

  // When Draw is next due: a second after the start, as a shorter check
  // needs no progress, then a few times a second.
  TClock::time_point Due() const { return Next; }

  // Seconds is filled in here.
  void Draw(TProgressFigures Figures);
  // Before anything else is written to the terminal.
  void Erase();

 private:
  TClock::time_point Start;
  TClock::time_point Next;
  bool Enabled;
  bool Shown = false;
};

#endif  // QUENLO_CHECK_PROGRESS_H

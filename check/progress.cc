// SPDX-License-Identifier: MIT
#include "progress.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform.h"

namespace {

constexpr auto FirstDraw = std::chrono::seconds(1);
constexpr auto Redraw = std::chrono::milliseconds(250);

// In binary units, with one decimal below 10 so that a slow start moves.
std::string Bytes(double Count) {
  static const char* const Units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (Count < 1024) return std::to_string(static_cast<uint64_t>(Count)) + " B";
  size_t Unit = 0;
  for (Count /= 1024; Count >= 1024 && Unit + 1 < std::size(Units); Count /= 1024) ++Unit;
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.*f %s", Count < 10 ? 1 : 0, Count, Units[Unit]);
  return Text;
}

std::string Duration(uint64_t Seconds) {
  char Text[32];
  if (Seconds < 3600)
    std::snprintf(Text, sizeof Text, "%" PRIu64 ":%02" PRIu64, Seconds / 60, Seconds % 60);
  else
    std::snprintf(Text, sizeof Text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, Seconds / 3600,
                  Seconds / 60 % 60, Seconds % 60);
  return Text;
}

}  // namespace

std::string ProgressText(const TProgressFigures& Figures, size_t Width) {
  std::vector<std::string> Fields;
  Fields.push_back(std::to_string(Figures.FilesDone) + " of " + std::to_string(Figures.FileCount) +
                   (Figures.FileCount == 1 ? " file" : " files"));
  const auto Done = static_cast<double>(Figures.BytesDone);
  Fields.push_back(Figures.TotalKnown
                       ? Bytes(Done) + " of " + Bytes(static_cast<double>(Figures.BytesTotal))
                       : Bytes(Done));
  if (Figures.Seconds > 0) {
    const double Rate = Done / Figures.Seconds;
    Fields.push_back(Bytes(Rate) + "/s");
    if (Figures.TotalKnown && Rate >= 1) {
      const uint64_t Left =
          Figures.BytesTotal > Figures.BytesDone ? Figures.BytesTotal - Figures.BytesDone : 0;
      const double Seconds = std::ceil(static_cast<double>(Left) / Rate);
      Fields.push_back(Duration(static_cast<uint64_t>(Seconds)) + " left");
    }
  }
  std::string Text;
  for (const std::string& Field : Fields) {
    const size_t Length = Text.size() + (Text.empty() ? 0 : 2) + Field.size();
    if (Length > Width) break;
    Text += (Text.empty() ? "" : ", ") + Field;
  }
  return Text;
}

TProgressLine::TProgressLine(bool On)
    : Start(TClock::now()), Next(Start + FirstDraw), Enabled(On && StatusLineWidth() > 0) {
  if (Enabled) StatusLineEraseOnInterrupt();
}

void TProgressLine::Draw(TProgressFigures Figures) {
  const TClock::time_point Now = TClock::now();
  Next = Now + Redraw;
  Figures.Seconds = std::chrono::duration<double>(Now - Start).count();
  // Asked each time: the window may have been resized.
  const std::string Text = ProgressText(Figures, StatusLineWidth());
  if (Text.empty()) return Erase();
  StatusLineDraw(Text);
  Shown = true;
}

void TProgressLine::Erase() {
  if (!Shown) return;
  StatusLineErase();
  Shown = false;
}

// SPDX-License-Identifier: MIT
// quenlo-check's progress line: its text, and the pool's timed wait that
// lets the main thread draw it while a file is still being read.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "check_pool.h"
#include "progress.h"

namespace {

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;
constexpr uint64_t GiB = 1024 * MiB;

TProgressFigures Figures(size_t FilesDone, size_t FileCount, uint64_t BytesDone,
                         std::optional<uint64_t> Total, double Seconds) {
  TProgressFigures Figures;
  Figures.FilesDone = FilesDone;
  Figures.FileCount = FileCount;
  Figures.BytesDone = BytesDone;
  Figures.BytesTotal = Total.value_or(0);
  Figures.TotalKnown = Total.has_value();
  Figures.Seconds = Seconds;
  return Figures;
}

TEST(ProgressText, Fields) {
  struct TCase {
    const char* Name;
    TProgressFigures Figures;
    size_t Width;
    std::string Text;
  };
  const std::string Full = "3 of 10 files, 1.5 MiB of 6.0 MiB, 512 KiB/s, 0:09 left";
  const TCase Cases[] = {
      {"all four", Figures(3, 10, 3 * MiB / 2, 6 * MiB, 3), 79, Full},
      {"exactly as wide", Figures(3, 10, 3 * MiB / 2, 6 * MiB, 3), Full.size(), Full},
      {"a field that does not fit is left off whole",
       Figures(3, 10, 3 * MiB / 2, 6 * MiB, 3), Full.size() - 1,
       "3 of 10 files, 1.5 MiB of 6.0 MiB, 512 KiB/s"},
      {"too narrow for anything", Figures(3, 10, 0, 0, 3), 12, ""},
      {"a stream still to come: no total, no time left", Figures(1, 2, 300, std::nullopt, 3),
       79, "1 of 2 files, 300 B, 100 B/s"},
      {"one file", Figures(0, 1, 20 * KiB, 40 * KiB, 2), 79,
       "0 of 1 file, 20 KiB of 40 KiB, 10 KiB/s, 0:02 left"},
      {"hours", Figures(5, 9, GiB, 10 * GiB, 1024), 79,
       "5 of 9 files, 1.0 GiB of 10 GiB, 1.0 MiB/s, 2:33:36 left"},
      {"time left rounds up", Figures(0, 1, 10, 11, 5), 79,
       "0 of 1 file, 10 B of 11 B, 2 B/s, 0:01 left"},
      {"nothing read yet: no time left", Figures(0, 4, 0, 4 * GiB, 1.25), 79,
       "0 of 4 files, 0 B of 4.0 GiB, 0 B/s"},
      {"a file that grew", Figures(1, 2, 5 * MiB, 4 * MiB, 1), 79,
       "1 of 2 files, 5.0 MiB of 4.0 MiB, 5.0 MiB/s, 0:00 left"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(ProgressText(Case.Figures, Case.Width), Case.Text);
  }
}

// One file whose Start holds until the test lets it go.
struct THeldWork final : TCheckPool::TWork {
  uint32_t Start(size_t, uint8_t*) override {
    std::unique_lock Guard(Lock);
    Worker = std::this_thread::get_id();
    Released.wait(Guard, [&] { return Go; });
    return 0;
  }
  void ReadRange(size_t, uint32_t, uint8_t*) override {}
  void Finish(size_t) override {}

  void Release() {
    const std::lock_guard Guard(Lock);
    Go = true;
    Released.notify_all();
  }

  std::mutex Lock;
  std::condition_variable Released;
  bool Go = false;
  std::thread::id Worker;
};

// With one file and one thread the caller would read it itself; told that
// it only waits, it gets back at each deadline while the file is read.
TEST(CheckPool, CallerThatOnlyWaitsGetsBackAtTheDeadline) {
  THeldWork Work;
  // Should the caller take the file itself, it would wait here for ever.
  const std::jthread Failsafe([&] {
    std::unique_lock Guard(Work.Lock);
    Work.Released.wait_for(Guard, std::chrono::seconds(10), [&] { return Work.Go; });
    Work.Go = true;
    Work.Released.notify_all();
  });
  TCheckPool Pool(Work, 1, 1, sizeof(TReadPage), true);
  const auto Soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(20); };
  EXPECT_FALSE(Pool.WaitUntil(0, Soon()));
  EXPECT_FALSE(Pool.WaitUntil(0, Soon()));
  Work.Release();
  while (!Pool.WaitUntil(0, Soon())) {
  }
  EXPECT_NE(Work.Worker, std::this_thread::get_id());
}

}  // namespace

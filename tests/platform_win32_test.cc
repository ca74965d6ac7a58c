// The Win32 host layer's file calls, below what a run of the program can
// reach under Wine: the cut-back after a partial trailer and the failure
// results of the wrappers.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform.h"
#include "run_program.h"

namespace {

uint64_t SizeOf(HANDLE Handle) {
  LARGE_INTEGER Size{};
  EXPECT_TRUE(GetFileSizeEx(Handle, &Size));
  return static_cast<uint64_t>(Size.QuadPart);
}

TEST(Win32Files, TruncateCutsBackAfterAWriteWithSixtyFourBitLengths) {
  TTempDir Dir;
  const std::string Path = Dir.Path() + "\\file.bin";
  WriteWholeFile(Path, "123456789");
  const TFileHandle Handle = FileOpenForSeal(Path.c_str());
  char Buffer[16];
  ASSERT_EQ(FileRead(Handle, Buffer, sizeof Buffer), 9);
  ASSERT_EQ(FileRead(Handle, Buffer, sizeof Buffer), 0);
  ASSERT_EQ(FileWrite(Handle, "ab", 2), 2);

  // Past 4 GiB, where a 32-bit length would wrap to 1 GiB + 3.
  const uint64_t Large = (5ull << 30) + 3;
  ASSERT_TRUE(FileTruncate(Handle, Large));
  EXPECT_EQ(SizeOf(Handle), Large);
  ASSERT_TRUE(FileTruncate(Handle, 9));
  EXPECT_EQ(SizeOf(Handle), 9u);
  EXPECT_TRUE(FileClose(Handle));
  EXPECT_EQ(ReadWholeFile(Path), "123456789");
}

TEST(Win32Files, FailedReadsAndWritesGiveMinusOneAndTheError) {
  TTempDir Dir;
  const std::string Path = Dir.Path() + "\\file.bin";
  WriteWholeFile(Path, "123456789");
  char Buffer[4];
  const HANDLE ReadOnly = CreateFileA(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(ReadOnly, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FileWrite(ReadOnly, "ab", 2), -1);
  EXPECT_EQ(LastOsError(), ERROR_ACCESS_DENIED);
  CloseHandle(ReadOnly);
  const HANDLE WriteOnly = CreateFileA(Path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(WriteOnly, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FileRead(WriteOnly, Buffer, sizeof Buffer), -1);
  EXPECT_EQ(LastOsError(), ERROR_ACCESS_DENIED);
  CloseHandle(WriteOnly);
  EXPECT_EQ(ReadWholeFile(Path), "123456789");
}

TEST(Win32Errors, SystemTextWithoutItsLineEndAndFullStop) {
  for (const int Code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
    SCOPED_TRACE(Code);
    const std::string Text = OsErrorText(Code);
    ASSERT_FALSE(Text.empty());
    EXPECT_EQ(Text.find_first_of("\r\n"), std::string::npos) << Text;
    EXPECT_NE(Text.back(), '.') << Text;
    EXPECT_NE(Text.back(), ' ') << Text;
  }
  EXPECT_EQ(OsErrorText(0x2000FFFF), "System error 536936447");
}

}  // namespace

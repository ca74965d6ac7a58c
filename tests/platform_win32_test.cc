// SPDX-License-Identifier: MIT
// The Win32 host layer's file calls, below what a run of the program can
// reach under Wine: the append at the end, the cut-back after a partial
// trailer and the failure results of the wrappers.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ansi_command_line.h"
#include "cmdline.h"
#include "platform.h"
#include "run_program.h"

namespace {

uint64_t SizeOf(HANDLE Handle) {
  LARGE_INTEGER Size{};
  EXPECT_TRUE(GetFileSizeEx(Handle, &Size));
  return static_cast<uint64_t>(Size.QuadPart);
}

TEST(Win32Files, AppendGoesToTheEndWhereverTheFilePointerIs) {
  TTempDir Dir;
  const std::string Path = Dir.Path() + "\\file.bin";
  WriteWholeFile(Path, "123456789");
  const TFileHandle Handle = FileOpenForSeal(Path.c_str());
  char Buffer[4];
  ASSERT_EQ(FileRead(Handle, Buffer, sizeof Buffer), 4);
  uint64_t Offset = 0;
  ASSERT_EQ(FileAppend(Handle, "ab", 2, Offset), 2);
  EXPECT_EQ(Offset, 9u);
  ASSERT_EQ(FileAppend(Handle, "c", 1, Offset), 1);
  EXPECT_EQ(Offset, 11u);
  uint64_t Size = 0;
  ASSERT_TRUE(FileSize(Handle, Size));
  EXPECT_EQ(Size, 12u);
  EXPECT_TRUE(FileClose(Handle));
  EXPECT_EQ(ReadWholeFile(Path), "123456789abc");
}

TEST(Win32Files, TruncateCutsBackAfterAWriteWithSixtyFourBitLengths) {
  TTempDir Dir;
  const std::string Path = Dir.Path() + "\\file.bin";
  WriteWholeFile(Path, "123456789");
  const TFileHandle Handle = FileOpenForSeal(Path.c_str());
  char Buffer[16];
  ASSERT_EQ(FileRead(Handle, Buffer, sizeof Buffer), 9);
  ASSERT_EQ(FileRead(Handle, Buffer, sizeof Buffer), 0);
  uint64_t Offset = 0;
  ASSERT_EQ(FileAppend(Handle, "ab", 2, Offset), 2);

  // Past 4 GiB, where a 32-bit length would wrap to 1 GiB + 3.
  const uint64_t Large = (5ull << 30) + 3;
  ASSERT_TRUE(FileTruncate(Handle, Large));
  EXPECT_EQ(SizeOf(Handle), Large);
  uint64_t Size = 0;
  ASSERT_TRUE(FileSize(Handle, Size));
  EXPECT_EQ(Size, Large);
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
  uint64_t Offset = 0;
  EXPECT_EQ(FileAppend(ReadOnly, "ab", 2, Offset), -1);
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

// Windows takes the reads of one synchronous handle in turn: each range of
// a split file is read through a handle of its own to the file the check
// opened, while a writer that lets readers in holds it too.
TEST(Win32Files, ARangeReadsThroughAHandleOfItsOwn) {
  TTempDir Dir;
  const std::string Path = Dir.Path() + "\\file.bin";
  const std::string Bytes = RandomBytes(100000, 1);
  WriteWholeFile(Path, Bytes);
  const TFileHandle Handle = FileOpenForCheck(Path.c_str(), false);
  ASSERT_NE(Handle, InvalidFileHandle);
  const HANDLE Writer = CreateFileA(Path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(Writer, INVALID_HANDLE_VALUE);
  const TFileHandle Own = FileReadHandle(Handle);
  EXPECT_NE(Own, Handle);
  char Buffer[16];
  ASSERT_EQ(FileReadAt(Own, Buffer, sizeof Buffer, 70000), 16);
  EXPECT_EQ(std::string(Buffer, sizeof Buffer), Bytes.substr(70000, sizeof Buffer));
  EXPECT_EQ(FileReadAt(Own, Buffer, sizeof Buffer, Bytes.size()), 0);
  if (Own != Handle) {
    EXPECT_TRUE(FileClose(Own));
  }
  ASSERT_EQ(FileReadAt(Handle, Buffer, 4, 0), 4);
  EXPECT_EQ(std::string(Buffer, 4), Bytes.substr(0, 4));
  EXPECT_TRUE(FileClose(Handle));
  CloseHandle(Writer);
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

// Windows makes the 8-bit command line from the UTF-16 one. Where that copy
// is exact (every character in the code page), the old 8-bit split and the
// UTF-16 split give the same arguments, with the system's own conversions.
TEST(Win32CommandLine, AnsiLinesSplitAsTheirUtf16Form) {
  const auto ToUtf16 = [](UINT CodePage, const std::string& Bytes) {
    std::wstring Wide(Bytes.size() + 1, L'\0');
    const int Count = MultiByteToWideChar(CodePage, MB_ERR_INVALID_CHARS, Bytes.data(),
                                          static_cast<int>(Bytes.size()), Wide.data(),
                                          static_cast<int>(Wide.size()));
    return Count > 0 ? std::u16string(Wide.begin(), Wide.begin() + Count) : std::u16string();
  };
  std::mt19937 Random(932);
  const char Plain[] = " \t\"\"\"a\\x";
  for (const UINT CodePage : {932u, 1252u}) {
    if (!IsValidCodePage(CodePage)) {
      ADD_FAILURE() << "code page " << CodePage << " is not installed";
      continue;
    }
    static UINT Page;
    Page = CodePage;
    const TIsLeadByte IsLead = [](unsigned char Byte) { return IsDBCSLeadByteEx(Page, Byte) != FALSE; };
    int Compared = 0;
    for (int Round = 0; Round < 5000; ++Round) {
      std::string Line;
      const auto Length = 1 + Random() % 16;
      for (unsigned I = 0; I < Length; ++I)
        Line += Random() % 2 ? Plain[Random() % (sizeof Plain - 1)]
                             : static_cast<char>(0x80 + Random() % 0x80);
      const std::u16string Wide = ToUtf16(CodePage, Line);
      if (Wide.empty()) continue;  // not a line of this code page
      std::vector<std::u16string> FromAnsi;
      for (const auto& Argument : SplitAnsiCommandLine(Line, IsLead))
        FromAnsi.push_back(ToUtf16(CodePage, Argument));
      SCOPED_TRACE(testing::PrintToString(Line));
      ASSERT_EQ(SplitCommandLine(Wide), FromAnsi) << CodePage;
      ++Compared;
    }
    EXPECT_GT(Compared, 1000) << CodePage;
  }
}

// Puts Keys into the console's input as if typed, \r as Enter.
bool Type(HANDLE Input, std::wstring_view Keys) {
  std::vector<INPUT_RECORD> Records;
  for (const wchar_t Key : Keys)
    for (const BOOL Down : {TRUE, FALSE}) {
      INPUT_RECORD Record{};
      Record.EventType = KEY_EVENT;
      Record.Event.KeyEvent.bKeyDown = Down;
      Record.Event.KeyEvent.wRepeatCount = 1;
      Record.Event.KeyEvent.wVirtualKeyCode = Key == L'\r' ? VK_RETURN : 0;
      Record.Event.KeyEvent.uChar.UnicodeChar = Key;
      Records.push_back(Record);
    }
  DWORD Written = 0;
  return WriteConsoleInputW(Input, Records.data(), static_cast<DWORD>(Records.size()), &Written) &&
         Written == Records.size();
}

// The hold of a console window made for the program: keys typed before it
// (a stray Enter during a long check) are dropped, and it ends with Enter,
// not at the first key. Wine has a console only on a terminal: CTest runs
// this once more in one (QUENLO_REQUIRE_CONSOLE set), where it must not skip.
TEST(Win32Console, WaitForEnterDropsEarlierKeysAndEndsAtEnter) {
  const HANDLE Input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD Mode = 0;
  if (!GetConsoleMode(Input, &Mode)) {
    if (std::getenv("QUENLO_REQUIRE_CONSOLE")) FAIL() << "no console: " << GetLastError();
    GTEST_SKIP() << "no console here";
  }
  ASSERT_TRUE(Type(Input, L"typed before\r")) << GetLastError();
  std::atomic<bool> EnterTyped{false};
  std::thread Typist([&] {
    Sleep(500);
    Type(Input, L"x");
    Sleep(300);
    EnterTyped = true;
    Type(Input, L"\r");
  });
  ConsoleWaitForEnter();
  const bool Waited = EnterTyped;
  Typist.join();
  EXPECT_TRUE(Waited);
}

}  // namespace

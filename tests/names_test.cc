// SPDX-License-Identifier: MIT
// Names as the programs print them, in both forms on every host: each printed
// name reads back, by the documented rule, as exactly the name it stands for.
#include <gtest/gtest.h>

#include <string>

#include "names.h"
#include "printed_names.h"

namespace {

// No byte of a control character, no line break of any kind.
bool Clean(const std::string& Printed) {
  for (const char Char : Printed) {
    const auto Byte = static_cast<unsigned char>(Char);
    if (Byte < 0x20 || Byte == 0x7F) return false;
  }
  return Printed.find("\xC2\x80") == std::string::npos &&
         Printed.find("\xC2\x85") == std::string::npos &&
         Printed.find("\xC2\x9F") == std::string::npos && UnicodeLines(Printed).size() <= 1;
}

void ExpectRoundTrip(const std::string& Name, TNameForm Form) {
  const std::string Printed = PrintedName(Name, Form);
  EXPECT_TRUE(Clean(Printed)) << Printed;
  EXPECT_EQ(ReadPrintedName(Printed), Name) << Printed;
}

TEST(PrintedName, EachFormReadsBackAsTheName) {
  struct TCase {
    const char* What;
    std::string Name;
    std::string Posix;
    std::string Windows;
  };
  const TCase Cases[] = {
      {"nothing to escape", "data.bin", "data.bin", "data.bin"},
      {"empty", "", "", ""},
      {"Windows path", "C:\\tmp\\new\\x.bin", "\\C:\\\\tmp\\\\new\\\\x.bin", "C:\\tmp\\new\\x.bin"},
      {"backslash first", "\\tmp\\new\\x.bin", "\\\\\\tmp\\\\new\\\\x.bin",
       "\\\\\\tmp\\\\new\\\\x.bin"},
      {"verbatim path", "\\\\?\\Z:\\t", "\\\\\\\\\\?\\\\Z:\\\\t", "\\\\\\\\\\?\\\\Z:\\\\t"},
      {"an escape's text", "\\x41", "\\\\\\x41", "\\\\\\x41"},
      {"backslash last", "dir\\", "\\dir\\\\", "dir\\"},
      {"line breaks", "a\nb\rc", "\\a\\nb\\rc", "\\a\\nb\\rc"},
      {"tab", "a\tb", "\\a\\tb", "\\a\\tb"},
      {"Windows path with a line break", "C:\\d\n", "\\C:\\\\d\\n", "\\C:\\\\d\\n"},
      {"terminal escapes", "zz\x1B[2K\x1B[A", "\\zz\\x1B[2K\\x1B[A", "\\zz\\x1B[2K\\x1B[A"},
      {"NUL and DEL", std::string("\0\x7F", 2), "\\\\x00\\x7F", "\\\\x00\\x7F"},
      {"U+0080", "\xC2\x80", "\\\\xC2\\x80", "\\\\xC2\\x80"},
      {"U+0085 NEXT LINE", "a\xC2\x85" "b", "\\a\\xC2\\x85b", "\\a\\xC2\\x85b"},
      {"U+009F", "\xC2\x9F", "\\\\xC2\\x9F", "\\\\xC2\\x9F"},
      {"U+00A0 is no control", "\xC2\xA0", "\xC2\xA0", "\xC2\xA0"},
      {"U+2028", "\xE2\x80\xA8", "\\\\xE2\\x80\\xA8", "\\\\xE2\\x80\\xA8"},
      {"U+2029", "x\xE2\x80\xA9", "\\x\\xE2\\x80\\xA9", "\\x\\xE2\\x80\\xA9"},
      {"U+2027 is no control", "\xE2\x80\xA7", "\xE2\x80\xA7", "\xE2\x80\xA7"},
      // Not UTF-8: no character at all, so no control either.
      {"Latin-1 bytes", "caf\xE9\x85", "caf\xE9\x85", "caf\xE9\x85"},
      {"broken sequence, then a control", "\xE2\x80\xC2\x85",
       "\\\xE2\x80\\xC2\\x85", "\\\xE2\x80\\xC2\\x85"},
      {"WTF-8 lone surrogate", "\xED\xA0\x80", "\xED\xA0\x80", "\xED\xA0\x80"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    EXPECT_EQ(PrintedName(Case.Name, TNameForm::Posix), Case.Posix);
    EXPECT_EQ(PrintedName(Case.Name, TNameForm::Windows), Case.Windows);
    ExpectRoundTrip(Case.Name, TNameForm::Posix);
    ExpectRoundTrip(Case.Name, TNameForm::Windows);
  }
}

// Every name of three pieces, each a character that asks for an escape, one
// that only looks like part of one, or a plain byte.
TEST(PrintedName, EveryMixOfPiecesReadsBack) {
  const std::string Pieces[] = {"a",  "\\",   "\n",   "\r",      "\t",       "\x1B", "\x7F",
                                "\\n", "\xC2", "\x85", "\xC2\x85", "\xE2\x80", "\xA8",
                                "\xE2\x80\xA9", std::string(1, '\0')};
  for (const TNameForm Form : {TNameForm::Posix, TNameForm::Windows})
    for (const auto& First : Pieces)
      for (const auto& Second : Pieces)
        for (const auto& Third : Pieces) {
          std::string Name = First;
          Name += Second;
          Name += Third;
          ExpectRoundTrip(Name, Form);
        }
  for (int Byte = 0; Byte < 256; ++Byte) {
    const std::string One(1, static_cast<char>(Byte));
    ExpectRoundTrip(One, TNameForm::Posix);
    ExpectRoundTrip(One, TNameForm::Windows);
  }
}

}  // namespace

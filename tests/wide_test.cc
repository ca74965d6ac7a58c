// SPDX-License-Identifier: MIT
// Names between UTF-16 and the program's 8-bit strings, the long-path form
// and wildcard matching of the Windows host, run on every host.
#include <gtest/gtest.h>

#include <string>

#include "wide.h"

namespace {

std::string Hex(const std::string& Bytes) {
  std::string Text;
  char Two[4];
  for (const char Byte : Bytes) {
    std::snprintf(Two, sizeof Two, "%02X ", static_cast<unsigned char>(Byte));
    Text += Two;
  }
  return Text;
}

TEST(Wtf8, EncodesAndDecodesEachKindOfUnit) {
  struct TCase {
    const char* Name;
    std::u16string Units;
    std::string Bytes;
  };
  const TCase Cases[] = {
      {"empty", u"", ""},
      {"ASCII", u"a/b\\c", "a/b\\c"},
      {"two bytes", u"caf\u00E9", "caf\xC3\xA9"},
      {"three bytes", u"\u0800\uFF02\uFFFF", "\xE0\xA0\x80\xEF\xBC\x82\xEF\xBF\xBF"},
      {"a pair is one four-byte character", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"the last character", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {"high surrogate alone", u"a\xD800" u"b", "a\xED\xA0\x80" "b"},
      {"low surrogate alone", u"\xDFFF", "\xED\xBF\xBF"},
      {"low before high is no pair", u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},
      {"high surrogate last", u"x\xDBFF", "x\xED\xAF\xBF"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(Hex(Utf16ToWtf8(Case.Units)), Hex(Case.Bytes));
    EXPECT_EQ(Wtf8ToUtf16(Case.Bytes), Case.Units);
  }
}

// Any unit, and any two units from around every boundary, come back as they
// went in.
TEST(Wtf8, EveryUnitSequenceComesBack) {
  for (char32_t Unit = 0; Unit <= 0xFFFF; ++Unit) {
    const std::u16string Units(1, static_cast<char16_t>(Unit));
    ASSERT_EQ(Wtf8ToUtf16(Utf16ToWtf8(Units)), Units) << static_cast<unsigned>(Unit);
  }
  const char16_t Edges[] = {0x0000, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF, 0xD800,
                            0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
  for (const char16_t First : Edges)
    for (const char16_t Second : Edges)
      for (const char16_t Third : Edges) {
        const std::u16string Units{First, Second, Third};
        ASSERT_EQ(Wtf8ToUtf16(Utf16ToWtf8(Units)), Units)
            << int{First} << " " << int{Second} << " " << int{Third};
      }
}

// Bytes that no name can have turned into: each bad byte is one U+FFFD, and
// what follows is read as usual.
TEST(Wtf8, BadBytesBecomeReplacementCharacters) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::u16string Units;
  };
  const TCase Cases[] = {
      {"continuation byte alone", "a\x80" "b", u"a\uFFFDb"},
      {"bytes never used", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut short at the end", "x\xE2\x82", u"x\uFFFD\uFFFD"},
      {"cut short by ASCII", "\xF0\x9F" "a", u"\uFFFD\uFFFD" u"a"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(Wtf8ToUtf16(Case.Bytes), Case.Units);
  }
}

TEST(VerbatimPath, PrefixesDrivesAndShares) {
  struct TCase {
    std::u16string Full;
    std::u16string Verbatim;
  };
  const TCase Cases[] = {
      {u"C:\\dir\\file.bin", u"\\\\?\\C:\\dir\\file.bin"},
      {u"z:\\", u"\\\\?\\z:\\"},
      {u"\\\\server\\share\\f", u"\\\\?\\UNC\\server\\share\\f"},
      // Already verbatim, or devices: as they are.
      {u"\\\\?\\C:\\x", u"\\\\?\\C:\\x"},
      {u"\\\\?\\UNC\\s\\x", u"\\\\?\\UNC\\s\\x"},
      {u"\\\\.\\NUL", u"\\\\.\\NUL"},
      {u"\\\\.\\pipe\\p", u"\\\\.\\pipe\\p"},
      {u"\\??\\C:\\x", u"\\??\\C:\\x"},
      // Not what GetFullPathNameW returns: left alone.
      {u"", u""},
      {u"C:", u"C:"},
      {u"C:relative", u"C:relative"},
      {u"1:\\x", u"1:\\x"},
      {u"\\\\", u"\\\\"},
      {u"relative\\x", u"relative\\x"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Utf16ToWtf8(Case.Full));
    EXPECT_EQ(VerbatimPath(Case.Full), Case.Verbatim);
  }
}

// Only the alias itself, right under the Windows folder, case aside.
TEST(SysnativeAsSystem32, ReplacesOnlyTheAliasUnderTheWindowsFolder) {
  struct TCase {
    std::u16string Path;
    std::u16string WindowsFolder;
    std::u16string Native;
  };
  const TCase Cases[] = {
      {u"\\\\?\\C:\\Windows\\Sysnative\\f.bin", u"C:\\Windows", u"\\\\?\\C:\\Windows\\System32\\f.bin"},
      {u"\\\\?\\c:\\WINDOWS\\SYSNATIVE\\d\\f", u"C:\\windows", u"\\\\?\\c:\\WINDOWS\\System32\\d\\f"},
      {u"\\\\?\\C:\\Windows\\sysnative", u"C:\\Windows", u"\\\\?\\C:\\Windows\\System32"},
      {u"\\\\?\\C:\\Sysnative\\f", u"C:\\", u"\\\\?\\C:\\System32\\f"},
      {u"\\\\?\\UNC\\s\\w\\Sysnative\\f", u"\\\\s\\w", u"\\\\?\\UNC\\s\\w\\System32\\f"},
      // Anything else stays as it is.
      {u"\\\\?\\C:\\Windows\\Sysnatives\\f", u"C:\\Windows", u"\\\\?\\C:\\Windows\\Sysnatives\\f"},
      {u"\\\\?\\C:\\Windows\\Sysnativ", u"C:\\Windows", u"\\\\?\\C:\\Windows\\Sysnativ"},
      {u"\\\\?\\C:\\Windows\\System32\\Sysnative\\f", u"C:\\Windows", u"\\\\?\\C:\\Windows\\System32\\Sysnative\\f"},
      {u"\\\\?\\D:\\Windows\\Sysnative\\f", u"C:\\Windows", u"\\\\?\\D:\\Windows\\Sysnative\\f"},
      {u"\\\\?\\C:\\Win\\Sysnative\\f", u"C:\\Windows", u"\\\\?\\C:\\Win\\Sysnative\\f"},
      {u"\\\\?\\C:\\Windows\\Sysnative/f", u"C:\\Windows", u"\\\\?\\C:\\Windows\\Sysnative/f"},
      {u"\\\\.\\C:\\Windows\\Sysnative\\f", u"C:\\Windows", u"\\\\.\\C:\\Windows\\Sysnative\\f"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Utf16ToWtf8(Case.Path));
    EXPECT_EQ(SysnativeAsSystem32(Case.Path, Case.WindowsFolder), Case.Native);
  }
}

TEST(WildcardMatch, StarsAndQuestionMarks) {
  struct TCase {
    std::u16string Pattern;
    std::u16string Name;
    bool Matches;
  };
  const TCase Cases[] = {
      {u"*", u"", true},
      {u"*", u"anything.bin", true},
      {u"", u"", true},
      {u"", u"a", false},
      {u"*.bin", u"file.bin", true},
      {u"*.bin", u"file.bin.old", false},
      {u"*.bin", u".bin", true},
      {u"*.*", u"noext", false},
      {u"file.bin", u"file.bin", true},
      {u"file.bin", u"file.bi", false},
      {u"?", u"", false},
      {u"??", u"a", false},
      {u"a?c", u"abc", true},
      {u"a*b*c", u"a--b--b--c", true},
      {u"a*b*c", u"a--b--c--", false},
      {u"*a*a*a*a*b", u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {u"**x", u"yx", true},
      // The real characters, never lookalikes: fullwidth letters are not
      // ASCII ones, and case is left to the caller.
      {u"*.bin", u"\uFF46\uFF49\uFF4C\uFF45.bin", true},
      {u"f*.bin", u"\uFF46\uFF49\uFF4C\uFF45.bin", false},
      {u"file.*", u"\uFF46\uFF49\uFF4C\uFF45.bin", false},
      {u"FILE.BIN", u"file.bin", false},
      // One character, however many units.
      {u"emoji-?.bin", u"emoji-\U0001F600.bin", true},
      {u"emoji-??.bin", u"emoji-\U0001F600.bin", false},
      {u"?", u"\xD800", true},
      {u"\U0001F600*", u"\U0001F600\U0001F601", true},
      {u"\xD83D*", u"\U0001F600", false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Utf16ToWtf8(Case.Pattern) + " / " + Utf16ToWtf8(Case.Name));
    EXPECT_EQ(WildcardMatch(Case.Pattern, Case.Name), Case.Matches);
  }
  EXPECT_TRUE(HasWildcard(u"a*"));
}

TEST(FileNameMatch, DotStarAlsoTakesNamesWithoutExtension) {
  struct TCase {
    std::u16string Pattern;
    std::u16string Name;
    bool Matches;
  };
  const TCase Cases[] = {
      {u"*.*", u"noext", true},
      {u"*.*", u"file.bin", true},
      {u"file.*", u"file", true},
      {u"file.*", u"file.bin", true},
      {u"file.*", u"filer", false},
      {u"*.bin", u"bin", false},
      {u"a.*", u"b", false},
      {u"x*.*", u"y", false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Utf16ToWtf8(Case.Pattern) + " / " + Utf16ToWtf8(Case.Name));
    EXPECT_EQ(FileNameMatch(Case.Pattern, Case.Name), Case.Matches);
  }
  EXPECT_TRUE(HasWildcard(u"?"));
  EXPECT_FALSE(HasWildcard(u"\uFF0A\uFF1F.bin"));  // fullwidth * and ?
}

}  // namespace
